#pragma once
// Test switch: QELVORY_AUTOMATION=1 lets WebKitWebDriver drive the program's own web views, so page
// tests run in the engine the program ships with, against the real bridge and back end.
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>
#include <functional>
#include <string>
#include <vector>

namespace qelvory::gtk_automation {

inline constexpr const char* AUTOMATION_ENV = "QELVORY_AUTOMATION";

// Whether the switch is on; the web views must then be made with is-controlled-by-automation.
bool requested();

// Allows automation on the context. Each browsing context the driver asks for is the next of the
// views `views` lists (the program's windows in creation order); no view is ever made for it.
void allow(WebKitWebContext* context, std::string name, std::string version,
           std::function<std::vector<WebKitWebView*>()> views);

// Logs a command a page invokes ("automation: <label> invoke <name> <args>"), so a test sees exactly
// what the page sent to the back end; called only under the switch.
void note_invoke(const std::string& label, const std::string& name, const nlohmann::json& args);

}  // namespace qelvory::gtk_automation

#pragma once
// Test switch: QELVORY_AUTOMATION=1 lets WebKitWebDriver drive the program's own web views, so page
// tests run in the engine the program ships with, against the real bridge and back end.
#include <webkit2/webkit2.h>
#include <functional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace qelvory::gtk_automation {

inline constexpr const char* AUTOMATION_ENV = "QELVORY_AUTOMATION";

// Whether the switch is on; the web views must then be made with is-controlled-by-automation.
bool requested();

// Allows automation on the context. Each browsing context the driver asks for is the next of the
// views `views` lists (the program's windows in creation order); no view is ever made for it.
void allow(WebKitWebContext* context, std::string name, std::string version,
           std::function<std::vector<WebKitWebView*>()> views);

// Wraps the command dispatch so that each command a page invokes is logged first ("automation: <label>
// invoke <name> <args>"): a test sees exactly what the page sent to the back end.
std::function<bool(CommandCall)> noting_invokes(std::function<bool(CommandCall)> dispatch);

}  // namespace qelvory::gtk_automation

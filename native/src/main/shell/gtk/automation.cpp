/*
 * Lets a WebDriver session take over the program's existing web views instead of making new ones.
 * allow switches automation on for the context and attaches a heap-held Hand (product name,
 * version, and a callback listing the views), which is deleted when the signal is disconnected.
 * Each session start resets the hand-out count, reports name and version, and connects
 * create-web-view, which gives out the listed views one by one in list order. noting_invokes wraps
 * the command dispatch so each invoke is logged before it is passed on.
 */
#include "shell/gtk/automation.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/log.h"

namespace qelvory::gtk_automation {
namespace {

// 30 seconds, in the microseconds that g_get_monotonic_time counts.
constexpr gint64 WINDOWS_WAIT_US = 30'000'000;

struct Hand {
    std::string name, version;
    std::function<std::vector<WebKitWebView*>()> views;
    size_t handed = 0;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* hand = static_cast<Hand*>(data);
    std::vector<WebKitWebView*> views = hand->views();
    // The driver may ask before the main loop has made the windows: let it make them first.
    const gint64 give_up = g_get_monotonic_time() + WINDOWS_WAIT_US;
    // Runs pending main-loop work without blocking, with a 10 ms pause between rounds, until a
    // view exists or 30 s have passed.
    while (views.empty() && g_get_monotonic_time() < give_up) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(10'000);
        views = hand->views();
    }
    // With two windows, the third request finds handed == 2 and gets null.
    if (hand->handed >= views.size()) {
        log_line("automation: no window left to hand to the driver");
        return nullptr;
    }
    return views[hand->handed++];  // transfer none: the window keeps its view
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* hand = static_cast<Hand*>(data);
    // A new session starts again from the first view.
    hand->handed = 0;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, hand->name.c_str());
    // The driver matches the version as major.minor.micro; a pre-release suffix does not count.
    unsigned major = 0, minor = 0, micro = 0;
    // Parts sscanf cannot read stay 0: "1.4" gives 1.4.0, "2.0.1-beta" gives 2.0.1.
    std::sscanf(hand->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), hand);
    log_line("automation session started");
}

}  // namespace

bool requested() {
    const char* v = std::getenv(AUTOMATION_ENV);
    return v && std::string_view(v) == "1";
}

void allow(WebKitWebContext* context, std::string name, std::string version,
           std::function<std::vector<WebKitWebView*>()> views) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    auto* hand = new Hand{std::move(name), std::move(version), std::move(views)};
    g_signal_connect_data(context, "automation-started", G_CALLBACK(on_automation_started), hand,
                          [](gpointer p, GClosure*) { delete static_cast<Hand*>(p); }, GConnectFlags(0));
    log_line("automation allowed (" + std::string(AUTOMATION_ENV) + "=1)");
}

std::function<bool(CommandCall)> noting_invokes(std::function<bool(CommandCall)> dispatch) {
    return [dispatch = std::move(dispatch)](CommandCall call) {
        const auto* args = std::get_if<nlohmann::json>(&call.payload);
        log_line("automation: " + call.window_label + " invoke " + call.name + " " +
                 (args ? args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "<bytes>"));
        return dispatch(std::move(call));
    };
}

}  // namespace qelvory::gtk_automation

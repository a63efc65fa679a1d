#include "app/handlers.h"

#include "commands/capture.h"
#include "commands/save_folders.h"
#include "commands/windows.h"

namespace qelvory {
namespace {

void start_or_notify(AppContext& app, std::string_view title) {
    if (auto started = start_selection(app); !started)
        (void)app.notifier.show(title, "Selector failed: " + started.error());
}

}  // namespace

void on_main_window_event(AppContext& app, std::string_view label, WindowEvent& event) {
    if (label != "main" || event.kind != WindowEvent::Kind::CloseRequested) return;
    event.prevent_close = true;
    (void)app.shell.hide(label);
}

void on_hotkey(AppContext& app, const Shortcut&, const HotkeyEvent& event) {
    if (event.state == HotkeyState::Released) return;
    start_or_notify(app, "Qelvory hotkey");
}

void tray_menu_handler(AppContext& app, const std::string& item_id) {
    if (item_id == "folder") {
        (void)open_save_folder(app, std::nullopt);
    } else if (item_id == "show") {
        bring_forward(app, "main");
    } else if (item_id == "snap") {
        start_or_notify(app, "Qelvory");
    } else if (item_id == "quit") {
        app.shell.request_exit(0);
    }
}

void tray_icon_handler(AppContext& app, const TrayIconEvent& event) {
    if (event.kind == TrayEventKind::Click && event.button == TrayButton::Left) bring_forward(app, "main");
}

void on_second_instance(AppContext& app, const std::vector<std::string>&, const std::string&) {
    bring_forward(app, "main");
}

}  // namespace qelvory

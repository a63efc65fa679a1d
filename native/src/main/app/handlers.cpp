#include "app/handlers.h"

#include "commands/capture.h"
#include "commands/page_names.h"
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
    if (label != MAIN_WINDOW || event.kind != WindowEvent::Kind::CloseRequested) return;
    event.prevent_close = true;
    (void)app.shell.hide(label);
}

void on_hotkey(AppContext& app, const Shortcut&, const HotkeyEvent& event) {
    // Releases come from the hotkey service's own thread: nothing of the program is touched.
    if (event.state == HotkeyState::Released) return;
    app.captures->run_or_hold([&app] { start_or_notify(app, "Qelvory hotkey"); });
}

void tray_menu_handler(AppContext& app, const std::string& item_id) {
    // Every entry waits for a capture under way: Quit too, so a recording is saved before the end.
    app.captures->run_or_hold([&app, item_id] {
        if (item_id == TRAY_FOLDER) {
            (void)open_save_folder(app, std::nullopt);
        } else if (item_id == TRAY_SHOW) {
            bring_forward(app, MAIN_WINDOW);
        } else if (item_id == TRAY_SNAP) {
            start_or_notify(app, "Qelvory");
        } else if (item_id == TRAY_QUIT) {
            // After the history rows still being written: a capture's row is part of it.
            if (app.history_work)
                app.history_work->post([&app] { app.shell.request_exit(0); });
            else
                app.shell.request_exit(0);
        }
    });
}

void tray_icon_handler(AppContext& app, const TrayIconEvent& event) {
    if (event.kind == TrayEventKind::Click && event.button == TrayButton::Left)
        app.captures->run_or_hold([&app] { bring_forward(app, MAIN_WINDOW); });
}

void on_second_instance(AppContext& app, const std::vector<std::string>&, const std::string&,
                        std::function<void()> handled) {
    app.captures->run_or_hold([&app, handled = std::move(handled)] {
        bring_forward(app, MAIN_WINDOW);
        if (handled) handled();
    });
}

}  // namespace qelvory

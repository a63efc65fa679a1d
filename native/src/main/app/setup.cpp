#include "app/setup.h"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>

#include "app/handlers.h"
#include "commands/history.h"
#include "config/builtin_config.h"
#include "core/log.h"

namespace qelvory {
namespace {

Status build_tray(AppContext& app) {
    TraySpec spec;
    spec.id = "main";
    spec.tooltip = TRAY_TOOLTIP;
    spec.menu = {{"show", "Show Qelvory"},
                 {"snap", "Take snap  (Ctrl+Shift+S)"},
                 {"folder", "Open save folder"},
                 {"quit", "Quit"}};
    if (!app.config || !app.config->default_window_icon) return fail("no app icon");
    spec.icon = *app.config->default_window_icon;
    spec.on_menu = [&app](const std::string& id) { tray_menu_handler(app, id); };
    spec.on_icon = [&app](const TrayIconEvent& e) { tray_icon_handler(app, e); };
    return app.tray.build(std::move(spec));
}

void apply_first_run_rule(AppContext& app) {
    auto data = app.folders.roaming_data();
    if (!data) return;
    const auto folder = *data / "Qelvory";
    const auto marker = folder / ".welcomed";
    std::error_code ec;
    const auto st = std::filesystem::status(marker, ec);
    // Anything at that path counts as the marker; a failed look-up counts as a first run.
    if (ec || st.type() == std::filesystem::file_type::not_found) {
        std::filesystem::create_directories(folder, ec);
        std::ofstream(marker, std::ios::binary | std::ios::trunc) << "1";
        return;
    }
    if (app.shell.has_window("main")) (void)app.shell.hide("main");
}

}  // namespace

Status setup_app(AppContext& app, Shortcut default_hotkey) {
    // Creates or migrates; the connection closes at once. Ahead of every history command, and
    // never on the main loop: another program may hold the database for seconds.
    auto prepare = [&app] { (void)open_history_db(app); };
    if (app.history_work) app.history_work->post(prepare);
    else prepare();
    if (auto registered = app.hotkey.register_shortcut(default_hotkey); !registered) return registered;
    if (auto tray = build_tray(app); !tray) log_line(fmt::format("tray failed: {}", tray.error()));
    apply_first_run_rule(app);
    return {};
}

}  // namespace qelvory

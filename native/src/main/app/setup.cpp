#include "app/setup.h"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <algorithm>
#include <vector>

#include "app/handlers.h"
#include "commands/history.h"
#include "commands/page_names.h"
#include "config/builtin_config.h"
#include "core/log.h"
#include "core/path_text.h"
#include "core/write_temporaries.h"

namespace qelvory {
namespace {

// Made before main runs: a temporary file last written before it is no write of this run.
const std::filesystem::file_time_type PROCESS_START = std::filesystem::file_time_type::clock::now();

bool is_month_folder_name(const std::string& name) {
    return name.size() == 7 && name[4] == '-' &&
           std::all_of(name.begin(), name.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
}

// A write killed part-way (the process ended by force) leaves its temporary file beside the file
// for good; the folders where this program writes by itself are cleared of them at each start.
// A save folder chosen in the main page is the page's, unknown here.
void remove_stale_temporaries(AppContext& app) {
    std::vector<std::filesystem::path> folders;
    std::vector<std::filesystem::path> bases;
    if (auto data = app.folders.roaming_data()) {
        folders.push_back(*data / "Qelvory");
        bases.push_back(*data / "Qelvory" / "snaps");
    }
    if (auto pictures = app.folders.pictures()) bases.push_back(*pictures / "Qelvory");
    for (const auto& base : bases) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_directory(type_ec) && is_month_folder_name(it->path().filename().string()))
                folders.push_back(it->path());
        }
    }
    for (const auto& folder : folders)
        if (const std::size_t n = remove_stale_write_temporaries(folder, PROCESS_START))
            log_line(fmt::format("removed {} temporary file{} of unfinished writes in {}", n, n == 1 ? "" : "s",
                                 path_to_text(folder)));
}

Status build_tray(AppContext& app) {
    TraySpec spec;
    spec.id = "main";
    spec.tooltip = TRAY_TOOLTIP;
    spec.menu = {{std::string(TRAY_SHOW), "Show Qelvory"},
                 {std::string(TRAY_SNAP), "Take snap  (Ctrl+Shift+S)"},
                 {std::string(TRAY_FOLDER), "Open save folder"},
                 {std::string(TRAY_QUIT), "Quit"}};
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
    if (app.shell.has_window(MAIN_WINDOW)) (void)app.shell.hide(MAIN_WINDOW);
}

}  // namespace

Status setup_app(AppContext& app, Shortcut default_hotkey) {
    // Creates or migrates; the connection closes at once. What it refuses, every use says again.
    // Ahead of every history command, and never on the main loop: another program may hold the
    // database for seconds.
    auto prepare = [&app] {
        if (auto db = open_history_db(app); !db) log_line("history: " + db.error());
    };
    if (app.history_work) app.history_work->post(prepare);
    else prepare();
    remove_stale_temporaries(app);
    if (auto registered = app.hotkey.register_shortcut(default_hotkey); !registered) return registered;
    if (auto tray = build_tray(app); !tray) log_line(fmt::format("tray failed: {}", tray.error()));
    apply_first_run_rule(app);
    return {};
}

}  // namespace qelvory

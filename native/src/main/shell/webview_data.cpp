/*
 * Places the web engine's data and cache folders inside the local-data folder and moves entries
 * that older runs left in other folders into them. Data entries are renamed one by one, each
 * skipped when the source is missing or the target already exists; cache entries are only deleted.
 */
#include "shell/webview_data.h"

#include <system_error>

#include "config/permissions.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/path_text.h"

namespace qelvory {

WebviewFolders webview_folders(const std::filesystem::path& local_data) {
    const std::filesystem::path own = local_data / std::string(WEBVIEW_DATA_FOLDER);
    return {own / "data", own / "cache"};
}

int move_earlier_webview_data(const std::filesystem::path& old_data, const std::filesystem::path& old_cache,
                              const WebviewFolders& folders, std::span<const std::string_view> data_entries,
                              std::span<const std::string_view> cache_entries) {
    namespace fs = std::filesystem;
    int moved = 0;
    for (std::string_view name : data_entries) {
        const fs::path from = old_data / std::string(name);
        const fs::path to = folders.data / std::string(name);
        std::error_code ec;
        // symlink_status makes a link count as present without following it, so a link is moved as
        // a link; an existing target wins and the source stays.
        if (!fs::exists(fs::symlink_status(from, ec)) || fs::exists(fs::symlink_status(to, ec))) continue;
        // The folder is created only when an entry is about to move.
        fs::create_directories(folders.data, ec);
        if (!ec) fs::rename(from, to, ec);
        if (ec) {
            // The engine then starts that part afresh; what was there stays where it was.
            log_line("could not move " + path_to_text(from) + " to " + path_to_text(to) + ": " + os_error_text(ec));
            continue;
        }
        log_line("moved the web engine's " + std::string(name) + " to " + path_to_text(to));
        ++moved;
    }
    for (std::string_view name : cache_entries) {
        std::error_code ec;
        // Errors are ignored: a missing or undeletable cache entry is left as it is.
        fs::remove_all(old_cache / std::string(name), ec);
    }
    return moved;
}

}  // namespace qelvory

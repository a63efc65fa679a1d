#pragma once
// Where the web engine keeps its own data (page storage among it) and its cache: one folder of its
// own inside the per-application local-data folder, the one that the file-read scope denies, so
// that no page can read the engine's files. No toolkit.
#include <filesystem>
#include <span>
#include <string_view>

namespace qelvory {

struct WebviewFolders {
    std::filesystem::path data;   // the engine's base data folder
    std::filesystem::path cache;  // the engine's base cache folder
};

// The folders inside `local_data` (the per-application local-data folder).
WebviewFolders webview_folders(const std::filesystem::path& local_data);

// Moves what an earlier version let the engine keep straight in `old_data` (entries named in
// `data_entries`, e.g. "localstorage") into `folders.data`, so that the user's settings stay; an
// entry that the new folder has already is left where it was. The engine's entries of `old_cache`
// (`cache_entries`) are removed: a cache holds nothing to keep. Gives how many entries were moved.
int move_earlier_webview_data(const std::filesystem::path& old_data, const std::filesystem::path& old_cache,
                              const WebviewFolders& folders, std::span<const std::string_view> data_entries,
                              std::span<const std::string_view> cache_entries);

}  // namespace qelvory

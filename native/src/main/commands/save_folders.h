#pragma once
// Where captures go and what they are called; the two page commands about the save folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_context.h"
#include "core/path_text.h"
#include "core/result.h"

namespace qelvory {

// Local time of a capture in its file name: snap_2024-05-04_09-07-03-045.png.
inline constexpr std::string_view SNAP_STAMP_FORMAT = "%Y-%m-%d_%H-%M-%S-%3f";
inline constexpr std::string_view MONTH_FOLDER_FORMAT = "%Y-%m";
inline constexpr std::string_view SAVE_DIR_NOT_WRITABLE_PREFIX = "save folder not writable: ";
inline constexpr std::string_view NO_DATA_DIR = "no data dir";

// The given folder (trimmed of Unicode White_Space) unless blank, else <Pictures>/Qelvory,
// else <roaming data>/Qelvory/snaps; the folder settled on is created. A given folder that
// cannot be created is an error, never a reason to fall back.
Result<std::filesystem::path> resolve_save_dir(AppContext& app, const std::optional<std::string>& folder);

// base/<%Y-%m of one clock reading>, created.
Result<std::filesystem::path> month_subfolder(AppContext& app, const std::filesystem::path& base);

// "save failed ({path}): {error}"
std::string save_failed_message(const std::filesystem::path& path, std::string_view error);

// Resolves the folder (creating it) and starts the file manager on it without waiting.
Status open_save_folder(AppContext& app, const std::optional<std::string>& folder);

// Page commands.
Result<std::string> get_snaps_dir(AppContext& app);
Status open_snaps_dir(AppContext& app, const std::optional<std::string>& dir);

}  // namespace qelvory

#include "commands/save_folders.h"

#include <array>
#include <system_error>

#include "core/os_error.h"
#include "core/time_format.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

namespace qelvory {
namespace {

// Unicode White_Space, UTF-8 encoded. A lead byte is never a continuation byte, so a match at
// either end of the text is always a whole code point of it, whatever precedes or follows.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\x09", "\x0A", "\x0B", "\x0C", "\x0D", "\x20",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

std::string_view trim_white_space(std::string_view s) {
    for (bool again = true; again && !s.empty();) {
        again = false;
        for (auto w : WHITE_SPACE)
            if (s.starts_with(w)) { s.remove_prefix(w.size()); again = true; break; }
    }
    for (bool again = true; again && !s.empty();) {
        again = false;
        for (auto w : WHITE_SPACE)
            if (s.ends_with(w)) { s.remove_suffix(w.size()); again = true; break; }
    }
    return s;
}

Status create_folder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        // A drive that does not exist comes back from the library as a too-long name; the
        // system's own answer for the drive's root says what is wrong.
        std::error_code root_ec;
        if (dir.has_root_path() && !fs::exists(dir.root_path(), root_ec)) {
            fs::create_directory(dir.root_path(), root_ec);
            if (root_ec) ec = root_ec;
        }
        return fail(os_error_text(ec));
    }
    // The standard lets create_directories report no error when a non-folder stands at the path.
    if (!fs::is_directory(dir, ec)) return fail(os_error_text(std::make_error_code(std::errc::not_a_directory)));
    return {};
}

}  // namespace

Result<fs::path> resolve_save_dir(AppContext& app, const std::optional<std::string>& folder) {
    if (folder) {
        std::string_view trimmed = trim_white_space(*folder);
        if (!trimmed.empty()) {
            // The system would end the path at a NUL and create a shorter folder than the one asked for.
            if (trimmed.find('\0') != std::string_view::npos)
                return fail(std::string(SAVE_DIR_NOT_WRITABLE_PREFIX) +
                            os_error_text(std::make_error_code(std::errc::invalid_argument)));
            fs::path dir = path_from_text(trimmed);
            if (auto made = create_folder(dir); !made)
                return fail(std::string(SAVE_DIR_NOT_WRITABLE_PREFIX) + made.error());
            return dir;
        }
    }
    if (auto pictures = app.folders.pictures()) {
        fs::path dir = *pictures / "Qelvory";
        if (create_folder(dir)) return dir;
    }
    auto data = app.folders.roaming_data();
    if (!data) return fail(std::string(NO_DATA_DIR));
    fs::path dir = *data / "Qelvory" / "snaps";
    if (auto made = create_folder(dir); !made) return fail(made.error());
    return dir;
}

Result<fs::path> month_subfolder(AppContext& app, const fs::path& base) {
    fs::path dir = base / format_local(app.clock.now(), MONTH_FOLDER_FORMAT);
    if (auto made = create_folder(dir); !made) return fail(made.error());
    return dir;
}

std::string save_failed_message(const fs::path& path, std::string_view error) {
    std::string out = "save failed (";
    out += path_to_text(path);
    out += "): ";
    out += error;
    return out;
}

Status open_save_folder(AppContext& app, const std::optional<std::string>& folder) {
    auto dir = resolve_save_dir(app, folder);
    if (!dir) return fail(dir.error());
    return app.opener.open_folder(*dir);
}

Result<std::string> get_snaps_dir(AppContext& app) {
    auto dir = resolve_save_dir(app, std::nullopt);
    if (!dir) return fail(dir.error());
    return path_to_text(*dir);
}

Status open_snaps_dir(AppContext& app, const std::optional<std::string>& dir) {
    return open_save_folder(app, dir);
}

}  // namespace qelvory

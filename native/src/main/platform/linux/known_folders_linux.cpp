// user-dirs.dirs is read here rather than through g_get_user_special_dir: GLib keeps what it
// read for the whole process, and its reload frees strings other threads may still hold and keeps
// an old value where the file no longer has one. The file is a few lines; read it on every call.
#include "platform/linux/known_folders_linux.h"

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace qelvory {
namespace {

constexpr std::string_view PICTURES_KEY = "XDG_PICTURES_DIR";
constexpr std::string_view HOME_VARIABLE = "$HOME";

std::optional<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::filesystem::path(home);
    if (const gchar* h = g_get_home_dir(); h && h[0] == '/') return std::filesystem::path(h);  // the password database
    return std::nullopt;
}

std::optional<std::filesystem::path> config_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::filesystem::path(xdg);
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".config";
}

void skip_blanks(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// One line of the file: KEY="$HOME/rest" or KEY="/absolute"; anything else is no value.
std::optional<std::filesystem::path> value_of(std::string_view line, std::string_view key,
                                              const std::optional<std::filesystem::path>& home) {
    skip_blanks(line);
    if (!line.starts_with(key)) return std::nullopt;
    line.remove_prefix(key.size());
    skip_blanks(line);
    if (!line.starts_with('=')) return std::nullopt;
    line.remove_prefix(1);
    skip_blanks(line);
    if (!line.starts_with('"')) return std::nullopt;
    line.remove_prefix(1);
    const size_t end = line.find('"');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(0, end);
    std::string path;
    if (value.starts_with(HOME_VARIABLE)) {
        if (!home) return std::nullopt;
        path = home->string();
        path += value.substr(HOME_VARIABLE.size());
    } else if (value.starts_with('/')) {
        path = value;
    } else {
        return std::nullopt;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return std::filesystem::path(path);
}

}  // namespace

std::optional<std::filesystem::path> LinuxKnownFolders::pictures() const {
    auto config = config_dir();
    if (!config) return std::nullopt;
    std::ifstream in(*config / "user-dirs.dirs");
    if (!in) return std::nullopt;
    const auto home = home_dir();
    std::optional<std::filesystem::path> found;
    // As the desktop reads it: the last line for the key wins.
    for (std::string line; std::getline(in, line);)
        if (auto v = value_of(line, PICTURES_KEY, home)) found = std::move(v);
    if (found && found->empty()) return std::nullopt;
    return found;
}

std::optional<std::filesystem::path> LinuxKnownFolders::roaming_data() const {
    // The base-directory rules ignore a relative XDG_DATA_HOME.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::filesystem::path(xdg);
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

}  // namespace qelvory

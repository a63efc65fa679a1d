#include "platform/linux/known_folders_linux.h"

#include <glib.h>

#include <cstdlib>

namespace qelvory {

std::optional<std::filesystem::path> LinuxKnownFolders::pictures() const {
    const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (!dir || !*dir) return std::nullopt;
    return std::filesystem::path(dir);
}

std::optional<std::filesystem::path> LinuxKnownFolders::roaming_data() const {
    // The base-directory rules ignore a relative XDG_DATA_HOME.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    std::filesystem::path base;
    if (home && home[0] == '/') base = home;
    else if (const gchar* h = g_get_home_dir(); h && h[0] == '/') base = h;  // the password database
    else return std::nullopt;
    return base / ".local" / "share";
}

}  // namespace qelvory

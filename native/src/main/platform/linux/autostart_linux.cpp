#include "platform/linux/autostart_linux.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "core/os_error.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/unique_fd.h"

namespace qelvory {

namespace {

constexpr const char* GROUP = "Desktop Entry";
constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";

std::string config_home() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return std::string(home) + "/.config";
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0')
        return std::string(found->pw_dir) + "/.config";
    return {};
}

std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Replaces the entry in one rename, so a session never reads a half-written file.
Status write_file_atomically(const std::string& path, const std::string& contents) {
    std::string tmp = path + ".XXXXXX";
    UniqueFd fd(mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) return fail(os_error_text(errno));
    int err = 0;
    std::string_view rest = contents;
    while (!rest.empty() && err == 0) {
        const ssize_t n = write(fd.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno != EINTR) err = errno;
            continue;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (err == 0 && fchmod(fd.get(), 0644) != 0) err = errno;
    if (const int closed = fd.close(); closed != 0 && err == 0) err = closed;
    if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        unlink(tmp.c_str());
        return fail(os_error_text(err));
    }
    return {};
}

// Returns 0, or the errno of the failure.
int read_file(const std::string& path, std::string& data) {
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errno;
    char buf[8192];
    while (true) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return 0;
        } else if (errno != EINTR) {
            return errno;
        }
    }
}

// A boolean key of the entry; absent or malformed reads as fallback.
bool entry_flag(GKeyFile* kf, const char* key, bool fallback) {
    GErrorSlot error;
    const gboolean v = g_key_file_get_boolean(kf, GROUP, key, error.out());
    if (error) return fallback;
    return v != FALSE;
}

// One argument of an Exec key: quoted when it holds a reserved or a control character (the
// key-file reader trims a trailing form feed or vertical tab off an unquoted value), "%" doubled
// so it is no field code. The key-file layer's own escapes come on top when the value is set.
std::string desktop_exec_argument(std::string_view arg) {
    const bool control = std::any_of(arg.begin(), arg.end(), [](char ch) {
        return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f;
    });
    const bool quote = arg.empty() || control || arg.find_first_of(RESERVED) != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    for (const char ch : arg) {
        if (ch == '%') {
            out += "%%";
            continue;
        }
        if (quote && (ch == '"' || ch == '`' || ch == '$' || ch == '\\')) out += '\\';
        out += ch;
    }
    if (quote) out += '"';
    return out;
}

}  // namespace

bool autostart_entry_enabled(std::string_view data) {
    const GKeyFilePtr kf(g_key_file_new());
    const bool parsed = g_key_file_load_from_data(kf.get(), data.data(), data.size(), G_KEY_FILE_NONE, nullptr) &&
                        g_key_file_has_group(kf.get(), GROUP);
    // A file no session can read as an entry starts nothing.
    return parsed && !entry_flag(kf.get(), "Hidden", false) && entry_flag(kf.get(), "X-GNOME-Autostart-enabled", true);
}

LinuxAutostart::LinuxAutostart(std::string product, std::string executable)
    : product_(std::move(product)), executable_(std::move(executable)) {}

Result<std::string> LinuxAutostart::entry_path() const {
    const std::string base = config_home();
    if (base.empty()) return fail("no home folder for the autostart entry");
    return base + "/autostart/" + product_ + ".desktop";
}

Status LinuxAutostart::enable() {
    auto path = entry_path();
    if (!path) return fail(path.error());
    if (g_mkdir_with_parents(parent_of(*path).c_str(), 0700) != 0) return fail(os_error_text(errno));

    const GKeyFilePtr kf(g_key_file_new());
    g_key_file_set_string(kf.get(), GROUP, "Type", "Application");
    g_key_file_set_string(kf.get(), GROUP, "Name", product_.c_str());
    // The key file layer adds its own escapes (backslash, newline) on top of Exec's quoting.
    g_key_file_set_string(kf.get(), GROUP, "Exec", desktop_exec_argument(executable_).c_str());
    g_key_file_set_boolean(kf.get(), GROUP, "X-GNOME-Autostart-enabled", TRUE);
    g_key_file_set_boolean(kf.get(), GROUP, "Hidden", FALSE);
    gsize length = 0;
    const GCharPtr data(g_key_file_to_data(kf.get(), &length, nullptr));
    return write_file_atomically(*path, std::string(data.get(), length));
}

Status LinuxAutostart::disable() {
    auto path = entry_path();
    if (!path) return fail(path.error());
    if (unlink(path->c_str()) != 0) return fail(os_error_text(errno));
    return {};
}

Result<bool> LinuxAutostart::is_enabled() {
    auto path = entry_path();
    if (!path) return fail(path.error());
    std::string data;
    if (const int err = read_file(*path, data); err != 0) {
        if (err == ENOENT || err == ENOTDIR) return false;  // no folder or no entry: nothing starts
        return fail(os_error_text(err));
    }
    return autostart_entry_enabled(data);
}

}  // namespace qelvory

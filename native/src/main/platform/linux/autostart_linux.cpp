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
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    int err = 0;
    std::string_view rest = contents;
    while (!rest.empty() && err == 0) {
        const ssize_t n = write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno != EINTR) err = errno;
            continue;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (err == 0 && fchmod(fd, 0644) != 0) err = errno;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        unlink(tmp.c_str());
        return fail(os_error_text(err));
    }
    return {};
}

// Returns 0, or the errno of the failure.
int read_file(const std::string& path, std::string& data) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buf[8192];
    while (true) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            close(fd);
            return err;
        }
    }
    close(fd);
    return 0;
}

// A boolean key of the entry; absent or malformed reads as fallback.
bool entry_flag(GKeyFile* kf, const char* key, bool fallback) {
    GError* error = nullptr;
    const gboolean v = g_key_file_get_boolean(kf, GROUP, key, &error);
    if (error != nullptr) {
        g_error_free(error);
        return fallback;
    }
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
    GKeyFile* kf = g_key_file_new();
    const bool parsed = g_key_file_load_from_data(kf, data.data(), data.size(), G_KEY_FILE_NONE, nullptr) &&
                        g_key_file_has_group(kf, GROUP);
    // A file no session can read as an entry starts nothing.
    const bool enabled = parsed && !entry_flag(kf, "Hidden", false) &&
                         entry_flag(kf, "X-GNOME-Autostart-enabled", true);
    g_key_file_free(kf);
    return enabled;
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

    GKeyFile* kf = g_key_file_new();
    g_key_file_set_string(kf, GROUP, "Type", "Application");
    g_key_file_set_string(kf, GROUP, "Name", product_.c_str());
    // The key file layer adds its own escapes (backslash, newline) on top of Exec's quoting.
    g_key_file_set_string(kf, GROUP, "Exec", desktop_exec_argument(executable_).c_str());
    g_key_file_set_boolean(kf, GROUP, "X-GNOME-Autostart-enabled", TRUE);
    g_key_file_set_boolean(kf, GROUP, "Hidden", FALSE);
    gsize length = 0;
    gchar* data = g_key_file_to_data(kf, &length, nullptr);
    g_key_file_free(kf);
    std::string contents(data, length);
    g_free(data);
    return write_file_atomically(*path, contents);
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

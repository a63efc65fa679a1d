// The autostart entry: any file the session may find in its place, and the entry we write for
// any program path read back by the same rules a session uses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <glib.h>

#include "fuzz_support.h"
#include "platform/linux/autostart_linux.h"

namespace {

using namespace qelvory;

// The Exec value as a session starts it: "%%" is a literal "%", then shell-like word splitting.
bool exec_runs_exactly(const std::string& entry_path, const std::string& program) {
    GKeyFile* kf = g_key_file_new();
    bool ok = g_key_file_load_from_file(kf, entry_path.c_str(), G_KEY_FILE_NONE, nullptr);
    gchar* exec = ok ? g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr) : nullptr;
    g_key_file_free(kf);
    if (exec == nullptr) return false;
    std::string expanded;
    for (const char* p = exec; *p; ++p) {
        if (p[0] == '%' && p[1] == '%') ++p;
        else if (p[0] == '%') ok = false;  // a field code would add arguments
        expanded += *p;
    }
    g_free(exec);
    gint argc = 0;
    gchar** argv = nullptr;
    ok = ok && g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr) && argc == 1 && program == argv[0];
    g_strfreev(argv);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)autostart_entry_enabled(bytes);

    static const std::string config = [] {
        const std::string dir = (fuzz::process_temp_dir() / "config").string();
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        return dir;
    }();
    // A program path is a C string; the session reads the entry only as UTF-8.
    const std::string program(bytes.substr(0, bytes.find('\0')));
    if (program.empty() || !fuzz::valid_utf8(program)) return 0;
    LinuxAutostart autostart("Qelvory", program);
    FUZZ_CHECK(autostart.enable().has_value());
    auto on = autostart.is_enabled();
    FUZZ_CHECK(on.has_value() && *on);
    FUZZ_CHECK(exec_runs_exactly(*autostart.entry_path(), program));
    FUZZ_CHECK(autostart.disable().has_value());
    on = autostart.is_enabled();
    FUZZ_CHECK(on.has_value() && !*on);
    return 0;
}

// Wires the Linux implementations of every port into the back end and starts it.
#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands/app_context.h"
#include "app/run_app.h"
#include "config/builtin_config.h"
#include "config/generated_config.h"
#include "platform/linux/autostart_linux.h"
#include "platform/linux/clock_linux.h"
#include "platform/linux/folder_opener_linux.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/installer_launcher_linux.h"
#include "platform/linux/known_folders_linux.h"
#include "platform/linux/notify.h"
#include "platform/linux/protected_store_linux.h"
#include "platform/linux/single_instance_linux.h"
#include "platform/linux/tray_linux.h"
#include "platform/linux/x11_hotkey.h"
#include "platform/linux/x11_screen.h"
#include "shell/gtk/gtk_shell.h"

namespace {

using namespace qelvory;

// Stands in when the capture connection cannot be opened: every capture then falls back to live.
class UnavailableScreen : public ScreenCapture {
public:
    explicit UnavailableScreen(std::string why) : why_(std::move(why)) {}
    Result<std::vector<std::shared_ptr<Monitor>>> monitors() override { return fail(why_); }

private:
    std::string why_;
};

std::string executable_path(const char* argv0) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return argv0;
    return std::string(buf, static_cast<size_t>(n));
}

// The services of a copy that runs; made after the toolkit is up.
struct Services {
    LinuxKnownFolders folders;
    std::unique_ptr<ScreenCapture> screen;
    GtkShell shell;
    GtkClipboardService clipboard;
    LibnotifyNotifier notifier;
    LinuxFolderOpener opener;
    X11HotkeyService hotkey;
    LinuxAutostart autostart;
    LinuxProtectedStore protected_store;
    LinuxClock clock;
    LinuxTray tray;
    LinuxInstallerLauncher launcher;
    AppContext app;

    Services(std::unique_ptr<ScreenCapture> capture, const std::string& exe)
        : screen(std::move(capture)),
          notifier(std::string(generated::PRODUCT_NAME), std::string(generated::APP_IDENTIFIER)),
          autostart("Qelvory", exe),
          protected_store(folders.roaming_data().value_or("/nonexistent") / "Qelvory"),
          app{shell, *screen, clipboard, notifier, folders, opener, hotkey, autostart, protected_store, clock, tray,
              nullptr, &launcher, {}} {}
};

// Started from the desktop (a menu, the autostart entry), nobody reads standard error.
void tell_desktop_unless_in_a_terminal(const std::string& report) {
    if (isatty(STDERR_FILENO)) return;
    LibnotifyNotifier notifier(std::string(generated::PRODUCT_NAME), std::string(generated::APP_IDENTIFIER));
    if (auto shown = notifier.show_and_wait("Qelvory", report); !shown)
        std::fprintf(stderr, "[qelvory] notification failed: %s\n", shown.error().c_str());
}

int start(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const std::string exe = executable_path(argv[0]);
    LinuxSingleInstanceGuard guard;
    std::unique_ptr<Services> services;
    AppPlatform platform{guard, args, [] { return make_builtin_app_config(EmbeddedPages::builtin()); },
                         [&]() -> Result<AppRuntime> {
                             if (!GtkShell::init_toolkit())
                                 return fail("cannot open the X display (is DISPLAY set?)");
                             std::unique_ptr<ScreenCapture> screen;
                             if (auto x = X11ScreenCapture::open()) screen = std::move(*x);
                             else screen = std::make_unique<UnavailableScreen>(x.error());
                             services = std::make_unique<Services>(std::move(screen), exe);
                             return AppRuntime{&services->shell, &services->app};
                         },
                         tell_desktop_unless_in_a_terminal};
    return run_app(platform);
}

}  // namespace

int main(int argc, char** argv) {
    // Every capture allocates tens of megabytes (screen, PNG, data URL); keep that memory in the
    // heap between captures instead of mapping fresh pages, which are slow to fault in.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    return program_entry(argc, argv, [&] { return start(argc, argv); });
}

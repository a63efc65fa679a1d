#pragma once
// In-memory stand-ins for every port, recording what the core asked of them.
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_context.h"
#include "commands/page_names.h"
#include "config/builtin_config.h"

namespace qelvory::fake {

struct ShellCall {
    std::string what;   // "show", "hide", "focus", "create", "emit", "exit"
    std::string label;  // window label, or the event name for "emit"
    std::string payload;
};

class FakeShell : public Shell {
public:
    std::vector<std::string> windows{std::string(MAIN_WINDOW), std::string(OVERLAY_WINDOW),
                                     std::string(EDITOR_WINDOW)};
    std::vector<ShellCall> calls;
    std::map<std::string, std::string> fail_request;  // "show:overlay" -> error text
    std::optional<std::string> fail_emit;
    std::optional<int> exit_code;
    std::vector<std::pair<std::string, ScreenPicture>> covers;

    bool has_window(std::string_view label) const override;
    Status show(std::string_view label) override { return request("show", label); }
    Status hide(std::string_view label) override { return request("hide", label); }
    Status set_focus(std::string_view label) override { return request("focus", label); }
    // Adds the label to `windows` (as the real shell would from its configuration).
    Status create_window(std::string_view label) override;
    Status emit(std::string_view event, std::string_view json_payload) override;
    void request_exit(int code) override;
    void cover_until_drawn(std::string_view label, ScreenPicture picture) override {
        covers.emplace_back(std::string(label), std::move(picture));
    }
    void run_async(std::function<void()> task) override { task(); }
    void post_main(std::function<void()> fn) override { fn(); }

    std::vector<ShellCall> emitted() const;

private:
    Status request(const char* what, std::string_view label);
};

class FakeMonitor : public Monitor {
public:
    FakeMonitor(int32_t x, int32_t y, uint32_t w, uint32_t h) : x_(x), y_(y), w_(w), h_(h) {}
    Result<int32_t> x() const override { return read(x_, "x"); }
    Result<int32_t> y() const override { return read(y_, "y"); }
    Result<uint32_t> width() const override { return read(w_, "width"); }
    Result<uint32_t> height() const override { return read(h_, "height"); }
    Result<RgbaImage> capture() override;

    // Pixel (px, py) of this monitor's image is a function of its virtual-screen position.
    static void pattern_pixel(int32_t vx, int32_t vy, uint8_t out[4]);

    std::optional<std::string> fail_read;     // "x", "y", "width", "height"
    std::optional<std::string> fail_capture;  // error text
    // Captures failing by index (0-based count of capture() calls).
    std::vector<int> fail_capture_at;
    int captures = 0;
    // When set, each capture's pattern is shifted right by the capture's index (a moving screen).
    bool animate = false;
    // Image size when it differs from the reported size.
    std::optional<std::pair<uint32_t, uint32_t>> image_size;

private:
    template <class T>
    Result<T> read(T v, const char* what) const {
        if (fail_read && *fail_read == what) return fail(std::string("read ") + what + " failed");
        return v;
    }
    int32_t x_, y_;
    uint32_t w_, h_;
};

class FakeScreen : public ScreenCapture {
public:
    std::vector<std::shared_ptr<FakeMonitor>> list;
    std::optional<std::string> fail_list;
    int list_calls = 0;
    Result<std::vector<std::shared_ptr<Monitor>>> monitors() override;
};

class FakeClipboard : public Clipboard {
public:
    std::optional<std::string> fail_with;
    std::vector<RgbaImage> images;
    std::vector<std::vector<uint8_t>> pngs;  // the encoded forms handed over with images, in order
    Status set_image(const RgbaImage& image) override;
    Status set_image_and_png(RgbaImage image, std::vector<uint8_t> png) override;
};

class FakeNotifier : public Notifier {
public:
    std::vector<std::pair<std::string, std::string>> shown;
    std::optional<std::string> fail_with;
    Status show(std::string_view title, std::string_view body) override;
};

class FakeKnownFolders : public KnownFolders {
public:
    std::optional<std::filesystem::path> pictures_dir, data_dir;
    std::optional<std::filesystem::path> pictures() const override { return pictures_dir; }
    std::optional<std::filesystem::path> roaming_data() const override { return data_dir; }
};

class FakeOpener : public FolderOpener {
public:
    std::vector<std::filesystem::path> opened;
    std::optional<std::string> fail_with;
    Status open_folder(const std::filesystem::path& folder) override;
};

class FakeHotkey : public HotkeyService {
public:
    std::function<void(const Shortcut&, const HotkeyEvent&)> handler;
    std::vector<Shortcut> registered;
    int unregister_calls = 0;
    std::optional<std::string> fail_register;
    void set_handler(std::function<void(const Shortcut&, const HotkeyEvent&)> h) override { handler = std::move(h); }
    Status register_shortcut(const Shortcut& s) override;
    Status unregister_all() override;
};

class FakeAutostart : public Autostart {
public:
    bool entry = false;
    Status enable() override { entry = true; return {}; }
    Status disable() override;
    Result<bool> is_enabled() override { return entry; }
};

// Reversible but not plain: a prefix and the bytes reversed and flipped.
class FakeProtectedStore : public ProtectedStore {
public:
    std::optional<std::string> fail_protect;
    std::optional<std::string> fail_unprotect;
    Result<std::string> protect(std::string_view plain) override;
    Result<std::string> unprotect(std::string_view sealed) override;
};

class FakeClock : public Clock {
public:
    LocalTime current{};
    std::vector<uint32_t> sleeps;
    // Each now() advances the clock by this much.
    std::chrono::milliseconds step{0};
    LocalTime now() override;
    void sleep_ms(uint32_t ms) override { sleeps.push_back(ms); current.instant += std::chrono::milliseconds(ms); }
};

class FakeTray : public Tray {
public:
    std::optional<TraySpec> built;
    std::optional<std::string> fail_with;
    Status build(TraySpec spec) override;
};

// Records the installers it was asked to start; starts nothing.
class FakeLauncher : public InstallerLauncher {
public:
    struct Launch {
        std::string file;
        std::vector<std::string> parameters;
    };
    std::vector<Launch> launched;
    std::optional<std::string> fail_with;
    std::string_view target() const override { return "linux"; }
    std::string_view arch() const override { return "x86_64"; }
    Status launch(const std::string& file, const std::vector<std::string>& parameters) override {
        if (fail_with) return fail(*fail_with);
        launched.push_back({file, parameters});
        return {};
    }
};

// A whole set of fakes wired into one AppContext.
struct FakeApp {
    FakeShell shell;
    FakeScreen screen;
    FakeClipboard clipboard;
    FakeNotifier notifier;
    FakeKnownFolders folders;
    FakeOpener opener;
    FakeHotkey hotkey;
    FakeAutostart autostart;
    FakeProtectedStore store;
    FakeClock clock;
    FakeTray tray;
    FakeLauncher launcher;
    AppContext ctx{shell, screen, clipboard, notifier, folders, opener, hotkey, autostart, store, clock, tray, nullptr,
                   &launcher, {}};
};

}  // namespace qelvory::fake

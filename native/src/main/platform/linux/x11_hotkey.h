#pragma once
// Global hotkeys as passive key grabs on the X root window of GDK's display.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/hotkey.h"
#include "platform/linux/glib_handles.h"

struct _GdkDisplay;
struct _GdkWindow;

namespace qelvory {

class X11HotkeyService : public HotkeyService {
public:
    // Uses GDK's default display; GTK must be initialised first.
    X11HotkeyService();
    // Uses the given display; it must stay open while this service lives.
    explicit X11HotkeyService(_GdkDisplay* display);
    ~X11HotkeyService() override;
    X11HotkeyService(const X11HotkeyService&) = delete;
    X11HotkeyService& operator=(const X11HotkeyService&) = delete;

    // Presses and releases both arrive on the main thread; holding the keys gives one press.
    void set_handler(std::function<void(const Shortcut&, const HotkeyEvent&)> handler) override;
    Status register_shortcut(const Shortcut& shortcut) override;
    Status unregister_all() override;

    // Called by the event filter with the Xlib XKeyEvent; true when it was one of ours.
    bool handle_key_event(void* xkey_event);

private:
    struct Grab {
        Shortcut shortcut;
        uint32_t id = 0;
        unsigned keycode = 0;
        unsigned modifiers = 0;
        unsigned numlock = 0;  // the NumLock modifier bit at grab time, 0 if none
        bool down = false;
    };
    void grab_variants(const Grab& grab, bool grab_on);
    void ensure_filter();

    std::function<void(const Shortcut&, const HotkeyEvent&)> handler_;
    std::vector<Grab> grabs_;
    GObjectPtr<_GdkDisplay> display_;
    _GdkWindow* root_window_ = nullptr;  // carries the event filter once a grab exists
};

}  // namespace qelvory

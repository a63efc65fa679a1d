#pragma once
// The notification-area icon (Shell_NotifyIconW) with a popup menu, and balloon notifications
// shown from that icon, which current Windows turns into toasts.
#include <cstdint>
#include <string>

#include "platform/notifier.h"
#include "platform/tray.h"

struct HWND__;
typedef struct HWND__* HWND;
struct HICON__;
typedef struct HICON__* HICON;
struct HMENU__;
typedef struct HMENU__* HMENU;

namespace qelvory::win {

// WM_APP + 1: the icon's mouse events reach its window as this message.
inline constexpr uint32_t TRAY_CALLBACK_MESSAGE = 0x8001;
inline constexpr uint32_t TRAY_ICON_ID = 1;
// The system's limits, in UTF-16 units without the NUL: longer texts are cut.
inline constexpr size_t TRAY_TIP_MAX = 127;
inline constexpr size_t BALLOON_TITLE_MAX = 63;
inline constexpr size_t BALLOON_BODY_MAX = 255;

// An icon of the image's pixels with their alpha; null when the image is empty or malformed.
HICON icon_of(const RgbaImage& image);

class WindowsTray : public Tray {
public:
    WindowsTray();
    ~WindowsTray() override;
    WindowsTray(const WindowsTray&) = delete;
    WindowsTray& operator=(const WindowsTray&) = delete;

    // On the thread that runs the message loop. Left and right button presses and releases
    // reach spec.on_icon; a right button release opens the menu. A second build replaces the first.
    Status build(TraySpec spec) override;

    // A balloon from the icon; fails while no icon is shown.
    Status notify(std::string_view title, std::string_view body);

    HWND window() const { return window_; }
    HMENU menu() const { return menu_; }
    // The window procedure's work: the icon's events, menu choices, a restarted taskbar.
    intptr_t handle(uint32_t msg, uintptr_t wparam, intptr_t lparam, bool& handled);

private:
    Status add_icon();
    void remove_icon();
    void open_menu();

    TraySpec spec_;
    HWND window_ = nullptr;
    HICON icon_ = nullptr;
    HMENU menu_ = nullptr;
    bool shown_ = false;
    uint32_t taskbar_created_ = 0;
};

// Notifications through the tray's icon.
class WindowsNotifier : public Notifier {
public:
    explicit WindowsNotifier(WindowsTray& tray) : tray_(tray) {}
    Status show(std::string_view title, std::string_view body) override { return tray_.notify(title, body); }

private:
    WindowsTray& tray_;
};

}  // namespace qelvory::win

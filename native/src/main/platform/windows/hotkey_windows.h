#pragma once
// Global hotkeys through RegisterHotKey on a hidden window of class "global_hotkey_app". A press
// arrives as WM_HOTKEY on the thread that made the service; its release is found by polling the
// key's state on a thread of its own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/hotkey.h"
#include "platform/windows/hotkey_codes.h"

struct HWND__;
typedef struct HWND__* HWND;

namespace qelvory::win {

inline constexpr const wchar_t* HOTKEY_WINDOW_CLASS = L"global_hotkey_app";
inline constexpr uint32_t ERROR_HOTKEY_ALREADY_REGISTERED_CODE = 1409;
inline constexpr uint32_t HOTKEY_RELEASE_POLL_MS = 50;

// "Ctrl+Alt+Shift+Key (modifiers 0x4006, key 0x53, id 1)": the shortcut, the values given to
// RegisterHotKey and the identifier.
std::string describe_hotkey(const Shortcut& shortcut, uint32_t id);

class WindowsHotkeyService : public HotkeyService {
public:
    // Makes the hidden window on the calling thread, which must run a message loop.
    WindowsHotkeyService();
    ~WindowsHotkeyService() override;
    WindowsHotkeyService(const WindowsHotkeyService&) = delete;
    WindowsHotkeyService& operator=(const WindowsHotkeyService&) = delete;

    // Presses arrive on the message loop's thread, releases on a polling thread.
    void set_handler(std::function<void(const Shortcut&, const HotkeyEvent&)> handler) override;
    Status register_shortcut(const Shortcut& shortcut) override;
    Status unregister_all() override;

    HWND window() const { return window_; }
    // Called by the window procedure for WM_HOTKEY.
    void pressed(uint32_t id);

private:
    struct Registration {
        Shortcut shortcut;
        uint32_t id = 0;
    };
    void join_finished_pollers(bool all);

    std::shared_ptr<std::function<void(const Shortcut&, const HotkeyEvent&)>> handler_;
    std::vector<Registration> registrations_;
    uint32_t next_id_ = 1;
    HWND window_ = nullptr;
    struct Poller {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Poller> pollers_;
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace qelvory::win

#pragma once
// One running copy per session: a named mutex "<id>-sim" and a zero-size, transparent tool
// window of class "<id>-sic" titled "<id>-siw". A later copy finds that window and hands it its
// working directory and arguments in a WM_COPYDATA message, which returns once the running
// copy's main thread has handled it.
#include <cstdint>
#include <string>

#include "platform/single_instance.h"

struct HWND__;
typedef struct HWND__* HWND;

namespace qelvory::win {

inline constexpr const char* SINGLE_INSTANCE_MUTEX_SUFFIX = "-sim";
inline constexpr const char* SINGLE_INSTANCE_CLASS_SUFFIX = "-sic";
inline constexpr const char* SINGLE_INSTANCE_TITLE_SUFFIX = "-siw";
// WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT: no activation, no
// taskbar button, clicks pass through.
inline constexpr uint32_t GUARD_WINDOW_EX_STYLE = 0x080800A0;
// WS_POPUP | WS_VISIBLE, set right after creation: visible to the system, yet without size.
inline constexpr uint32_t GUARD_WINDOW_STYLE = 0x90000000;
inline constexpr uint32_t WM_COPYDATA_MESSAGE = 0x004A;
inline constexpr uint32_t ERROR_ALREADY_EXISTS_CODE = 183;

class WindowsSingleInstanceGuard : public SingleInstanceGuard {
public:
    WindowsSingleInstanceGuard() = default;
    ~WindowsSingleInstanceGuard() override;
    WindowsSingleInstanceGuard(const WindowsSingleInstanceGuard&) = delete;
    WindowsSingleInstanceGuard& operator=(const WindowsSingleInstanceGuard&) = delete;

    // Call once, on the thread that runs the message loop: the guard window belongs to it, and
    // the handler is called from that loop.
    Result<InstanceRole> acquire(const std::string& identifier, const std::vector<std::string>& argv,
                                 SecondInstanceHandler handler) override;

    // The guard window of a Primary copy, else null.
    HWND window() const { return window_; }

    // What the guard window does with one WM_COPYDATA message: 1 in every case; the handler is
    // called only for the hand-over id. Reads at most `size` bytes, up to the first NUL.
    static intptr_t handle_copy_data(const SecondInstanceHandler& handler, uintptr_t id, const void* data,
                                     uint32_t size);

private:
    void release();

    SecondInstanceHandler handler_;
    bool acquired_ = false;
    void* mutex_ = nullptr;
    HWND window_ = nullptr;
    std::wstring class_name_;
};

}  // namespace qelvory::win

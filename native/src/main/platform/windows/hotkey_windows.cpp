/*
 * Registers global shortcuts with RegisterHotKey on a hidden window, whose procedure finds the
 * service through GWLP_USERDATA and calls pressed. pressed calls the handler with Pressed on the
 * thread that pumps the window's messages, then starts a poller thread that watches the key with
 * GetAsyncKeyState and reports Released once the key is up. Finished pollers are joined on each
 * later press. The destructor unregisters everything, sets the shared stopping flag and joins all
 * pollers before it destroys the window. The handler and the stopping flag are shared_ptrs, so
 * each poller holds its own copies.
 */
#include "platform/windows/hotkey_windows.h"

#include <cstdio>

#include <windows.h>

#include "platform/windows/win_text.h"

namespace qelvory::win {

namespace {

static_assert(WIN_MOD_ALT == MOD_ALT && WIN_MOD_CONTROL == MOD_CONTROL && WIN_MOD_SHIFT == MOD_SHIFT &&
              WIN_MOD_NOREPEAT == MOD_NOREPEAT);
static_assert(WIN_VK_OEM_3 == VK_OEM_3 && WIN_VK_SNAPSHOT == VK_SNAPSHOT);
static_assert(ERROR_HOTKEY_ALREADY_REGISTERED_CODE == ERROR_HOTKEY_ALREADY_REGISTERED);

LRESULT CALLBACK hotkey_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_HOTKEY) {
        // The pointer is null until the constructor stores this and again after the destructor
        // clears it, so a late WM_HOTKEY is dropped.
        if (auto* service = reinterpret_cast<WindowsHotkeyService*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
            service->pressed(static_cast<uint32_t>(wparam));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void register_window_class() {
    // A function-local static registers the class once per process; a failed registration shows up
    // later as a null window_.
    static const bool once = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = hotkey_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = HOTKEY_WINDOW_CLASS;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)once;
}

}  // namespace

std::string describe_hotkey(const Shortcut& s, uint32_t id) {
    std::string out = describe_shortcut(s);
    const HotkeyCode code = hotkey_code(s);
    char values[80];
    std::snprintf(values, sizeof values, " (modifiers 0x%04X, key 0x%02X, id %u)", code.modifiers, code.virtual_key,
                  id);
    return out + values;
}

WindowsHotkeyService::WindowsHotkeyService() {
    register_window_class();
    // Never shown: it is only the target of WM_HOTKEY.
    window_ = CreateWindowExW(0, HOTKEY_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (window_ != nullptr) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

WindowsHotkeyService::~WindowsHotkeyService() {
    (void)unregister_all();
    // Set before the join, so pollers still waiting on a held key leave their loop and skip the
    // Released call.
    stopping_->store(true);
    join_finished_pollers(true);
    if (window_ != nullptr) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

void WindowsHotkeyService::set_handler(std::function<void(const Shortcut&, const HotkeyEvent&)> handler) {
    handler_ = std::make_shared<std::function<void(const Shortcut&, const HotkeyEvent&)>>(std::move(handler));
}

Status WindowsHotkeyService::register_shortcut(const Shortcut& shortcut) {
    if (window_ == nullptr) return fail("the hotkey window could not be created");
    // Ids only grow, even when registration fails, so a failed attempt spends one id; that id
    // appears in describe_hotkey's text.
    const uint32_t id = next_id_++;
    const HotkeyCode code = hotkey_code(shortcut);
    if (!RegisterHotKey(window_, static_cast<int>(id), code.modifiers, code.virtual_key)) {
        const DWORD err = GetLastError();
        if (err == ERROR_HOTKEY_ALREADY_REGISTERED)
            return fail("HotKey already registered: " + describe_hotkey(shortcut, id));
        return fail(error_text(err));
    }
    registrations_.push_back({shortcut, id});
    return {};
}

Status WindowsHotkeyService::unregister_all() {
    std::string first_error;
    for (const Registration& r : registrations_)
        if (!UnregisterHotKey(window_, static_cast<int>(r.id)) && first_error.empty()) first_error = last_error_text();
    registrations_.clear();
    if (!first_error.empty()) return fail(first_error);
    return {};
}

void WindowsHotkeyService::pressed(uint32_t id) {
    const Registration* found = nullptr;
    for (const Registration& r : registrations_)
        if (r.id == id) found = &r;
    if (found == nullptr) return;
    const Shortcut shortcut = found->shortcut;
    // Copied so that the poller keeps this handler alive even if set_handler replaces it in the
    // meantime.
    auto handler = handler_;
    join_finished_pollers(false);
    if (handler && *handler) (*handler)(shortcut, {id, HotkeyState::Pressed});
    // The press handler may run long (a capture); the key may be up by then, and the poller says so.
    auto done = std::make_shared<std::atomic<bool>>(false);
    const int vk = static_cast<int>(virtual_key_of(shortcut.key));
    std::thread poller([handler, shortcut, id, vk, done, stopping = stopping_] {
        while (!stopping->load() && (GetAsyncKeyState(vk) & 0x8000) != 0) Sleep(HOTKEY_RELEASE_POLL_MS);
        if (!stopping->load() && handler && *handler) (*handler)(shortcut, {id, HotkeyState::Released});
        done->store(true);
    });
    // Kept with its done flag so join_finished_pollers can reap it on a later press or in the
    // destructor.
    pollers_.push_back({std::move(poller), done});
}

void WindowsHotkeyService::join_finished_pollers(bool all) {
    for (auto it = pollers_.begin(); it != pollers_.end();) {
        if (all || it->done->load()) {
            it->thread.join();
            it = pollers_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace qelvory::win

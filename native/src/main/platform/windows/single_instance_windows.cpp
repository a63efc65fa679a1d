/*
 * The first copy to create the named mutex owns it, then registers the guard window class and
 * creates the window on its thread. The window procedure reaches the guard's handler through the
 * window's user data. A later copy sees that the mutex already exists and closes its handle. If it
 * finds the window, it sends the working directory and arguments as one payload, which the running
 * copy's procedure decodes and passes to the handler. release() undoes mutex, window and class in
 * that order, and it runs on every failure after the mutex is taken and in the destructor.
 */
#include "platform/windows/single_instance_windows.h"

#include <cstring>

#include <windows.h>

#include "platform/windows/win_text.h"

namespace qelvory::win {

namespace {

// The header spells these values as numbers so that it need not include windows.h; the asserts
// keep them equal to the system's constants.
static_assert(GUARD_WINDOW_EX_STYLE == (WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT));
static_assert(GUARD_WINDOW_STYLE == (WS_POPUP | WS_VISIBLE));
static_assert(WM_COPYDATA_MESSAGE == WM_COPYDATA);
static_assert(ERROR_ALREADY_EXISTS_CODE == ERROR_ALREADY_EXISTS);

LRESULT CALLBACK guard_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_CREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            // lpCreateParams is the address of the guard's handler_ member, so the guard must stay
            // at that address while the window exists; copying is deleted for this reason.
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            return 0;
        }
        case WM_DESTROY:
            // Clearing the pointer means no later message can reach a handler through this window.
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            return 0;
        case WM_COPYDATA: {
            // The guard's handler, kept in the window's user data from WM_CREATE to WM_DESTROY.
            const auto* handler =
                reinterpret_cast<const SecondInstanceHandler*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (handler == nullptr || cds == nullptr) return 1;
            return WindowsSingleInstanceGuard::handle_copy_data(*handler, cds->dwData, cds->lpData, cds->cbData);
        }
        default:
            return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

// The working directory as UTF-8; empty when it cannot be read or is not valid Unicode.
std::string current_dir_text() {
    // With a zero size the call returns the length needed, counting the NUL. For C:\Work\App (11
    // characters) it returns 12, and the second call returns 11.
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return {};
    std::wstring dir(n, L'\0');
    const DWORD got = GetCurrentDirectoryW(n, dir.data());
    // A result of n or more means the directory grew between the two calls; rather than retry, the
    // text is left empty.
    if (got == 0 || got >= n) return {};
    dir.resize(got);
    return narrow_strict(dir).value_or("");
}

HINSTANCE own_instance() { return GetModuleHandleW(nullptr); }

}  // namespace

WindowsSingleInstanceGuard::~WindowsSingleInstanceGuard() { release(); }

intptr_t WindowsSingleInstanceGuard::handle_copy_data(const SecondInstanceHandler& handler, uintptr_t id,
                                                      const void* data, uint32_t size) {
    if (id != SECOND_INSTANCE_COPYDATA_ID || !handler) return 1;
    // The sender's length bounds the read: a payload without its NUL must not run past its buffer.
    std::string_view bytes = data != nullptr ? std::string_view(static_cast<const char*>(data), size) : "";
    std::string cwd;
    std::vector<std::string> args;
    decode_second_instance_payload(bytes, cwd, args);
    handler(args, cwd);
    return 1;
}

Result<InstanceRole> WindowsSingleInstanceGuard::acquire(const std::string& identifier,
                                                         const std::vector<std::string>& argv,
                                                         SecondInstanceHandler handler) {
    if (acquired_) return fail("the single-instance guard is already acquired");
    // Set before any step, so even a failed attempt cannot be repeated on this guard.
    acquired_ = true;
    const std::wstring mutex_name = widen(identifier + SINGLE_INSTANCE_MUTEX_SUFFIX);
    const std::wstring class_name = widen(identifier + SINGLE_INSTANCE_CLASS_SUFFIX);
    const std::wstring title = widen(identifier + SINGLE_INSTANCE_TITLE_SUFFIX);

    // TRUE asks for initial ownership. The error is read at once, because ERROR_ALREADY_EXISTS
    // comes with a valid handle to the existing mutex.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name.c_str());
    const DWORD created_error = GetLastError();
    if (mutex == nullptr) return fail(error_text(created_error));
    if (created_error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        HWND running = FindWindowW(class_name.c_str(), title.c_str());
        // When the mutex exists but no window is found, this copy runs on its own instead of
        // handing over.
        if (running == nullptr) return InstanceRole::Independent;
        const std::string payload = encode_second_instance_payload(current_dir_text(), argv);
        COPYDATASTRUCT cds{};
        cds.dwData = SECOND_INSTANCE_COPYDATA_ID;
        cds.cbData = static_cast<DWORD>(payload.size());
        cds.lpData = const_cast<char*>(payload.data());
        // SendMessageW waits for the receiver's procedure, so payload and cds stay alive for as
        // long as it can read them; the reply is not checked.
        SendMessageW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
        return InstanceRole::HandedOver;
    }
    mutex_ = mutex;
    handler_ = std::move(handler);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = guard_proc;
    wc.hInstance = own_instance();
    wc.lpszClassName = class_name.c_str();
    if (RegisterClassExW(&wc) == 0) {
        const DWORD err = GetLastError();
        release();
        return fail(error_text(err));
    }
    // class_name_ is set only after registration succeeds, so release() unregisters only a class
    // this guard registered.
    class_name_ = class_name;
    window_ = CreateWindowExW(GUARD_WINDOW_EX_STYLE, class_name.c_str(), title.c_str(), 0, 0, 0, 0, 0, nullptr,
                              nullptr, own_instance(), &handler_);
    if (window_ == nullptr) {
        const DWORD err = GetLastError();
        release();
        return fail(error_text(err));
    }
    // SWP_FRAMECHANGED in the next call makes the system apply the style changed here.
    SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(GUARD_WINDOW_STYLE));
    // Created with style 0 the system gives it a title bar's minimum size; as a popup it can be 0 x 0.
    SetWindowPos(window_, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return InstanceRole::Primary;
}

void WindowsSingleInstanceGuard::release() {
    if (mutex_ != nullptr) {
        // ReleaseMutex succeeds only on the owning thread, so release() belongs on the thread that
        // called acquire().
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }
    if (window_ != nullptr) {
        // Destroying the window sends WM_DESTROY, which clears the handler pointer. The class can
        // be unregistered only after its window is gone.
        DestroyWindow(window_);
        window_ = nullptr;
    }
    if (!class_name_.empty()) {
        UnregisterClassW(class_name_.c_str(), own_instance());
        class_name_.clear();
    }
}

}  // namespace qelvory::win

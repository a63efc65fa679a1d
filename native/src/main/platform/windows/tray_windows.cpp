/*
 * Puts one icon in the notification area for a hidden window and turns that window's messages into
 * callbacks. The constructor registers the window class once and stores this object in the
 * window's user data, which tray_proc reads to pass each message to handle. build replaces the
 * menu and image from a TraySpec and adds the icon. handle reports mouse events to spec.on_icon,
 * opens the menu on a right-button release and adds the icon again when the taskbar restarts.
 * notify changes only the balloon fields of the icon that build added, so it needs a shown icon
 * first.
 */
#include "platform/windows/tray_windows.h"

#include <cstring>

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/win_text.h"

namespace qelvory::win {

namespace {

constexpr const wchar_t* TRAY_WINDOW_CLASS = L"qelvory_tray";
static_assert(TRAY_CALLBACK_MESSAGE == WM_APP + 1);

// Messages that arrive before the constructor stores the object, or after the destructor clears
// it, find a null pointer and go straight to DefWindowProcW.
LRESULT CALLBACK tray_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (auto* tray = reinterpret_cast<WindowsTray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
        bool handled = false;
        const intptr_t result = tray->handle(msg, wparam, lparam, handled);
        if (handled) return result;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Copies at most `max` UTF-16 units into a fixed field, never splitting a surrogate pair.
template <size_t N>
void copy_field(wchar_t (&field)[N], std::string_view utf8, size_t max) {
    std::wstring text = widen(utf8);
    // Example: max 127 and a 130-unit text whose unit 126 is a high surrogate: cut becomes 126, so
    // the pair is dropped whole instead of being left as half a character.
    if (text.size() > max) {
        size_t cut = max;
        if (cut > 0 && IS_HIGH_SURROGATE(text[cut - 1])) --cut;
        text.resize(cut);
    }
    static_assert(N > 0);
    // A second bound: the field's own size N, less one for the NUL, caps the copy even when max is
    // larger.
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n * sizeof(wchar_t));
    field[n] = L'\0';
}

NOTIFYICONDATAW icon_data(HWND window) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = TRAY_ICON_ID;
    return nid;
}

}  // namespace

HICON icon_of(const RgbaImage& image) {
    // The buffer must hold exactly four bytes per pixel in RGBA order: a 16 by 16 image needs 1024
    // bytes, and any other size gives no icon.
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4)
        return nullptr;
    BITMAPV5HEADER h{};
    h.bV5Size = sizeof h;
    h.bV5Width = static_cast<LONG>(image.width);
    // A negative height makes the bitmap top-down, so the first row in memory is the top row, as
    // in the source image.
    h.bV5Height = -static_cast<LONG>(image.height);
    h.bV5Planes = 1;
    h.bV5BitCount = 32;
    h.bV5Compression = BI_BITFIELDS;
    h.bV5RedMask = 0x00FF0000;
    h.bV5GreenMask = 0x0000FF00;
    h.bV5BlueMask = 0x000000FF;
    h.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (color == nullptr || bits == nullptr) return nullptr;
    auto* dst = static_cast<uint8_t*>(bits);
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        // The masks put red in the third byte of each little-endian pixel, so the memory order is
        // blue, green, red, alpha, and red and blue trade places.
        dst[i] = image.pixels[i + 2];
        dst[i + 1] = image.pixels[i + 1];
        dst[i + 2] = image.pixels[i];
        dst[i + 3] = image.pixels[i + 3];
    }
    // The alpha channel decides; the mask only has to exist.
    HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = color;
    HICON icon = mask != nullptr ? CreateIconIndirect(&info) : nullptr;
    // CreateIconIndirect keeps its own copies of the bitmaps, so both are deleted here whether or
    // not the icon was made.
    if (mask != nullptr) DeleteObject(mask);
    DeleteObject(color);
    return icon;
}

WindowsTray::WindowsTray() {
    // The class is registered once per process, however many trays are made; if registration
    // fails, CreateWindowExW fails too and build reports the missing window.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = tray_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = TRAY_WINDOW_CLASS;
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    // The taskbar broadcasts this when it starts again (Explorer restarted): the icon is re-added.
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // A hidden top-level window: message-only windows miss the taskbar's broadcast.
    window_ = CreateWindowExW(0, TRAY_WINDOW_CLASS, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (window_ != nullptr) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

WindowsTray::~WindowsTray() {
    remove_icon();
    if (window_ != nullptr) {
        // Cleared before DestroyWindow, so the messages sent while the window is destroyed no
        // longer reach this object as it is torn down.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    if (menu_ != nullptr) DestroyMenu(menu_);
    if (icon_ != nullptr) DestroyIcon(icon_);
}

Status WindowsTray::build(TraySpec spec) {
    if (window_ == nullptr) return fail("the tray window could not be created");
    // The old icon leaves the taskbar before its menu and image are freed; if a step below fails,
    // no icon is shown and shown_ stays false, so notify then fails.
    remove_icon();
    if (menu_ != nullptr) DestroyMenu(menu_);
    if (icon_ != nullptr) DestroyIcon(icon_);
    menu_ = nullptr;
    icon_ = nullptr;
    spec_ = std::move(spec);
    menu_ = CreatePopupMenu();
    if (menu_ == nullptr) return fail(last_error_text());
    for (size_t i = 0; i < spec_.menu.size(); ++i) {
        // Command ids start at 1: 0 is what TrackPopupMenu gives when nothing was chosen.
        if (!AppendMenuW(menu_, MF_STRING, i + 1, widen(spec_.menu[i].text).c_str())) return fail(last_error_text());
    }
    // A null result from an empty or malformed image is accepted: add_icon then falls back to the
    // system icon.
    icon_ = icon_of(spec_.icon);
    return add_icon();
}

Status WindowsTray::add_icon() {
    NOTIFYICONDATAW nid = icon_data(window_);
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = TRAY_CALLBACK_MESSAGE;
    // Without an image of its own the icon is the system's application icon (IDI_APPLICATION).
    nid.hIcon = icon_ != nullptr ? icon_ : LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
    copy_field(nid.szTip, spec_.tooltip, TRAY_TIP_MAX);
    if (!Shell_NotifyIconW(NIM_ADD, &nid)) return fail("Shell_NotifyIcon could not add the tray icon");
    // Set only after the shell accepted the icon; remove_icon and notify rely on it.
    shown_ = true;
    return {};
}

void WindowsTray::remove_icon() {
    if (!shown_) return;
    NOTIFYICONDATAW nid = icon_data(window_);
    // The icon is identified only by window and TRAY_ICON_ID, the only fields icon_data fills in.
    Shell_NotifyIconW(NIM_DELETE, &nid);
    shown_ = false;
}

Status WindowsTray::notify(std::string_view title, std::string_view body) {
    if (!shown_) return fail("no tray icon is shown to carry the notification");
    NOTIFYICONDATAW nid = icon_data(window_);
    // Only the balloon fields are flagged, so the tooltip, image and callback message set by
    // add_icon stay as they were.
    nid.uFlags = NIF_INFO;
    nid.dwInfoFlags = NIIF_INFO;
    copy_field(nid.szInfoTitle, title, BALLOON_TITLE_MAX);
    copy_field(nid.szInfo, body, BALLOON_BODY_MAX);
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) return fail("Shell_NotifyIcon could not show the notification");
    return {};
}

void WindowsTray::open_menu() {
    if (menu_ == nullptr) return;
    POINT at{};
    GetCursorPos(&at);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(window_);
    // TPM_RETURNCMD makes the call block until the menu closes and return the chosen id instead of
    // posting WM_COMMAND; 0 means nothing was chosen.
    const UINT chosen = TrackPopupMenu(menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0,
                                       window_, nullptr);
    PostMessageW(window_, WM_NULL, 0, 0);
    // Id 3, for example, maps back to spec_.menu[2], and on_menu receives that entry's own id.
    if (chosen >= 1 && chosen <= spec_.menu.size() && spec_.on_menu) spec_.on_menu(spec_.menu[chosen - 1].id);
}

intptr_t WindowsTray::handle(uint32_t msg, uintptr_t wparam, intptr_t lparam, bool& handled) {
    handled = true;
    if (msg == TRAY_CALLBACK_MESSAGE) {
        TrayIconEvent e;
        bool report = true;
        // The low word of lparam carries the mouse message the shell saw on the icon.
        switch (LOWORD(lparam)) {
            case WM_LBUTTONDOWN: e = {TrayEventKind::Click, TrayButton::Left, TrayButtonState::Down}; break;
            case WM_LBUTTONUP: e = {TrayEventKind::Click, TrayButton::Left, TrayButtonState::Up}; break;
            case WM_RBUTTONDOWN: e = {TrayEventKind::Click, TrayButton::Right, TrayButtonState::Down}; break;
            case WM_RBUTTONUP: e = {TrayEventKind::Click, TrayButton::Right, TrayButtonState::Up}; break;
            case WM_MBUTTONDOWN: e = {TrayEventKind::Click, TrayButton::Middle, TrayButtonState::Down}; break;
            case WM_MBUTTONUP: e = {TrayEventKind::Click, TrayButton::Middle, TrayButtonState::Up}; break;
            case WM_LBUTTONDBLCLK: e = {TrayEventKind::DoubleClick, TrayButton::Left, TrayButtonState::Up}; break;
            case WM_RBUTTONDBLCLK: e = {TrayEventKind::DoubleClick, TrayButton::Right, TrayButtonState::Up}; break;
            case WM_MBUTTONDBLCLK: e = {TrayEventKind::DoubleClick, TrayButton::Middle, TrayButtonState::Up}; break;
            // A move has no button: Left and Up only fill the event's fields.
            case WM_MOUSEMOVE: e = {TrayEventKind::Move, TrayButton::Left, TrayButtonState::Up}; break;
            default: report = false;
        }
        if (report && spec_.on_icon) spec_.on_icon(e);
        // on_icon hears the right-button release before the menu opens, because open_menu blocks
        // until the menu closes.
        if (LOWORD(lparam) == WM_RBUTTONUP) open_menu();
        return 0;
    }
    // taskbar_created_ stays 0 when the message could not be registered, and the check against 0
    // keeps that case from matching.
    if (msg != 0 && msg == taskbar_created_) {
        // The restarted taskbar no longer holds the icon, so it is marked gone and added again; a
        // failure here is ignored and leaves shown_ false.
        shown_ = false;
        (void)add_icon();
        return 0;
    }
    // Every other message goes on to DefWindowProcW in tray_proc.
    handled = false;
    (void)wparam;
    return 0;
}

}  // namespace qelvory::win

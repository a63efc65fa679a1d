/*
 * Tests the Windows tray. WindowsTray::build adds a notification-area icon with a menu to a window
 * the tray owns, routes icon messages to on_icon and menu choices to on_menu, and removes the icon
 * when the tray is destroyed. The tests inspect the result through Shell_NotifyIconW and menu
 * queries. They drive the tray by sending TRAY_CALLBACK_MESSAGE or the registered "TaskbarCreated"
 * message straight to tray.window(). Because build can fail until the taskbar answers, each test
 * builds through a retry helper. WindowsNotifier needs a shown icon, and icon_of turns RGBA pixels
 * into an HICON.
 */
#include "platform/windows/tray_windows.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <shellapi.h>
#include <gtest/gtest.h>

#include "peer.h"
#include "platform/windows/win_text.h"

namespace qelvory::win {
namespace {

// Keeps every icon event and every chosen menu id, in arrival order.
struct Recorded {
    std::vector<TrayIconEvent> icon;
    std::vector<std::string> menu;
};

// The 2x2 icon takes 16 bytes: four RGBA bytes per pixel, in row order. Each menu pair is an id
// and its shown text. The callbacks append into r, so r must outlive the tray.
TraySpec spec(Recorded& r) {
    TraySpec s;
    s.id = "main";
    s.icon.width = 2;
    s.icon.height = 2;
    s.icon.pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 255, 255, 255, 255};
    s.tooltip = "Qelvory";
    s.menu = {{"show", "Show Qelvory"}, {"snap", "Take snap  (Ctrl+Shift+S)"}, {"folder", "Open save folder"},
              {"quit", "Quit"}};
    s.on_menu = [&r](const std::string& id) { r.menu.push_back(id); };
    s.on_icon = [&r](const TrayIconEvent& e) { r.icon.push_back(e); };
    return s;
}

// Whether the shell holds an icon for (window, id): only an existing icon can be modified.
bool icon_present(HWND window) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = TRAY_ICON_ID;
    // Only the tooltip flag is set, so the modify call changes nothing visible, and its return
    // value alone shows whether the icon exists.
    nid.uFlags = NIF_TIP;
    wcscpy(nid.szTip, L"Qelvory");
    return Shell_NotifyIconW(NIM_MODIFY, &nid);
}

// The taskbar may still be starting when a test begins (under Wine it is the desktop process,
// started with the session): until it answers, adding an icon fails, as at an early logon.
Status build_once_taskbar_runs(WindowsTray& tray, const TraySpec& s) {
    // At most 101 attempts, with 100 ms of message pumping between them (about ten seconds),
    // before the last failing Status is returned. Pumping lets the tray's window handle its
    // messages meanwhile.
    Status result = tray.build(s);
    for (int i = 0; i < 100 && !result; ++i) {
        test::pump_messages(100);
        result = tray.build(s);
    }
    return result;
}

TEST(TrayWindows, IconIsAddedWithTheMenuAndRemovedWithTheTray) {
    Recorded r;
    HWND window = nullptr;
    {
        WindowsTray tray;
        ASSERT_TRUE(build_once_taskbar_runs(tray, spec(r)));
        window = tray.window();
        EXPECT_TRUE(icon_present(window));
        // The menu holds one item per spec entry, in the spec's order.
        ASSERT_EQ(GetMenuItemCount(tray.menu()), 4);
        const char* texts[] = {"Show Qelvory", "Take snap  (Ctrl+Shift+S)", "Open save folder", "Quit"};
        for (int i = 0; i < 4; ++i) {
            wchar_t text[64];
            // MF_BYPOSITION reads item i by index. The 64-character buffer is enough for these
            // texts.
            GetMenuStringW(tray.menu(), i, text, 64, MF_BYPOSITION);
            EXPECT_EQ(narrow(text), texts[i]);
        }
        // A second build replaces the first: still one icon, a new menu.
        auto again = spec(r);
        again.menu.pop_back();
        ASSERT_TRUE(tray.build(again));
        EXPECT_TRUE(icon_present(window));
        EXPECT_EQ(GetMenuItemCount(tray.menu()), 3);
    }
    // The window handle was saved before the scope ended. The modify call now fails, so the tray's
    // destructor deleted the icon.
    EXPECT_FALSE(icon_present(window));
}

TEST(TrayWindows, IconComesBackWhenTheTaskbarStartsAgain) {
    Recorded r;
    WindowsTray tray;
    ASSERT_TRUE(build_once_taskbar_runs(tray, spec(r)));
    // As after an Explorer restart: the taskbar forgot the icon, then announces itself.
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = tray.window();
    nid.uID = TRAY_ICON_ID;
    // NIM_DELETE removes the icon behind the tray's back, leaving the shell in the state it is in
    // after a restart.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
    EXPECT_FALSE(icon_present(tray.window()));
    // SendMessageW returns only after the tray has handled "TaskbarCreated", so the check right
    // after it sees the icon added again.
    SendMessageW(tray.window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(icon_present(tray.window()));
}

TEST(TrayWindows, IconMessagesBecomeClickEvents) {
    Recorded r;
    WindowsTray tray;
    ASSERT_TRUE(build_once_taskbar_runs(tray, spec(r)));
    struct Case {
        UINT mouse;
        TrayEventKind kind;
        TrayButton button;
        TrayButtonState state;
    };
    // Each mouse message gives exactly one event. A double click reports state Up. A move reports
    // Left and Up, the same fields as a left release, so only kind tells the two apart.
    const Case cases[] = {
        {WM_LBUTTONDOWN, TrayEventKind::Click, TrayButton::Left, TrayButtonState::Down},
        {WM_LBUTTONUP, TrayEventKind::Click, TrayButton::Left, TrayButtonState::Up},
        {WM_MBUTTONUP, TrayEventKind::Click, TrayButton::Middle, TrayButtonState::Up},
        {WM_RBUTTONDOWN, TrayEventKind::Click, TrayButton::Right, TrayButtonState::Down},
        {WM_LBUTTONDBLCLK, TrayEventKind::DoubleClick, TrayButton::Left, TrayButtonState::Up},
        {WM_MOUSEMOVE, TrayEventKind::Move, TrayButton::Left, TrayButtonState::Up},
    };
    for (const Case& c : cases) {
        r.icon.clear();
        // The icon id goes in wParam and the mouse message in lParam, the form the shell uses for
        // this callback.
        SendMessageW(tray.window(), TRAY_CALLBACK_MESSAGE, TRAY_ICON_ID, c.mouse);
        ASSERT_EQ(r.icon.size(), 1u) << c.mouse;
        EXPECT_EQ(r.icon[0].kind, c.kind) << c.mouse;
        EXPECT_EQ(r.icon[0].button, c.button) << c.mouse;
        EXPECT_EQ(r.icon[0].state, c.state) << c.mouse;
    }
    EXPECT_TRUE(r.menu.empty()) << "only a right button release opens the menu";
}

TEST(TrayWindows, RightReleaseOpensTheMenuAndAChoiceGivesItsId) {
    Recorded r;
    WindowsTray tray;
    ASSERT_TRUE(build_once_taskbar_runs(tray, spec(r)));
    // The menu runs its own loop: the keys that pick the second entry come from another thread.
    std::thread keys([] {
        Sleep(700);
        for (WORD vk : {VK_DOWN, VK_DOWN, VK_RETURN}) {
            INPUT in[2]{};
            in[0].type = in[1].type = INPUT_KEYBOARD;
            in[0].ki.wVk = in[1].ki.wVk = vk;
            in[1].ki.dwFlags = KEYEVENTF_KEYUP;
            SendInput(2, in, sizeof(INPUT));
            Sleep(150);
        }
    });
    // SendMessageW does not return until the menu's loop ends, so the key thread must already be
    // running at this point.
    SendMessageW(tray.window(), TRAY_CALLBACK_MESSAGE, TRAY_ICON_ID, WM_RBUTTONUP);
    keys.join();
    // Pumping afterwards lets any message posted by the choice reach on_menu before the check.
    test::pump_messages(100);
    ASSERT_EQ(r.menu.size(), 1u);
    EXPECT_EQ(r.menu[0], "snap");
}

TEST(TrayWindows, NotificationsNeedTheIcon) {
    Recorded r;
    WindowsTray tray;
    WindowsNotifier notifier(tray);
    // Before build there is no icon, so show fails with a fixed error text.
    auto before = notifier.show("Qelvory", "Selector failed: x");
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "no tray icon is shown to carry the notification");
    ASSERT_TRUE(build_once_taskbar_runs(tray, spec(r)));
    // A body with 400 extra characters still gives success once the icon is shown.
    EXPECT_TRUE(notifier.show("Qelvory hotkey", "Selector failed: " + std::string(400, 'x')));
}

TEST(TrayWindows, IconKeepsThePixelsAndAlpha) {
    RgbaImage img;
    img.width = 2;
    img.height = 1;
    // Two pixels: opaque red, then blue at alpha 64.
    img.pixels = {255, 0, 0, 255, 0, 0, 255, 64};
    HICON icon = icon_of(img);
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 2;
    // The negative height asks GetDIBits for a top-down bitmap, so row 0 is the first row. 32 bits
    // with BI_RGB comes back as BGRA bytes.
    bi.bmiHeader.biHeight = -1;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    uint8_t px[8] = {};
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(GetDIBits(dc, info.hbmColor, 0, 1, px, &bi, DIB_RGB_COLORS), 1);
    ReleaseDC(nullptr, dc);
    // Blue at alpha 64 reads back as 255,0,0,64, with the colour not scaled by the alpha: the
    // pixels are stored unpremultiplied.
    const uint8_t expected[8] = {0, 0, 255, 255, 255, 0, 0, 64};  // BGRA
    EXPECT_EQ(std::vector<uint8_t>(px, px + 8), std::vector<uint8_t>(expected, expected + 8));
    // GetIconInfo hands out both bitmaps for the caller to delete, and the icon is destroyed
    // separately.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    // An image with no size gives nullptr instead of an icon.
    EXPECT_EQ(icon_of(RgbaImage{}), nullptr);
}

}  // namespace
}  // namespace qelvory::win

/*
 * Exercises the Windows hotkey service against the live system: the text that describes a hotkey,
 * refusal of a combination already held, and delivery of press and release events. Keys are
 * injected with SendInput, and the test thread pumps its messages so the service's window receives
 * the press. The handler records each event under a mutex, together with the thread it ran on,
 * because the release arrives from another thread.
 */
#include "platform/windows/hotkey_windows.h"

#include <mutex>
#include <vector>

#include <windows.h>
#include <gtest/gtest.h>

#include "peer.h"

namespace qelvory::win {
namespace {

// One handler call: the shortcut, the event, and the id of the thread that ran it.
struct Seen {
    Shortcut shortcut;
    HotkeyEvent event;
    DWORD thread = 0;
};

// SendInput injects into the system input stream, so the keys reach whichever registration holds
// the combination rather than a particular window.
void send_key(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &in, sizeof in);
}

TEST(HotkeyWindows, DescriptionNamesTheShortcutItsValuesAndId) {
    EXPECT_EQ(describe_hotkey({.ctrl = true, .shift = true, .key = HotkeyKey::S}, 1),
              "Ctrl+Shift+S (modifiers 0x4006, key 0x53, id 1)");
    EXPECT_EQ(describe_hotkey({.ctrl = true, .alt = true, .key = HotkeyKey::Backquote}, 7),
              "Ctrl+Alt+Backquote (modifiers 0x4003, key 0xC0, id 7)");
    EXPECT_EQ(describe_hotkey({.key = HotkeyKey::PrintScreen}, 2), "PrintScreen (modifiers 0x4000, key 0x2C, id 2)");
}

TEST(HotkeyWindows, ATakenCombinationFailsWithError1409sText) {
    const Shortcut combo{.ctrl = true, .alt = true, .key = HotkeyKey::Backquote};
    WindowsHotkeyService first;
    // The service owns a window, which RegisterHotKey needs in order to deliver WM_HOTKEY.
    ASSERT_NE(first.window(), nullptr);
    ASSERT_TRUE(first.register_shortcut(combo));

    // The system refuses the same combination for any other window.
    HWND other = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Cleared first, so that 1409 (ERROR_HOTKEY_ALREADY_REGISTERED) is known to come from this
    // call.
    SetLastError(0);
    EXPECT_FALSE(RegisterHotKey(other, 1, 0x4003, 0xC0));
    EXPECT_EQ(GetLastError(), 1409u);
    DestroyWindow(other);

    WindowsHotkeyService second;
    auto taken = second.register_shortcut(combo);
    ASSERT_FALSE(taken);
    // The error names the refusal and then gives describe_hotkey's text for the combination, with
    // id 1 as the second service's first registration.
    EXPECT_EQ(taken.error(), "HotKey already registered: Ctrl+Alt+Backquote (modifiers 0x4003, key 0xC0, id 1)");

    // Once the holder lets go, the combination is free again; registering twice in a row works too.
    ASSERT_TRUE(first.unregister_all());
    // Once first has let go, second can take the combination, and unregister_all leaves the
    // service able to register again.
    ASSERT_TRUE(second.register_shortcut(combo));
    ASSERT_TRUE(second.unregister_all());
    ASSERT_TRUE(second.register_shortcut(combo));
}

TEST(HotkeyWindows, PressArrivesOnTheLoopsThreadAndReleaseFromThePoller) {
    WindowsHotkeyService service;
    std::mutex m;
    std::vector<Seen> seen;
    service.set_handler([&](const Shortcut& s, const HotkeyEvent& e) {
        std::lock_guard lock(m);
        seen.push_back({s, e, GetCurrentThreadId()});
    });
    const Shortcut combo{.ctrl = true, .shift = true, .key = HotkeyKey::A};
    ASSERT_TRUE(service.register_shortcut(combo));

    send_key(VK_CONTROL, false);
    send_key(VK_SHIFT, false);
    send_key('A', false);
    // Up to 100 rounds of 20 ms each, about two seconds, for the press to arrive.
    for (int i = 0; i < 100; ++i) {
        test::pump_messages(20);
        std::lock_guard lock(m);
        if (!seen.empty()) break;
    }
    {
        std::lock_guard lock(m);
        ASSERT_EQ(seen.size(), 1u) << "one press while the keys are held";
        EXPECT_EQ(seen[0].shortcut, combo);
        EXPECT_EQ(seen[0].event.state, HotkeyState::Pressed);
        // The press comes through the message loop, so the handler runs on this test thread while
        // it pumps.
        EXPECT_EQ(seen[0].thread, GetCurrentThreadId());
    }
    // The keys stay held for 300 ms; no further event may arrive, neither a repeated press nor a
    // release while A is down.
    test::pump_messages(300);
    {
        std::lock_guard lock(m);
        EXPECT_EQ(seen.size(), 1u) << "no release while the key is down";
    }
    send_key('A', true);
    send_key(VK_SHIFT, true);
    send_key(VK_CONTROL, true);
    for (int i = 0; i < 100; ++i) {
        test::pump_messages(20);
        std::lock_guard lock(m);
        if (seen.size() > 1) break;
    }
    std::lock_guard lock(m);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].event.state, HotkeyState::Released);
    EXPECT_EQ(seen[1].event.id, seen[0].event.id);
    // The release is seen by a separate poller, so its handler call runs on another thread, and it
    // carries the same id as the press.
    EXPECT_NE(seen[1].thread, GetCurrentThreadId());
}

}  // namespace
}  // namespace qelvory::win

// Global hotkeys as key grabs, against private X servers driven by xdotool and XTest.
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/x11_hotkey.h"
#include "platform/linux/x11_fixture.h"
#include "platform/linux/x11_handles.h"

namespace qelvory {
namespace {

using namespace x11_testing;

TEST(DescribeShortcut, NamesModifiersInFixedOrder) {
    EXPECT_EQ(describe_shortcut({.ctrl = true, .shift = true, .key = HotkeyKey::S}), "Ctrl+Shift+S");
    EXPECT_EQ(describe_shortcut({.ctrl = true, .shift = true, .alt = true, .key = HotkeyKey::A}), "Ctrl+Alt+Shift+A");
    EXPECT_EQ(describe_shortcut({.ctrl = true, .alt = true, .key = HotkeyKey::Backquote}), "Ctrl+Alt+Backquote");
    EXPECT_EQ(describe_shortcut({.key = HotkeyKey::PrintScreen}), "PrintScreen");
}

const Shortcut CTRL_SHIFT_S{.ctrl = true, .shift = true, .key = HotkeyKey::S};

// Grabs as another client would; true when the server granted it (S unless another key is named).
bool grab_elsewhere(Display* other, unsigned mods, KeyCode key = 0) {
    XSync(other, False);
    XErrorTrap trap(other);
    XGrabKey(other, key ? key : XKeysymToKeycode(other, XK_s), mods, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    return trap.finish() != BadAccess;
}

TEST_F(X11Test, HotkeyPressArrivesOnceAndReleaseAfter) {
    if (!on_path("xdotool")) GTEST_SKIP() << "xdotool not installed";
    auto server = xvfb("320x200x24");
    ASSERT_TRUE(server);
    GdkDisplay* display = open_gdk(*server);
    ASSERT_TRUE(display);
    {
        X11HotkeyService hotkeys(display);
        std::vector<std::pair<Shortcut, HotkeyEvent>> seen;
        hotkeys.set_handler([&](const Shortcut& s, const HotkeyEvent& e) { seen.emplace_back(s, e); });
        ASSERT_TRUE(hotkeys.register_shortcut(CTRL_SHIFT_S));

        ASSERT_TRUE(server->run({"xdotool", "keydown", "ctrl+shift+s"}));
        ASSERT_TRUE(pump_until([&] { return seen.size() >= 1; }));
        // Held past the repeat delay, the server auto-repeats the key: still one press.
        pump_for(1000);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].first, CTRL_SHIFT_S);
        EXPECT_EQ(seen[0].second.state, HotkeyState::Pressed);

        // Let Ctrl go first: the release of S still ends the press.
        ASSERT_TRUE(server->run({"xdotool", "keyup", "ctrl"}));
        ASSERT_TRUE(server->run({"xdotool", "keyup", "s"}));
        ASSERT_TRUE(pump_until([&] { return seen.size() >= 2; }));
        EXPECT_EQ(seen[1].second.state, HotkeyState::Released);
        EXPECT_EQ(seen[1].second.id, seen[0].second.id);
        ASSERT_TRUE(server->run({"xdotool", "keyup", "shift"}));

        // With Caps Lock on, the combination still fires.
        ASSERT_TRUE(server->run({"xdotool", "key", "Caps_Lock"}));
        ASSERT_TRUE(server->run({"xdotool", "key", "ctrl+shift+s"}));
        ASSERT_TRUE(pump_until([&] { return seen.size() >= 4; }));
        EXPECT_EQ(seen[2].second.state, HotkeyState::Pressed);
        EXPECT_EQ(seen[3].second.state, HotkeyState::Released);

        // Gone after unregister_all: another client can take it, and presses no longer arrive.
        ASSERT_TRUE(hotkeys.unregister_all());
        Display* other = open_x(*server);
        ASSERT_TRUE(other);
        EXPECT_TRUE(grab_elsewhere(other, ControlMask | ShiftMask));
        XUngrabKey(other, XKeysymToKeycode(other, XK_s), ControlMask | ShiftMask, DefaultRootWindow(other));
        XSync(other, False);
        ASSERT_TRUE(server->run({"xdotool", "key", "ctrl+shift+s"}));
        pump_for(150);
        EXPECT_EQ(seen.size(), 4u);
    }
}

TEST_F(X11Test, HotkeyHeldByAnotherClientFailsAndLeavesNothingGrabbed) {
    auto server = xvfb("320x200x24");
    ASSERT_TRUE(server);
    GdkDisplay* display = open_gdk(*server);
    ASSERT_TRUE(display);
    Display* other = open_x(*server);
    ASSERT_TRUE(other);
    // The other client holds only the plain combination, so ours is refused part-way through.
    ASSERT_TRUE(grab_elsewhere(other, ControlMask | ShiftMask));
    {
        X11HotkeyService hotkeys(display);
        auto result = hotkeys.register_shortcut(CTRL_SHIFT_S);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "HotKey already registered: Ctrl+Shift+S");
        // The Caps Lock variant, granted before the refusal, was given back.
        Display* third = open_x(*server);
        ASSERT_TRUE(third);
        EXPECT_TRUE(grab_elsewhere(third, ControlMask | ShiftMask | LockMask));

        // Another combination is still free for us.
        EXPECT_TRUE(hotkeys.register_shortcut({.ctrl = true, .shift = true, .key = HotkeyKey::A}));
    }
}

TEST_F(X11Test, BackquoteHotkeyIsTheKeyLeftOfOneOnLayoutsWithoutGrave) {
    if (!on_path("setxkbmap")) GTEST_SKIP() << "setxkbmap not installed";
    // -noreset: the layout must outlive setxkbmap, the server's only client at that moment.
    auto server = xvfb("320x200x24", {"-noreset"});
    ASSERT_TRUE(server);
    // German: the key left of 1 carries a dead circumflex, and no key has a plain grave.
    ASSERT_TRUE(server->run({"setxkbmap", "de"}));
    GdkDisplay* display = open_gdk(*server);
    ASSERT_TRUE(display);
    Display* x = gdk_x11_display_get_xdisplay(display);
    ASSERT_EQ(XKeysymToKeycode(x, XK_grave), 0);
    const KeyCode left_of_one = XKeysymToKeycode(x, XK_dead_circumflex);
    ASSERT_NE(left_of_one, 0);

    X11HotkeyService hotkeys(display);
    std::vector<HotkeyEvent> seen;
    hotkeys.set_handler([&](const Shortcut&, const HotkeyEvent& e) { seen.push_back(e); });
    const Shortcut backquote{.ctrl = true, .alt = true, .key = HotkeyKey::Backquote};
    auto registered = hotkeys.register_shortcut(backquote);
    ASSERT_TRUE(registered) << registered.error();

    // The grab sits on that key: another client cannot take the same combination.
    Display* other = open_x(*server);
    ASSERT_TRUE(other);
    EXPECT_FALSE(grab_elsewhere(other, ControlMask | Mod1Mask, left_of_one));

    // Pressed by key code: xdotool would pick another key that has the symbol on a higher level.
    std::string press = "import ctypes, ctypes.util\n"
                        "x = ctypes.CDLL(ctypes.util.find_library('X11'))\n"
                        "t = ctypes.CDLL(ctypes.util.find_library('Xtst'))\n"
                        "x.XOpenDisplay.restype = ctypes.c_void_p\n"
                        "x.XOpenDisplay.argtypes = [ctypes.c_char_p]\n"
                        "x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]\n"
                        "t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]\n"
                        "d = x.XOpenDisplay(None)\n"
                        "for code, down in [(C, 1), (A, 1), (K, 1), (K, 0), (A, 0), (C, 0)]:\n"
                        "    t.XTestFakeKeyEvent(d, code, down, 0)\n"
                        "x.XSync(d, 0)\n";
    for (auto [name, code] : {std::pair{"C", XKeysymToKeycode(x, XK_Control_L)}, {"A", XKeysymToKeycode(x, XK_Alt_L)},
                              {"K", left_of_one}})
        for (size_t at; (at = press.find(std::string("(") + name + ",")) != std::string::npos;)
            press.replace(at + 1, 1, std::to_string(code));
    ASSERT_TRUE(server->run({"/usr/bin/python3", "-S", "-c", press}));
    ASSERT_TRUE(pump_until([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen[0].state, HotkeyState::Pressed);
    EXPECT_EQ(seen[1].state, HotkeyState::Released);
}

}  // namespace
}  // namespace qelvory

/*
 * Checks that preset ids map to shortcuts, that setting a preset swaps the single registered
 * hotkey and logs the change, and that autostart can be switched on and off and read back.
 */
#include "commands/hotkey_autostart.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace qelvory {
namespace {

// Ids match exactly, so a different case, an empty id or a trailing space all give DEFAULT_HOTKEY;
// the three flags read ctrl, shift, alt, as the ctrl-shift-s and alt-shift-s rows show.
TEST(HotkeyPresets, Table) {
    struct Row {
        const char* id;
        Shortcut want;
    } rows[] = {
        {"ctrl-shift-s", {true, true, false, HotkeyKey::S}},
        {"ctrl-shift-a", {true, true, false, HotkeyKey::A}},
        {"alt-shift-s", {false, true, true, HotkeyKey::S}},
        {"alt-ctrl-backquote", {true, false, true, HotkeyKey::Backquote}},
        {"printscreen", {false, false, false, HotkeyKey::PrintScreen}},
        {"alt-printscreen", {false, false, true, HotkeyKey::PrintScreen}},
        {"Printscreen", DEFAULT_HOTKEY},
        {"", DEFAULT_HOTKEY},
        {"ctrl-shift-s ", DEFAULT_HOTKEY},
    };
    for (const auto& r : rows) EXPECT_EQ(hotkey_for_preset(r.id), r.want) << r.id;
}

class HotkeyCommandTest : public test::AppFixture {};

// Setting the same preset twice still unregisters each time, so unregister_calls ends at 2 while
// exactly one shortcut stays registered.
TEST_F(HotkeyCommandTest, SwapsTheRegisteredShortcutAndLogs) {
    fx.hotkey.registered.push_back(DEFAULT_HOTKEY);
    for (int i = 0; i < 2; ++i) {
        testing::internal::CaptureStderr();
        ASSERT_TRUE(set_hotkey_preset(fx.ctx, "printscreen"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[qelvory] hotkey \u2192 printscreen\n");
        ASSERT_EQ(fx.hotkey.registered.size(), 1u);
        EXPECT_EQ(fx.hotkey.registered[0].key, HotkeyKey::PrintScreen);
    }
    EXPECT_EQ(fx.hotkey.unregister_calls, 2);
}

TEST_F(HotkeyCommandTest, TakenCombinationLeavesNoHotkey) {
    fx.hotkey.registered.push_back(DEFAULT_HOTKEY);
    // The old hotkey is already gone when the new one fails to register, and nothing restores it;
    // the error gives the preset id in parentheses, then the reason.
    fx.hotkey.fail_register = "HotKey already registered: Alt+Shift+S";
    auto s = set_hotkey_preset(fx.ctx, "alt-shift-s");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "hotkey register failed (alt-shift-s): HotKey already registered: Alt+Shift+S");
    EXPECT_TRUE(fx.hotkey.registered.empty());
}

TEST_F(HotkeyCommandTest, Autostart) {
    // Switching off before anything was switched on fails with the not-found OS error instead of
    // succeeding quietly.
    auto off = set_autostart(fx.ctx, false);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), "No such file or directory (os error 2)");
    ASSERT_TRUE(set_autostart(fx.ctx, true));
    EXPECT_TRUE(*is_autostart(fx.ctx));
    ASSERT_TRUE(set_autostart(fx.ctx, false));
    EXPECT_FALSE(*is_autostart(fx.ctx));
}

}  // namespace
}  // namespace qelvory

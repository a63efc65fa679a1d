/*
 * Checks that preset shortcuts become the modifier and virtual-key pair that RegisterHotKey takes,
 * both at run time and at compile time.
 */
#include "platform/windows/hotkey_codes.h"

#include <gtest/gtest.h>

namespace qelvory::win {
namespace {

struct Row {
    const char* name;
    Shortcut shortcut;
    HotkeyCode code;
};

// Modifier bits follow RegisterHotKey: Alt is 1, Ctrl 2, Shift 4, and 0x4000 is no-repeat, set on
// every row; so Ctrl+Shift gives 0x4006. Keys are virtual-key codes, for example 0x53 for S and
// 0x2C for Print Screen.
TEST(HotkeyCodes, PresetShortcutsMapToRegisterHotKeyValues) {
    const Row rows[] = {
        {"ctrl-shift-s", {.ctrl = true, .shift = true, .key = HotkeyKey::S}, {0x4006, 0x53}},
        {"ctrl-shift-a", {.ctrl = true, .shift = true, .key = HotkeyKey::A}, {0x4006, 0x41}},
        {"alt-shift-s", {.shift = true, .alt = true, .key = HotkeyKey::S}, {0x4005, 0x53}},
        {"alt-ctrl-backquote", {.ctrl = true, .alt = true, .key = HotkeyKey::Backquote}, {0x4003, 0xC0}},
        {"printscreen", {.key = HotkeyKey::PrintScreen}, {0x4000, 0x2C}},
        {"alt-printscreen", {.alt = true, .key = HotkeyKey::PrintScreen}, {0x4001, 0x2C}},
    };
    for (const Row& row : rows) {
        HotkeyCode code = hotkey_code(row.shortcut);
        EXPECT_EQ(code.modifiers, row.code.modifiers) << row.name;
        EXPECT_EQ(code.virtual_key, row.code.virtual_key) << row.name;
    }
    // The static_assert proves that hotkey_code can be evaluated in a constant expression.
    static_assert(hotkey_code({.ctrl = true, .shift = true, .key = HotkeyKey::S}) == HotkeyCode{0x4006, 0x53});
}

}  // namespace
}  // namespace qelvory::win

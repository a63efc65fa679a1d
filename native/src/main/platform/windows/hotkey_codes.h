#pragma once
// The values RegisterHotKey takes for each shortcut. Plain data: no Windows header needed.
// The names carry a WIN_ prefix because <windows.h> defines MOD_ALT and friends as macros.
#include <cstdint>

#include "platform/hotkey.h"

namespace qelvory::win {

inline constexpr uint32_t WIN_MOD_ALT = 0x0001;
inline constexpr uint32_t WIN_MOD_CONTROL = 0x0002;
inline constexpr uint32_t WIN_MOD_SHIFT = 0x0004;
// Holding the keys gives one press instead of a stream.
inline constexpr uint32_t WIN_MOD_NOREPEAT = 0x4000;

inline constexpr uint32_t WIN_VK_S = 0x53;
inline constexpr uint32_t WIN_VK_A = 0x41;
inline constexpr uint32_t WIN_VK_OEM_3 = 0xC0;    // the key left of 1 on a US layout
inline constexpr uint32_t WIN_VK_SNAPSHOT = 0x2C;  // PrintScreen

struct HotkeyCode {
    uint32_t modifiers = 0;
    uint32_t virtual_key = 0;
    bool operator==(const HotkeyCode&) const = default;
};

constexpr uint32_t virtual_key_of(HotkeyKey key) {
    switch (key) {
        case HotkeyKey::S: return WIN_VK_S;
        case HotkeyKey::A: return WIN_VK_A;
        case HotkeyKey::Backquote: return WIN_VK_OEM_3;
        case HotkeyKey::PrintScreen: return WIN_VK_SNAPSHOT;
    }
    return 0;
}

constexpr HotkeyCode hotkey_code(const Shortcut& s) {
    uint32_t mods = WIN_MOD_NOREPEAT;
    if (s.alt) mods |= WIN_MOD_ALT;
    if (s.ctrl) mods |= WIN_MOD_CONTROL;
    if (s.shift) mods |= WIN_MOD_SHIFT;
    return {mods, virtual_key_of(s.key)};
}

}  // namespace qelvory::win

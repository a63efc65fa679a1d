#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"

namespace qelvory {

enum class HotkeyKey { S, A, Backquote, PrintScreen };

struct Shortcut {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    HotkeyKey key = HotkeyKey::S;
    bool operator==(const Shortcut&) const = default;
};

// A shortcut as the hotkey services' texts name it: "Ctrl+Alt+Shift+" in that order, then the key.
inline std::string describe_shortcut(const Shortcut& s) {
    std::string out;
    if (s.ctrl) out += "Ctrl+";
    if (s.alt) out += "Alt+";
    if (s.shift) out += "Shift+";
    switch (s.key) {
        case HotkeyKey::S: return out + "S";
        case HotkeyKey::A: return out + "A";
        case HotkeyKey::Backquote: return out + "Backquote";
        case HotkeyKey::PrintScreen: return out + "PrintScreen";
    }
    return out + "?";
}

enum class HotkeyState { Pressed, Released };

struct HotkeyEvent {
    uint32_t id = 0;
    HotkeyState state = HotkeyState::Pressed;
};

class HotkeyService {
public:
    virtual ~HotkeyService() = default;
    // Presses arrive on the main thread; releases may arrive from elsewhere.
    virtual void set_handler(std::function<void(const Shortcut&, const HotkeyEvent&)> handler) = 0;
    // A combination held by another client fails with "HotKey already registered: ...".
    virtual Status register_shortcut(const Shortcut& shortcut) = 0;
    virtual Status unregister_all() = 0;
};

}  // namespace qelvory

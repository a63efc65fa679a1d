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

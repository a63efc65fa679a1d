#pragma once
#include <string_view>

#include "commands/app_context.h"

namespace qelvory {

inline constexpr Shortcut DEFAULT_HOTKEY{.ctrl = true, .shift = true, .alt = false, .key = HotkeyKey::S};

// The preset's shortcut; any id outside the table (exact match) gives DEFAULT_HOTKEY.
Shortcut hotkey_for_preset(std::string_view preset);

Status set_hotkey_preset(AppContext& app, const std::string& preset);
Status set_autostart(AppContext& app, bool enable);
Result<bool> is_autostart(AppContext& app);

}  // namespace qelvory

#pragma once
#include "commands/app_context.h"

namespace qelvory {

inline constexpr const char* TRAY_TOOLTIP = "Qelvory \u2014 Ctrl+Shift+S to snap";

// Runs once when the windows exist: history, default hotkey, tray, first-run rule.
Status setup_app(AppContext& app, Shortcut default_hotkey);

}  // namespace qelvory

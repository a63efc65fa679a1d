/*
 * Maps preset ids to keyboard shortcuts and applies them through the app's hotkey service, and
 * passes autostart requests straight to the autostart service.
 */
#include "commands/hotkey_autostart.h"

#include <array>
#include <fmt/format.h>

#include "core/log.h"

namespace qelvory {
namespace {

struct PresetRow {
    std::string_view id;
    Shortcut shortcut;
};

// "ctrl-shift-s" is not listed: it reaches the default like every unknown id.
constexpr std::array<PresetRow, 5> PRESETS{{
    {"ctrl-shift-a", {.ctrl = true, .shift = true, .alt = false, .key = HotkeyKey::A}},
    {"alt-shift-s", {.ctrl = false, .shift = true, .alt = true, .key = HotkeyKey::S}},
    {"alt-ctrl-backquote", {.ctrl = true, .shift = false, .alt = true, .key = HotkeyKey::Backquote}},
    {"printscreen", {.ctrl = false, .shift = false, .alt = false, .key = HotkeyKey::PrintScreen}},
    {"alt-printscreen", {.ctrl = false, .shift = false, .alt = true, .key = HotkeyKey::PrintScreen}},
}};

}  // namespace

Shortcut hotkey_for_preset(std::string_view preset) {
    // An exact, case-sensitive match over the five rows; any other id gives DEFAULT_HOTKEY.
    for (const auto& row : PRESETS)
        if (row.id == preset) return row.shortcut;
    return DEFAULT_HOTKEY;
}

Status set_hotkey_preset(AppContext& app, const std::string& preset) {
    const Shortcut shortcut = hotkey_for_preset(preset);
    (void)app.hotkey.unregister_all();
    if (auto registered = app.hotkey.register_shortcut(shortcut); !registered)
        return fail(fmt::format("hotkey register failed ({}): {}", preset, registered.error()));
    log_line(fmt::format("hotkey \u2192 {}", preset));
    return {};
}

Status set_autostart(AppContext& app, bool enable) {
    return enable ? app.autostart.enable() : app.autostart.disable();
}

Result<bool> is_autostart(AppContext& app) { return app.autostart.is_enabled(); }

}  // namespace qelvory

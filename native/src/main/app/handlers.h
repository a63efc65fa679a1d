#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_context.h"

namespace qelvory {

// The tray menu's entries, by id.
inline constexpr std::string_view TRAY_SHOW = "show";
inline constexpr std::string_view TRAY_SNAP = "snap";
inline constexpr std::string_view TRAY_FOLDER = "folder";
inline constexpr std::string_view TRAY_QUIT = "quit";

void on_main_window_event(AppContext& app, std::string_view label, WindowEvent& event);
void on_hotkey(AppContext& app, const Shortcut& shortcut, const HotkeyEvent& event);
void tray_menu_handler(AppContext& app, const std::string& item_id);
void tray_icon_handler(AppContext& app, const TrayIconEvent& event);
// handled: called once the main window has come forward (the later copy waits for it).
void on_second_instance(AppContext& app, const std::vector<std::string>& args, const std::string& cwd,
                        std::function<void()> handled = {});

}  // namespace qelvory

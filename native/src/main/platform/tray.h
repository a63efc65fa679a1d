/*
 * Plain data that describes a notification-area icon: a TraySpec gathers the image, tooltip, menu
 * entries and two callbacks, and a platform Tray turns it into a live icon with one build call.
 */
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "media/image.h"

namespace qelvory {

struct TrayMenuItem {
    std::string id;
    std::string text;
};

enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Down, Up };
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
    TrayEventKind kind = TrayEventKind::Click;
    TrayButton button = TrayButton::Left;
    TrayButtonState state = TrayButtonState::Up;
};

struct TraySpec {
    std::string id;
    RgbaImage icon;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    // Receives the id of the chosen TrayMenuItem, not its text.
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;
};

class Tray {
public:
    virtual ~Tray() = default;
    // Builds the icon and keeps it until the process ends. Right click opens the menu.
    virtual Status build(TraySpec spec) = 0;
};

}  // namespace qelvory

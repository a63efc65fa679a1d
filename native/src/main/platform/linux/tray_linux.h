#pragma once
// The tray icon: an XEmbed status icon with a GTK menu.
#include "platform/tray.h"

struct _GtkStatusIcon;
struct _GtkWidget;

namespace qelvory {

class LinuxTray : public Tray {
public:
    LinuxTray() = default;
    ~LinuxTray() override;
    LinuxTray(const LinuxTray&) = delete;
    LinuxTray& operator=(const LinuxTray&) = delete;

    // GTK must be initialised first; the icon goes on GDK's default display. Left button presses and releases reach spec.on_icon;
    // a right button release opens the menu. The icon shows once a tray host embeds it, also
    // when the host starts later. A second build replaces the first.
    Status build(TraySpec spec) override;

    // The underlying status icon, for tests that look at its place on the screen.
    _GtkStatusIcon* status_icon() const { return icon_; }
    _GtkWidget* menu() const { return menu_; }

    // Called from the GTK signal handlers.
    void icon_event(const TrayIconEvent& event);
    void menu_chosen(const std::string& id);
    void popup_menu(void* gdk_event);

private:
    void destroy();

    TraySpec spec_;
    _GtkStatusIcon* icon_ = nullptr;
    _GtkWidget* menu_ = nullptr;
};

}  // namespace qelvory

#pragma once
// The tray icon with a GTK menu: a StatusNotifierItem where the session has a watcher for one
// (and the build has libayatana-appindicator), else an XEmbed status icon.
#include "platform/tray.h"

struct _AppIndicator;
struct _GtkStatusIcon;
struct _GtkWidget;

namespace qelvory {

class LinuxTray : public Tray {
public:
    LinuxTray() = default;
    ~LinuxTray() override;
    LinuxTray(const LinuxTray&) = delete;
    LinuxTray& operator=(const LinuxTray&) = delete;

    // GTK must be initialised first; the icon goes on GDK's default display. On the XEmbed icon
    // left button presses and releases reach spec.on_icon and a right button release opens the
    // menu; it shows once a tray host embeds it, also when the host starts later. A
    // StatusNotifierItem reports no clicks: its host opens the menu itself, so "Show" is the way
    // to the main window there. A second build replaces the first.
    Status build(TraySpec spec) override;

    bool uses_status_notifier() const { return indicator_ != nullptr; }
    // The XEmbed status icon (null on the StatusNotifierItem path), for tests.
    _GtkStatusIcon* status_icon() const { return icon_; }
    _GtkWidget* menu() const { return menu_; }

    // Called from the GTK signal handlers.
    void icon_event(const TrayIconEvent& event);
    void menu_chosen(const std::string& id);
    void popup_menu(void* gdk_event);

private:
    void destroy();
    _GtkWidget* build_menu();
    bool build_status_notifier(void* pixbuf);

    TraySpec spec_;
    _GtkStatusIcon* icon_ = nullptr;
    _AppIndicator* indicator_ = nullptr;
    _GtkWidget* menu_ = nullptr;
};

}  // namespace qelvory

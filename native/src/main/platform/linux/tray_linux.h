#pragma once
// The tray icon with a GTK menu: a StatusNotifierItem where the session's watcher says a host
// shows items, else an XEmbed status icon.
#include <memory>

#include "platform/tray.h"

struct _GtkStatusIcon;
struct _GtkWidget;

namespace qelvory {

class StatusNotifierItem;

class LinuxTray : public Tray {
public:
    LinuxTray();
    ~LinuxTray() override;
    LinuxTray(const LinuxTray&) = delete;
    LinuxTray& operator=(const LinuxTray&) = delete;

    // GTK must be initialised first; the icon goes on GDK's default display. On the XEmbed icon
    // left button presses and releases reach spec.on_icon and a right button release opens the
    // menu; it shows once a tray host embeds it, also when the host starts later. On the
    // StatusNotifierItem, Activate is a left click, the host shows the dbusmenu menu (or asks us
    // through ContextMenu), and a watcher that refuses the item gets the XEmbed icon in its
    // place. A second build replaces the first.
    Status build(TraySpec spec) override;

    bool uses_status_notifier() const { return item_ != nullptr; }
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
    bool build_status_notifier();
    void build_status_icon();

    TraySpec spec_;
    _GtkStatusIcon* icon_ = nullptr;
    std::unique_ptr<StatusNotifierItem> item_;
    _GtkWidget* menu_ = nullptr;
};

}  // namespace qelvory

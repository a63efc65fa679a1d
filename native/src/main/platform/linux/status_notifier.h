#pragma once
// The tray icon as a StatusNotifierItem with a com.canonical.dbusmenu menu, served over GDBus on
// the session bus. Written here because the library that serves one (libayatana-appindicator)
// has no Activate and no tool tip: a left click could never reach us.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/tray.h"

struct _GDBusConnection;

namespace qelvory {

inline constexpr const char* STATUS_NOTIFIER_ITEM_PATH = "/StatusNotifierItem";
inline constexpr const char* STATUS_NOTIFIER_MENU_PATH = "/MenuBar";
inline constexpr const char* STATUS_NOTIFIER_WATCHER_NAME = "org.kde.StatusNotifierWatcher";

struct StatusNotifierCallbacks {
    std::function<void(const TrayIconEvent&)> on_icon;         // Activate is a left click
    std::function<void(const std::string& item_id)> on_menu;   // a menu entry was clicked
    std::function<void()> on_context_menu;                     // the host asks us to show the menu
    std::function<void(const std::string& why)> on_lost;       // the watcher refused the item
};

// The session bus when one is known (an address, or the bus socket in the runtime folder);
// null otherwise, so that GLib never starts a bus of its own that would outlive us. Owned.
_GDBusConnection* session_bus_if_known();

// True when a watcher is on the bus and says that a host (a panel that shows items) is there.
bool status_notifier_host_registered(_GDBusConnection* bus);

class StatusNotifierItem {
public:
    // Exports the item and its menu and registers it with the watcher, now and whenever a
    // watcher appears again. Callbacks run on the main loop, after the bus call is answered.
    static Result<std::unique_ptr<StatusNotifierItem>> create(_GDBusConnection* bus, const TraySpec& spec,
                                                              StatusNotifierCallbacks callbacks);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // The well-known bus name the item is served under.
    const std::string& bus_name() const;

    struct Impl;

private:
    explicit StatusNotifierItem(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qelvory

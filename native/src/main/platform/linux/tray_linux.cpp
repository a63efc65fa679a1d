/*
 * Builds the tray from a TraySpec. build checks for a display and a usable icon image, tears down
 * any earlier tray, makes the GTK menu, then tries a StatusNotifierItem and falls back to a
 * GtkStatusIcon. On both paths, clicks go to icon_event, menu picks to menu_chosen and menu
 * requests to popup_menu, and each of these reads its handler from spec_. Both paths share the one
 * menu, which stays in place when a refused item is swapped for the icon.
 */
#include "platform/linux/tray_linux.h"

#include <string>
#include <utility>

#include <gtk/gtk.h>

#include "core/log.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/pixbuf.h"
#include "platform/linux/status_notifier.h"

// GtkStatusIcon is deprecated in GTK 3, yet it is the XEmbed tray icon that trays still host.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace qelvory {

namespace {

// The key under which each GtkMenuItem carries its own copy of its entry id; g_free releases the
// copy along with the item.
constexpr const char* ITEM_ID_KEY = "qelvory-item-id";

// Only GDK buttons 1, 2 and 3 map to a TrayButton. Any other button, such as 8, returns false and
// leaves `out` unset, so the handlers ignore that event.
bool button_of(guint number, TrayButton& out) {
    switch (number) {
        case GDK_BUTTON_PRIMARY: out = TrayButton::Left; return true;
        case GDK_BUTTON_MIDDLE: out = TrayButton::Middle; return true;
        case GDK_BUTTON_SECONDARY: out = TrayButton::Right; return true;
        default: return false;
    }
}

// A triple click's GDK_3BUTTON_PRESS matches neither branch and is not reported. Returning FALSE
// lets GTK carry on with its own handling.
gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    TrayButton button;
    if (!button_of(event->button, button)) return FALSE;
    // GDK sends press, press, double-press for a double click: the third is the double click.
    if (event->type == GDK_2BUTTON_PRESS)
        static_cast<LinuxTray*>(self)->icon_event({TrayEventKind::DoubleClick, button, TrayButtonState::Down});
    else if (event->type == GDK_BUTTON_PRESS)
        static_cast<LinuxTray*>(self)->icon_event({TrayEventKind::Click, button, TrayButtonState::Down});
    return FALSE;
}

// Any of the three buttons reports an Up click. A right release also opens the menu, and the event
// is passed on so that GTK can place the menu with it.
gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    TrayButton button;
    if (!button_of(event->button, button)) return FALSE;
    auto* tray = static_cast<LinuxTray*>(self);
    tray->icon_event({TrayEventKind::Click, button, TrayButtonState::Up});
    if (button == TrayButton::Right) tray->popup_menu(event);
    return FALSE;
}

// Reads the id that build_menu attached to the item; an item without one is ignored.
void on_item(GtkMenuItem* item, gpointer self) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ITEM_ID_KEY));
    if (id) static_cast<LinuxTray*>(self)->menu_chosen(id);
}

// Larger than any tray draws; a bigger image is a mistake, not an icon.
constexpr uint32_t MAX_ICON_SIDE = 4096;

// A null result means the image cannot be used. For example, a 5000×10 image is rejected without
// ever reaching pixbuf_of.
GObjectPtr<GdkPixbuf> icon_pixbuf(const RgbaImage& image) {
    if (image.width > MAX_ICON_SIDE || image.height > MAX_ICON_SIDE) return nullptr;
    return pixbuf_of(image);
}

}  // namespace

LinuxTray::LinuxTray() = default;
LinuxTray::~LinuxTray() { destroy(); }

// Handlers keyed by `this` are disconnected first, so that no later signal reaches a tray that is
// being torn down. The item is reset before the menu goes, so no live item is left whose callbacks
// open menu_.
void LinuxTray::destroy() {
    if (icon_) {
        g_signal_handlers_disconnect_by_data(icon_, this);
        gtk_status_icon_set_visible(icon_, FALSE);
        g_object_unref(icon_);
        icon_ = nullptr;
    }
    item_.reset();
    if (menu_) {
        // gtk_widget_destroy tears the menu down, and the unref then drops the reference that
        // build_menu took with g_object_ref_sink.
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
        menu_ = nullptr;
    }
}

// Makes one item per spec entry, in order, and each activation reaches menu_chosen through
// on_item. g_object_ref_sink turns the floating reference into one this tray owns, and destroy
// releases it.
GtkWidget* LinuxTray::build_menu() {
    GtkWidget* menu = gtk_menu_new();
    for (const TrayMenuItem& entry : spec_.menu) {
        // A plain label: no mnemonic, no accelerator.
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
        g_object_set_data_full(G_OBJECT(item), ITEM_ID_KEY, g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_item), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    return GTK_WIDGET(g_object_ref_sink(menu));
}

// Returns false when there is no known bus, when no host shows items, or when create fails; in
// every one of these cases build uses the XEmbed icon instead.
bool LinuxTray::build_status_notifier() {
    const GObjectPtr<GDBusConnection> bus(session_bus_if_known());
    if (!bus) return false;
    // A watcher without a host would take the item and show it nowhere.
    if (!status_notifier_host_registered(bus.get())) return false;
    StatusNotifierCallbacks callbacks;
    callbacks.on_icon = [this](const TrayIconEvent& e) { icon_event(e); };
    callbacks.on_menu = [this](const std::string& id) { menu_chosen(id); };
    callbacks.on_context_menu = [this] { popup_menu(nullptr); };
    // The swap to the XEmbed icon happens while running. menu_ stays as it was and serves the new
    // icon's right click.
    callbacks.on_lost = [this](const std::string& why) {
        log_line("status notifier item refused (" + why + "); using the XEmbed tray icon");
        item_.reset();
        build_status_icon();
    };
    auto item = StatusNotifierItem::create(bus.get(), spec_, std::move(callbacks));
    if (!item) {
        log_line("status notifier item failed (" + item.error() + "); using the XEmbed tray icon");
        return false;
    }
    item_ = std::move(*item);
    return true;
}

// Does nothing when an icon already exists or the image is unusable. The tool tip text also serves
// as the icon's title.
void LinuxTray::build_status_icon() {
    if (icon_) return;
    const GObjectPtr<GdkPixbuf> pixbuf = icon_pixbuf(spec_.icon);
    if (!pixbuf) return;
    icon_ = gtk_status_icon_new_from_pixbuf(pixbuf.get());
    gtk_status_icon_set_tooltip_text(icon_, spec_.tooltip.c_str());
    gtk_status_icon_set_title(icon_, spec_.tooltip.c_str());
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_release), this);
    gtk_status_icon_set_visible(icon_, TRUE);
}

// Both checks run before destroy, so a second build that fails leaves the first tray working. spec
// is taken by value and moved into spec_, which the handlers read later.
Status LinuxTray::build(TraySpec spec) {
    if (!gdk_display_get_default()) return fail("no display for the tray icon");
    if (!icon_pixbuf(spec.icon)) return fail("tray icon image is empty or malformed");
    destroy();
    spec_ = std::move(spec);
    menu_ = build_menu();
    if (!build_status_notifier()) build_status_icon();
    return {};
}

void LinuxTray::icon_event(const TrayIconEvent& event) {
    // A copy: the handler may rebuild the tray and with it spec_.
    auto handler = spec_.on_icon;
    if (handler) handler(event);
}

// Copies the handler for the same reason as icon_event.
void LinuxTray::menu_chosen(const std::string& id) {
    auto handler = spec_.on_menu;
    if (handler) handler(id);
}

// Does nothing before build has made a menu or after destroy has removed it.
void LinuxTray::popup_menu(void* gdk_event) {
    if (!menu_) return;
    // Without an event (a host's ContextMenu call) GTK places the menu at the pointer.
    gtk_menu_popup_at_pointer(GTK_MENU(menu_), static_cast<GdkEvent*>(gdk_event));
}

}  // namespace qelvory

// Closes the deprecation silence that was opened before the namespace, so that it covers only this
// file's GtkStatusIcon calls.
G_GNUC_END_IGNORE_DEPRECATIONS

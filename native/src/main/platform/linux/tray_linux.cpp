#include "platform/linux/tray_linux.h"

#include <string>
#include <utility>

#include <gtk/gtk.h>
#ifdef QELVORY_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

// GtkStatusIcon is deprecated in GTK 3, yet it is the XEmbed tray icon that trays still host.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace qelvory {

namespace {

constexpr const char* ITEM_ID_KEY = "qelvory-item-id";

bool button_of(guint number, TrayButton& out) {
    switch (number) {
        case GDK_BUTTON_PRIMARY: out = TrayButton::Left; return true;
        case GDK_BUTTON_MIDDLE: out = TrayButton::Middle; return true;
        case GDK_BUTTON_SECONDARY: out = TrayButton::Right; return true;
        default: return false;
    }
}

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

gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    TrayButton button;
    if (!button_of(event->button, button)) return FALSE;
    auto* tray = static_cast<LinuxTray*>(self);
    tray->icon_event({TrayEventKind::Click, button, TrayButtonState::Up});
    if (button == TrayButton::Right) tray->popup_menu(event);
    return FALSE;
}

void on_item(GtkMenuItem* item, gpointer self) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ITEM_ID_KEY));
    if (id) static_cast<LinuxTray*>(self)->menu_chosen(id);
}

GdkPixbuf* pixbuf_of(const RgbaImage& image) {
    const size_t bytes = static_cast<size_t>(image.width) * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.pixels.size() != bytes || image.width > 4096 ||
        image.height > 4096)
        return nullptr;
    GBytes* pixels = g_bytes_new(image.pixels.data(), bytes);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                  static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(pixels);
    return pixbuf;
}

#ifdef QELVORY_HAVE_APPINDICATOR
// Hosts of StatusNotifierItems register this name; without it only XEmbed trays can show us.
bool status_notifier_watcher_present() {
    // Without a known bus GLib would start one through dbus-launch, left running after we end.
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    const bool bus_known = g_getenv("DBUS_SESSION_BUS_ADDRESS") || g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
    if (!bus_known) return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
        nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

// The id goes into a file name: keep it to letters, digits, '-' and '_'.
std::string safe_name(const std::string& id) {
    std::string out = "qelvory-tray-";
    for (char c : id) out += g_ascii_isalnum(c) || c == '-' || c == '_' ? c : '_';
    return out;
}
#endif

}  // namespace

LinuxTray::~LinuxTray() { destroy(); }

void LinuxTray::destroy() {
    if (icon_) {
        g_signal_handlers_disconnect_by_data(icon_, this);
        gtk_status_icon_set_visible(icon_, FALSE);
        g_object_unref(icon_);
        icon_ = nullptr;
    }
    if (indicator_) {
        g_object_unref(indicator_);
        indicator_ = nullptr;
    }
    if (menu_) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
        menu_ = nullptr;
    }
}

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

bool LinuxTray::build_status_notifier(void* pixbuf_ptr) {
#ifdef QELVORY_HAVE_APPINDICATOR
    if (!status_notifier_watcher_present()) return false;
    // An item names its icon, so the icon goes into a private folder given as the theme path.
    gchar* dir = g_build_filename(g_get_user_runtime_dir(), "qelvory-tray", nullptr);
    const std::string name = safe_name(spec_.id);
    gchar* file = g_build_filename(dir, (name + ".png").c_str(), nullptr);
    bool written = g_mkdir_with_parents(dir, 0700) == 0 &&
                   gdk_pixbuf_save(static_cast<GdkPixbuf*>(pixbuf_ptr), file, "png", nullptr, nullptr);
    if (written) {
        AppIndicator* indicator =
            app_indicator_new_with_path(name.c_str(), name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir);
        app_indicator_set_title(indicator, spec_.tooltip.c_str());
        app_indicator_set_menu(indicator, GTK_MENU(menu_));
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
        indicator_ = indicator;
    }
    g_free(file);
    g_free(dir);
    return written;
#else
    (void)pixbuf_ptr;
    return false;
#endif
}

Status LinuxTray::build(TraySpec spec) {
    if (!gdk_display_get_default()) return fail("no display for the tray icon");
    GdkPixbuf* pixbuf = pixbuf_of(spec.icon);
    if (!pixbuf) return fail("tray icon image is empty or malformed");
    destroy();
    spec_ = std::move(spec);
    menu_ = build_menu();

    if (!build_status_notifier(pixbuf)) {
        icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
        gtk_status_icon_set_tooltip_text(icon_, spec_.tooltip.c_str());
        gtk_status_icon_set_title(icon_, spec_.tooltip.c_str());
        g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_press), this);
        g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_release), this);
        gtk_status_icon_set_visible(icon_, TRUE);
    }
    g_object_unref(pixbuf);
    return {};
}

void LinuxTray::icon_event(const TrayIconEvent& event) {
    // A copy: the handler may rebuild the tray and with it spec_.
    auto handler = spec_.on_icon;
    if (handler) handler(event);
}

void LinuxTray::menu_chosen(const std::string& id) {
    auto handler = spec_.on_menu;
    if (handler) handler(id);
}

void LinuxTray::popup_menu(void* gdk_event) {
    if (!menu_) return;
    gtk_menu_popup_at_pointer(GTK_MENU(menu_), static_cast<GdkEvent*>(gdk_event));
}

}  // namespace qelvory

G_GNUC_END_IGNORE_DEPRECATIONS

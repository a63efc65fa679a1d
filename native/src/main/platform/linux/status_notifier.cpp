/*
 * Publishes a tray icon on the D-Bus session bus as a StatusNotifierItem with a dbusmenu context
 * menu. create takes a unique bus name, registers the item and menu objects with the Impl as user
 * data for the vtable callbacks, and watches the watcher's name so that each time it appears the
 * item registers itself again. Bus callbacks answer the caller first and then hand user callbacks
 * to post_to_main, so those run later on the main loop rather than inside the bus handler. Impl's
 * destructor undoes the watch, the registrations and the name, and its shared alive flag lets a
 * late asynchronous reply see that the item is gone. session_bus_if_known and
 * status_notifier_host_registered let a caller check for a bus and a tray host before creating an
 * item.
 */
#include "platform/linux/status_notifier.h"

#include <unistd.h>

#include <atomic>
#include <utility>

#include <gio/gio.h>

#include "core/log.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/main_loop.h"

namespace qelvory {
namespace {

// Object path and interface of the watcher, and the interfaces this item serves; the watcher's bus
// name comes from STATUS_NOTIFIER_WATCHER_NAME.
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";
// Bounds every call we wait on, so a watcher that hangs cannot hold the main loop for long.
constexpr int BUS_CALL_TIMEOUT_MS = 1000;
// RequestName flag that makes the call fail at once instead of queueing for the name;
// PRIMARY_OWNER is the reply that means the name is now ours.
constexpr guint32 REQUEST_NAME_DO_NOT_QUEUE = 4;
constexpr guint32 REQUEST_NAME_PRIMARY_OWNER = 1;
// Reported through the menu's Version property.
constexpr guint32 DBUSMENU_VERSION = 3;
// Id of the invisible root whose children are the TraySpec's entries.
constexpr gint32 MENU_ROOT_ID = 0;

// Parsed in create into the GDBusNodeInfo that the item object is registered with; each property
// listed here is answered by on_item_property and each method by on_item_call.
constexpr const char* ITEM_XML = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// Parsed the same way for the menu object; its methods go to on_menu_call and its properties to
// on_menu_property.
constexpr const char* MENU_XML = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)xml";

// The item's pixmap form: ARGB32 in network byte order, one (width, height, bytes) per size.
GVariant* pixmap_of(const RgbaImage& image) {
    // When the size check fails the array stays empty, so the item then offers a pixmap with no
    // sizes.
    GVariantBuilder sizes;
    g_variant_builder_init(&sizes, G_VARIANT_TYPE("a(iiay)"));
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    // A 2x2 image needs exactly 16 bytes; a zero-sized image or a buffer of any other length is
    // skipped.
    if (pixels > 0 && image.pixels.size() == pixels * 4) {
        auto* argb = static_cast<guint8*>(g_malloc(pixels * 4));
        // Each pixel rotates from R,G,B,A to A,R,G,B: RGBA bytes 10,20,30,255 become 255,10,20,30.
        for (size_t i = 0; i < pixels; ++i) {
            const guint8* rgba = &image.pixels[i * 4];
            argb[i * 4] = rgba[3];
            argb[i * 4 + 1] = rgba[0];
            argb[i * 4 + 2] = rgba[1];
            argb[i * 4 + 3] = rgba[2];
        }
        // The variant adopts argb and frees it with g_free when the variant is dropped, so no
        // separate free is needed.
        GVariant* bytes = g_variant_new_from_data(G_VARIANT_TYPE("ay"), argb, pixels * 4, TRUE, g_free, argb);
        g_variant_builder_add(&sizes, "(ii@ay)", static_cast<gint32>(image.width), static_cast<gint32>(image.height),
                              bytes);
    }
    // Sinks the floating builder result into a reference owned by the caller; Impl::pixmap holds
    // it and the property getters add their own references.
    return g_variant_ref_sink(g_variant_builder_end(&sizes));
}

// An array with no sizes, used for the overlay and attention pixmaps, which this item never sets.
GVariant* empty_pixmap() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// dbusmenu labels take '_' as the mnemonic mark; ours are plain text.
std::string menu_label(const std::string& text) {
    // Each '_' is doubled so the host shows it literally: "Save_As" becomes "Save__As".
    std::string out;
    for (char c : text) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

}  // namespace

using GDBusNodeInfoPtr = GlibPtr<GDBusNodeInfo, g_dbus_node_info_unref>;

struct StatusNotifierItem::Impl {
    GObjectPtr<GDBusConnection> bus;
    TraySpec spec;
    StatusNotifierCallbacks callbacks;
    std::string bus_name;
    // Built once in create from spec.icon and shared by the IconPixmap and ToolTip properties.
    GVariantPtr pixmap;
    GDBusNodeInfoPtr item_info;
    GDBusNodeInfoPtr menu_info;
    // Zero means not registered; the destructor undoes only what is non-zero.
    guint item_registration = 0;
    guint menu_registration = 0;
    guint watcher_watch = 0;
    // Set only after RequestName answered PRIMARY_OWNER, so the destructor never releases a name
    // it did not get.
    bool name_owned = false;
    // Cleared when the item goes, so an answer that arrives later finds nobody to call.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // alive is cleared first so a register reply still in flight does nothing; unwatching stops
    // new registrations; ReleaseName is sent without a callback, so destruction does not wait for
    // the bus.
    ~Impl() {
        *alive = false;
        if (watcher_watch) g_bus_unwatch_name(watcher_watch);
        if (item_registration) g_dbus_connection_unregister_object(bus.get(), item_registration);
        if (menu_registration) g_dbus_connection_unregister_object(bus.get(), menu_registration);
        if (name_owned) {
            g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "ReleaseName", g_variant_new("(s)", bus_name.c_str()), nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, BUS_CALL_TIMEOUT_MS, nullptr, nullptr, nullptr);
        }
    }

    // Menu entries are ids 1..n in the order of the TraySpec; 0 is the root.
    const TrayMenuItem* entry(gint32 id) const {
        // With three entries, ids 1, 2 and 3 map to spec.menu[0..2]; 0, negative ids and 4 give
        // nullptr.
        if (id < 1 || static_cast<size_t>(id) > spec.menu.size()) return nullptr;
        return &spec.menu[static_cast<size_t>(id) - 1];
    }

    GVariant* entry_properties(gint32 id) const {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        // The root carries only children-display, marking it as a submenu; an id that is neither
        // the root nor an entry gets an empty dictionary.
        if (id == MENU_ROOT_ID) {
            g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
        } else if (const TrayMenuItem* e = entry(id)) {
            // Every entry is always reported as enabled and visible.
            g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(menu_label(e->text).c_str()));
            g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
            g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&props);
    }

    GVariant* layout(gint32 id, gint32 depth) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        // Only the root has children, and only when depth is not 0: depth 1 gives the root with
        // each entry built at depth 0, depth 0 gives a bare root, and -1 gives every entry since
        // -1 never reaches 0.
        if (id == MENU_ROOT_ID && depth != 0)
            for (gint32 child = 1; child <= static_cast<gint32>(spec.menu.size()); ++child)
                g_variant_builder_add(&children, "v", layout(child, depth - 1));
        // The @a{sv} consumes the floating dictionary and av ends the children builder.
        return g_variant_new("(i@a{sv}av)", id, entry_properties(id), &children);
    }

    // A click on an entry; false when the id names none.
    bool menu_event(gint32 id, const char* event) {
        // Unknown ids return false without calling anything.
        const TrayMenuItem* e = entry(id);
        if (!e) return false;
        // Only "clicked" fires on_menu; any other event on a known entry is accepted and ignored
        // but still returns true.
        if (g_strcmp0(event, "clicked") == 0 && callbacks.on_menu) {
            auto on_menu = callbacks.on_menu;
            std::string item = e->id;
            // Once this bus call has been answered; the callback owns what it needs, so the item
            // may be gone by then.
            post_to_main([on_menu, item] { on_menu(item); });
        }
        return true;
    }

    // Every activation is reported as a Click with the button Up; no Down is ever sent.
    void icon_event(TrayButton button) {
        if (!callbacks.on_icon) return;
        auto on_icon = callbacks.on_icon;
        post_to_main([on_icon, button] { on_icon({TrayEventKind::Click, button, TrayButtonState::Up}); });
    }

    void register_with_watcher() {
        std::weak_ptr<bool> still(alive);
        // The heap pair carries a weak reference and the raw Impl pointer to the reply; the
        // callback adopts it in a unique_ptr, so it is freed exactly once whether or not the item
        // still exists.
        auto* holder = new std::pair<std::weak_ptr<bool>, Impl*>(still, this);
        g_dbus_connection_call(
            bus.get(), STATUS_NOTIFIER_WATCHER_NAME, WATCHER_PATH, WATCHER_INTERFACE, "RegisterStatusNotifierItem",
            g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, BUS_CALL_TIMEOUT_MS, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::pair<std::weak_ptr<bool>, Impl*>> h(
                    static_cast<std::pair<std::weak_ptr<bool>, Impl*>*>(data));
                GErrorSlot error;
                const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
                // A successful reply carries nothing needed; only failures are reported.
                if (!error) return;
                const std::string why = error.take_text();
                auto alive = h->first.lock();
                // The raw Impl pointer is used only after the weak reference proves the Impl and
                // its alive flag still stand.
                if (!alive || !*alive) return;
                auto on_lost = h->second->callbacks.on_lost;
                // on_lost gets the error text, posted to the main loop like the other callbacks.
                if (on_lost) post_to_main([on_lost, why] { on_lost(why); });
            },
            holder);
    }
};

namespace {

// Both registered objects and the watcher name watch carry the Impl as user data.
StatusNotifierItem::Impl* impl_of(gpointer data) { return static_cast<StatusNotifierItem::Impl*>(data); }

void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer data) {
    StatusNotifierItem::Impl* self = impl_of(data);
    // Every method is answered with an empty reply before any work, including Scroll, which does
    // nothing; the x, y and delta arguments are ignored.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_strcmp0(method, "Activate") == 0) {
        // Activate maps to the left button and SecondaryActivate to the middle one; ContextMenu
        // posts on_context_menu when it is set.
        self->icon_event(TrayButton::Left);
    } else if (g_strcmp0(method, "SecondaryActivate") == 0) {
        self->icon_event(TrayButton::Middle);
    } else if (g_strcmp0(method, "ContextMenu") == 0 && self->callbacks.on_context_menu) {
        post_to_main(self->callbacks.on_context_menu);
    }
}

// Returns a new value for each property named in ITEM_XML and nullptr for any other name.
GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                           gpointer data) {
    StatusNotifierItem::Impl* self = impl_of(data);
    const std::string p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    // A spec.id of "main" gives the Id "qelvory-main".
    if (p == "Id") return g_variant_new_string(("qelvory-" + self->spec.id).c_str());
    if (p == "Title") return g_variant_new_string("Qelvory");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    // An extra reference is returned because Impl keeps its own.
    if (p == "IconPixmap") return g_variant_ref(self->pixmap.get());
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmap();
    // All icon names are empty, so the pixmap is the only icon this item describes.
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName")
        return g_variant_new_string("");
    if (p == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_ref(self->pixmap.get()), self->spec.tooltip.c_str(), "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    // ItemIsMenu FALSE together with Menu points the host at the dbusmenu object served below.
    if (p == "Menu") return g_variant_new_object_path(STATUS_NOTIFIER_MENU_PATH);
    return nullptr;
}

void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                  GDBusMethodInvocation* invocation, gpointer data) {
    StatusNotifierItem::Impl* self = impl_of(data);
    const std::string m = method;
    // Unknown ids are answered with InvalidArgs naming the id.
    const auto unknown = [&](gint32 id) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu entry %d", id);
    };
    if (m == "GetLayout") {
        gint32 parent = 0, depth = -1;
        // The requested property names are skipped; every layout carries all properties, and the
        // revision is always 1.
        g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
        if (parent != MENU_ROOT_ID && !self->entry(parent)) return unknown(parent);
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(u@(ia{sv}av))", 1u, self->layout(parent, depth)));
    } else if (m == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        // Ids that are neither the root nor an entry are left out silently rather than reported,
        // and the requested property names are skipped.
        g_variant_get(params, "(ai^a&s)", &ids, nullptr);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id;
        while (g_variant_iter_next(ids, "i", &id))
            if (id == MENU_ROOT_ID || self->entry(id))
                g_variant_builder_add(&out, "(i@a{sv})", id, self->entry_properties(id));
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (m == "GetProperty") {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(params, "(i&s)", &id, &name);
        // entry_properties returns a floating dictionary, sunk here so the lookup can borrow it
        // and the pointer frees it.
        const GVariantPtr props(g_variant_ref_sink(self->entry_properties(id)));
        const GVariantPtr value(g_variant_lookup_value(props.get(), name, nullptr));
        // A missing property or an unknown id, whose dictionary is empty, gives InvalidArgs:
        // GetProperty(0, "label") fails because the root has no label.
        if (!value) return unknown(id);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
    } else if (m == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
        // An event on the root is accepted; menu_event then finds no entry and calls nothing.
        if (!self->entry(id) && id != MENU_ROOT_ID) return unknown(id);
        // The reply goes out before menu_event, so the caller is answered even though on_menu runs
        // later.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        self->menu_event(id, event);
    } else if (m == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(params, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id;
        const gchar* event;
        std::vector<std::pair<gint32, std::string>> clicks;
        // Events are copied into clicks because the borrowed event strings point into the events
        // array freed below, and the reply is sent before any click is handled.
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
            if (self->entry(id)) clicks.emplace_back(id, event);
            else if (id != MENU_ROOT_ID) g_variant_builder_add(&errors, "i", id);
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        for (auto& [i, e] : clicks) self->menu_event(i, e.c_str());
    } else if (m == "AboutToShow") {
        // The menu never changes here, so no update is ever needed and AboutToShowGroup returns
        // empty lists.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)",
                                                                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        // Any other method name gets UnknownMethod.
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "%s", method);
    }
}

GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                           gpointer) {
    // Constant menu properties; other names give nullptr.
    const std::string p = name;
    if (p == "Version") return g_variant_new_uint32(DBUSMENU_VERSION);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

// No set_property handler: every property in both interfaces is read-only.
const GDBusInterfaceVTable ITEM_VTABLE = {on_item_call, on_item_property, nullptr, {}};
const GDBusInterfaceVTable MENU_VTABLE = {on_menu_call, on_menu_property, nullptr, {}};

// Runs whenever the watcher's name gains an owner, including at once if it already has one, so the
// item registers again after a watcher restarts.
void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    impl_of(data)->register_with_watcher();
}

}  // namespace

// Tries to connect only when DBUS_SESSION_BUS_ADDRESS is set or the runtime folder holds a "bus"
// socket; a failed connection also gives nullptr, and the caller owns the returned reference.
GDBusConnection* session_bus_if_known() {
    const GCharPtr socket(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
    const bool known = g_getenv("DBUS_SESSION_BUS_ADDRESS") || g_file_test(socket.get(), G_FILE_TEST_EXISTS);
    if (!known) return nullptr;
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

bool status_notifier_host_registered(GDBusConnection* bus) {
    if (!bus) return false;
    // NO_AUTO_START keeps this check from starting a watcher; the call is bounded by
    // BUS_CALL_TIMEOUT_MS.
    const GVariantPtr reply(g_dbus_connection_call_sync(
        bus, STATUS_NOTIFIER_WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", WATCHER_INTERFACE, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, BUS_CALL_TIMEOUT_MS, nullptr, nullptr));
    // A missing bus, a failed or timed-out call, or a non-boolean value all read as no host.
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    // Takes the reference handed out by the "(v)" unpacking so it is freed on return.
    const GVariantPtr held(value);
    return g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(GDBusConnection* bus, const TraySpec& spec,
                                                                       StatusNotifierCallbacks callbacks) {
    // On every early return below, the Impl's destructor undoes only what was done so far.
    if (!bus) return fail("no session bus");
    auto impl = std::make_unique<Impl>();
    impl->bus = g_object_share(bus);
    impl->spec = spec;
    impl->callbacks = std::move(callbacks);
    impl->pixmap.reset(pixmap_of(spec.icon));

    static std::atomic<unsigned> serial{0};
    // The static counter keeps items of one process apart: the second item of process 4242 is
    // "org.kde.StatusNotifierItem-4242-2".
    impl->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    GErrorSlot error;
    const GVariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", impl->bus_name.c_str(), REQUEST_NAME_DO_NOT_QUEUE), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, BUS_CALL_TIMEOUT_MS, nullptr, error.out()));
    if (!reply) return fail("cannot take the bus name " + impl->bus_name + ": " + error.take_text());
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    // Any answer other than PRIMARY_OWNER fails, since DO_NOT_QUEUE rules out waiting for the
    // name.
    if (answer != REQUEST_NAME_PRIMARY_OWNER) return fail("the bus name " + impl->bus_name + " is taken");
    // Set here so that every later failure releases the name through the destructor.
    impl->name_owned = true;

    impl->item_info.reset(g_dbus_node_info_new_for_xml(ITEM_XML, nullptr));
    impl->menu_info.reset(g_dbus_node_info_new_for_xml(MENU_XML, nullptr));
    if (!impl->item_info || !impl->menu_info) return fail("status notifier interface description is malformed");
    impl->item_registration = g_dbus_connection_register_object(
        bus, STATUS_NOTIFIER_ITEM_PATH, g_dbus_node_info_lookup_interface(impl->item_info.get(), ITEM_INTERFACE),
        &ITEM_VTABLE, impl.get(), nullptr, error.out());
    // The menu is registered only after the item succeeds, so error holds the first failure; the
    // destructor unregisters whichever succeeded.
    if (impl->item_registration)
        impl->menu_registration = g_dbus_connection_register_object(
            bus, STATUS_NOTIFIER_MENU_PATH, g_dbus_node_info_lookup_interface(impl->menu_info.get(), MENU_INTERFACE),
            &MENU_VTABLE, impl.get(), nullptr, error.out());
    if (!impl->item_registration || !impl->menu_registration)
        return fail("cannot serve the status notifier item: " + error.take_text("unknown error"));
    // Registers now (the watcher is there) and again whenever a watcher comes back.
    impl->watcher_watch = g_bus_watch_name_on_connection(bus, STATUS_NOTIFIER_WATCHER_NAME,
                                                         G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared, nullptr,
                                                         impl.get(), nullptr);
    // The Impl stays at the same heap address when its unique_ptr moves, so the pointer given as
    // user data above stays valid.
    return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
}

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Destroying the item runs Impl's destructor, which takes it off the bus.
StatusNotifierItem::~StatusNotifierItem() = default;
const std::string& StatusNotifierItem::bus_name() const { return impl_->bus_name; }

}  // namespace qelvory

#include "shell/gtk/shell_impl.h"

#include <gdk/gdkx.h>
// Xlib's macro would shadow qelvory::Status in this file.
#undef Status

#include <cstdlib>
#include <exception>
#include <string>

#include "core/file_read.h"
#include "core/log.h"
#include "platform/linux/glib_handles.h"
#include "shell/gtk/automation.h"
#include "shell/gtk/overlay_backdrop.h"
#include "shell/gtk/overlay_cover.h"
#include "shell/gtk/page_scripts.h"
#include "shell/gtk/window_options.h"
#include "shell/shell_rules.h"

namespace qelvory {
namespace {

// Larger than any screen: an unset maximum in the size hints.
constexpr int NO_MAX_SIZE = 65535;

// A capture may follow a hide (the screen under a closed overlay) on the capture's own X
// connection, so the unmap must have reached the server first. That round trip waits while the
// server redraws what the window covered; it runs as the main loop's next job, ahead of anything
// else queued there, not inside the hide that a command waits for. Captures run on the main loop
// too, so none can come before it.
void sync_before_other_work() {
    static bool pending = false;
    if (pending) return;
    pending = true;
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer) -> gboolean {
            pending = false;
            gdk_display_sync(gdk_display_get_default());
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

// ---- web view and window signals ---------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // The windows show only the embedded pages; web links go to the system through the link handler.
            if (uri && shell_rules::is_local_origin(uri))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* tag = static_cast<ViewTag*>(data);
    if (WindowEntry* w = tag->impl->entry_of(view)) tag->impl->events.clear_listens(w->label);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // A window whose page died would stay blank for the rest of the run: load the page again.
    log_line("page of window " + tag->label + " stopped (" +
             (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed") + "); reloading");
    webkit_web_view_reload(view);
}

// A new page starts with no listeners. Cleared when the load starts, not at commit: the new
// page's first messages may come right after the commit, and a name kept too long only costs a
// delivery the page ignores.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
    if (load_event != WEBKIT_LOAD_STARTED) return;
    auto* impl = static_cast<GtkShell::Impl*>(data);
    if (WindowEntry* w = impl->entry_of(view)) impl->events.clear_listens(w->label);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    GtkShell::Impl* impl = entry->impl;
    const std::string label = entry->label;
    WindowEvent event{WindowEvent::Kind::CloseRequested, false};
    if (impl->handlers.on_window_event) {
        try {
            impl->handlers.on_window_event(label, event);
        } catch (const std::exception& e) {
            log_line(std::string("window event handler failed: ") + e.what());
        }
    }
    return event.prevent_close ? TRUE : FALSE;  // FALSE: GTK destroys the window
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->impl->forget(entry);
}

// ---- building ----------------------------------------------------------------------------------

// QELVORY_CONSOLE=1 copies the pages' console lines to standard output (for diagnosis and the
// whole-program tests, which wait for the main page's lines).
bool console_to_stdout() {
    const char* v = std::getenv("QELVORY_CONSOLE");
    return v && *v && std::string_view(v) != "0";
}

// The monitor a window covers in full screen: the one at its configured position, else the primary.
GdkMonitor* monitor_for(const WindowSpec& spec) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = nullptr;
    if (spec.x && spec.y) monitor = gdk_display_get_monitor_at_point(display, int(*spec.x), int(*spec.y));
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    return monitor;
}

// A full-screen window is kept at its monitor's size even while hidden, so its page already has
// the final viewport when the window is shown and the first event arrives.
void fit_to_monitor(GtkWindow* win, GdkMonitor* monitor) {
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    gtk_window_move(win, area.x, area.y);
    gtk_window_set_default_size(win, area.width, area.height);
    gtk_window_resize(win, area.width, area.height);
}

constexpr const char* CANVAS_FILTERS_FEATURE = "CanvasFilters";

void enable_feature(WebKitSettings* settings, const char* identifier) {
    const GlibPtr<WebKitFeatureList, webkit_feature_list_unref> features(webkit_settings_get_all_features());
    for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0)
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
}

void add_script(WebKitUserContentManager* content, const char* source, WebKitUserScriptInjectionTime when) {
    const GlibPtr<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

// What every page gets: the bridge first; the console echo with QELVORY_CONSOLE=1; and with
// QELVORY_E2E_PAGE_SCRIPT=<file> that file, once the page's own document is in (the
// whole-program tests drive the page services with it; never set in a normal run).
void add_page_scripts(WebKitUserContentManager* content) {
    add_script(content, page_scripts::text(page_scripts::BRIDGE).c_str(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    if (console_to_stdout())
        add_script(content, page_scripts::text(page_scripts::CONSOLE_ECHO).c_str(),
                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    const char* test_script = std::getenv("QELVORY_E2E_PAGE_SCRIPT");
    if (!test_script || !*test_script) return;
    auto bytes = read_whole_file(test_script);
    // A test whose script silently went missing would only see its pages do nothing.
    if (!bytes) {
        log_line(std::string("page script ") + test_script + " not added: " + bytes.error());
        return;
    }
    const std::string source(bytes->begin(), bytes->end());
    add_script(content, source.c_str(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
}

}  // namespace

// WebKit handles a key in two passes: the page sees it, then the web view hands it back to GTK
// and waits for it to come round again. GTK drops key events for a window that is no longer
// viewable, so when a page's key hides its own window (Escape on the overlay) the second pass
// never arrives and WebKit swallows the next key press of that view. Finish the pass here.
gint finish_key_of_hidden_view(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    if (!event->window || gdk_window_is_viewable(event->window)) return FALSE;
    GdkWindow* toplevel = gdk_window_get_toplevel(event->window);
    for (auto& w : impl->windows) {
        if (gtk_widget_get_window(GTK_WIDGET(w->window)) != toplevel) continue;
        GtkWidgetClass* view_class = GTK_WIDGET_GET_CLASS(w->view);
        if (event->type == GDK_KEY_PRESS && view_class->key_press_event)
            view_class->key_press_event(GTK_WIDGET(w->view), event);
        else if (event->type == GDK_KEY_RELEASE && view_class->key_release_event)
            view_class->key_release_event(GTK_WIDGET(w->view), event);
        return TRUE;
    }
    return FALSE;
}

// The monitor a full-screen window shows on: once shown, the one it was last on (the window
// manager's choice); before that its configured position's, else the one the pointer is on, where
// window managers open new windows and the user works.
GdkMonitor* showing_monitor(const WindowEntry& w) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window));
    GdkDisplay* display = gdk_display_get_default();
    if (w.shown_before && gdk_window) return gdk_display_get_monitor_at_window(display, gdk_window);
    if (!(w.spec->x && w.spec->y)) {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        int x = 0, y = 0;
        if (pointer) {
            gdk_device_get_position(pointer, nullptr, &x, &y);
            if (GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y)) return m;
        }
    }
    return monitor_for(*w.spec);
}

void GtkShell::Impl::create_window(const WindowSpec& spec) {
    auto entry = std::make_unique<WindowEntry>();
    entry->impl = this;
    entry->label = spec.label;
    entry->spec = &spec;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(window);
    entry->window = win;
    gtk_window_set_title(win, spec.title.c_str());
    gtk_window_set_default_size(win, int(spec.width), int(spec.height));
    if (!spec.resizable) gtk_widget_set_size_request(window, int(spec.width), int(spec.height));
    gtk_window_set_resizable(win, spec.resizable);

    GdkGeometry geometry{};
    int hints = 0;
    if (spec.min_width || spec.min_height) {
        geometry.min_width = int(spec.min_width.value_or(0));
        geometry.min_height = int(spec.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (spec.max_width || spec.max_height) {
        geometry.max_width = int(spec.max_width.value_or(NO_MAX_SIZE));
        geometry.max_height = int(spec.max_height.value_or(NO_MAX_SIZE));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (spec.x && spec.y) hints |= GDK_HINT_USER_POS;
    if (hints) gtk_window_set_geometry_hints(win, nullptr, &geometry, GdkWindowHints(hints));

    gtk_window_set_decorated(win, spec.decorations);
    gtk_window_set_deletable(win, spec.closable);
    window_options::apply_functions(win, spec);
    gtk_window_set_keep_above(win, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(win, spec.skip_taskbar);
    gtk_window_set_accept_focus(win, spec.focusable);
    gtk_window_set_focus_on_map(win, spec.focus && spec.focusable);
    if (spec.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (spec.x && spec.y) gtk_window_move(win, int(*spec.x), int(*spec.y));
    if (spec.maximized) gtk_window_maximize(win);
    if (spec.fullscreen) {
        fit_to_monitor(win, monitor_for(spec));
        gtk_window_fullscreen(win);
    }
    if (spec.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
    }

    const GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    add_page_scripts(content.get());
    connect_bridge(content.get(), this, spec.label);

    // All windows' pages live in one web process (the first window's): each view keeps its own
    // content manager, so a page's messages still arrive tagged with its own window.
    const gboolean automation = gtk_automation::requested();
    auto* view = WEBKIT_WEB_VIEW(
        windows.empty()
            ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                           content.get(), "is-controlled-by-automation", automation, nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", windows.front()->view, "settings",
                           webkit_web_view_get_settings(windows.front()->view), "user-content-manager",
                           content.get(), "is-controlled-by-automation", automation, nullptr));
    entry->view = view;
    // The pages are plain 2D documents; painting them in software shows the overlay's frozen frame
    // about twice as soon as the GL compositor does where GL itself runs in software (no GPU).
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The editor blurs through the 2D canvas filter, which this engine keeps behind a switch.
    enable_feature(webkit_web_view_get_settings(view), CANVAS_FILTERS_FEATURE);
    // The main page copies a link when its upload answers, after the click's user gesture has
    // lapsed; only the program's own pages run in these views.
    webkit_settings_set_javascript_can_access_clipboard(webkit_web_view_get_settings(view), TRUE);
    if (spec.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    window_options::apply_drops(GTK_WIDGET(view), spec);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // No engine menu (Back, Forward, Reload) on any page: it would take the pointer from the
    // overlay's drag, and Reload would drop the frozen frame.
    g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                          new ViewTag{this, spec.label}, [](gpointer p, GClosure*) { delete static_cast<ViewTag*>(p); },
                          GConnectFlags(0));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    if (spec.transparent) {
        overlay_backdrop::install(win, GTK_WIDGET(view));
        overlay_cover::install(win, view);
    }

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_grab_focus(GTK_WIDGET(view));

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), entry.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), entry.get());

    webkit_web_view_load_uri(view, shell_rules::page_address(spec.url).c_str());

    // Hidden windows exist for real (with their X window), so requests and events reach them.
    gtk_widget_realize(window);
    if (spec.visible) {
        gtk_widget_show(window);
        entry->shown_before = true;
    }
    events.open(spec.label);
    windows.push_back(std::move(entry));
}

// ---- requests ----------------------------------------------------------------------------------

Status GtkShell::Impl::show(std::string_view label) {
    WindowEntry* w = find(label);
    if (!w) return fail("window not found: " + std::string(label));
    if (w->spec->fullscreen && !gtk_widget_get_visible(GTK_WIDGET(w->window))) {
        fit_to_monitor(w->window, showing_monitor(*w));
    }
    if (w->spec->transparent && !gtk_widget_get_visible(GTK_WIDGET(w->window))) {
        GdkMonitor* monitor = showing_monitor(*w);
        // A covered window shows its cover first: no copy of the screen is needed under it.
        overlay_backdrop::refresh(w->window, overlay_cover::active(w->window) ? nullptr : monitor);
    }
    gtk_widget_show(GTK_WIDGET(w->window));
    w->shown_before = true;
    // A withdrawn window loses its full-screen state with the window manager; ask again.
    if (w->spec->fullscreen) gtk_window_fullscreen(w->window);
    gdk_display_flush(gdk_display_get_default());
    overlay_cover::upload_soon(w->window);
    return {};
}

Status GtkShell::Impl::hide(std::string_view label) {
    WindowEntry* w = find(label);
    if (!w) return fail("window not found: " + std::string(label));
    overlay_cover::remove(w->window);
    gtk_widget_hide(GTK_WIDGET(w->window));
    gdk_display_flush(gdk_display_get_default());
    sync_before_other_work();
    // What it drew with goes back once the program is quiet.
    web_memory::release_freed_memory_later();
    return {};
}

Status GtkShell::Impl::set_focus(std::string_view label) {
    WindowEntry* w = find(label);
    if (!w) return fail("window not found: " + std::string(label));
    guint32 timestamp = GDK_CURRENT_TIME;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w->window));
    // Window managers with focus-stealing prevention honour only a recent real timestamp.
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) timestamp = gdk_x11_get_server_time(gdk_window);
    gtk_window_present_with_time(w->window, timestamp);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    gdk_display_flush(gdk_display_get_default());
    return {};
}

}  // namespace qelvory

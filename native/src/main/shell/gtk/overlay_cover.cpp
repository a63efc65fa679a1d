#include "shell/gtk/overlay_cover.h"
#include "shell/gtk/overlay_cover_curtain.h"
#include "shell/gtk/overlay_cover_picture.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/x11_handles.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <utility>

namespace qelvory::overlay_cover {
namespace {

constexpr const char* COVER_KEY = "qelvory-cover";
constexpr unsigned CURTAIN_WATCH_MS = 10;

// Runs in the page after the event's script. Only images that are laid out count; a broken one
// counts as drawn. One decode a picture: each image's own would decode the same bytes again, and
// images of one address share the decoded picture. Three frames: the first may still paint
// without the image being decoded.
constexpr const char* DRAWN_SCRIPT =
    "const sources = new Set();"
    "await Promise.all(Array.from(document.images)"
    ".filter((i) => i.src && i.getClientRects().length && !sources.has(i.src) && sources.add(i.src))"
    ".map((i) => i.decode().catch(() => {})));"
    "for (let n = 0; n < 3; n++) await new Promise((r) => requestAnimationFrame(r));";

// Runs in the page once it has loaded: the page's shade laid over each grey level by the engine
// itself (its own rounding, which no formula of ours need match), as 256 numbers.
constexpr const char* SHADE_SCRIPT =
    "const shade = document.getElementById('shade');"
    "if (!shade) return '';"
    "const c = document.createElement('canvas'); c.width = 256; c.height = 1;"
    "const g = c.getContext('2d');"
    "for (let v = 0; v < 256; v++) { g.fillStyle = `rgb(${v},${v},${v})`; g.fillRect(v, 0, 1, 1); }"
    "g.fillStyle = getComputedStyle(shade).backgroundColor; g.fillRect(0, 0, 256, 1);"
    "const d = g.getImageData(0, 0, 256, 1).data;"
    "return Array.from({ length: 256 }, (_, v) => d[v * 4]).join(',');";

// One GLib source of the cover's, removed when replaced, stopped or gone with the cover.
class Source {
public:
    Source() = default;
    ~Source() { stop(); }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    void start(guint id) {
        stop();
        id_ = id;
    }
    void stop() {
        if (id_) g_source_remove(id_);
        id_ = 0;
    }
    // The source ends itself (its callback returns G_SOURCE_REMOVE).
    void ended() { id_ = 0; }
    explicit operator bool() const { return id_ != 0; }

private:
    guint id_ = 0;
};

// Where a cover is. Each timer belongs to a stretch of it: `appear` runs while the cover waits
// for the screen, `longest` from the page's first event until the cover goes, `curtain_watch`
// while the curtain holds input.
enum class Phase {
    idle,         // no cover
    view_held,    // armed on a hidden window; its view is left out until the cover is on the screen
    appearing,    // armed, its frames not yet known to be on the screen
    shown,        // on the screen, the page has its view: the cover stays until the page has drawn
};

struct Cover {
    GtkWidget* view = nullptr;
    Phase phase = Phase::idle;
    // The shaded picture (set unless idle): in memory at first, then in the X server (one upload,
    // then every frame is a copy inside the server).
    CairoSurfacePtr shaded;
    bool uploaded = false;
    int width = 0, height = 0;
    unsigned serial = 0;      // tells this cover from a later one when a late answer comes
    bool forwarding = false;  // a press came before the view was back: its drag goes to the view
    Source appear;
    Source longest;
    Source after_paint;  // once after the frames painted since it was queued
    // What the page's shade makes of each channel value, as its engine draws it (once measured).
    std::optional<ShadeLevels> shade;
    std::optional<PageLook> look;  // the page's tip as it loaded
    // Until the window manager has shown the window: the shaded picture, shown by the X server.
    Curtain curtain;
    Source curtain_watch;  // looks for the window on the screen while the curtain holds input
};

Cover* cover_of(GtkWindow* window) { return static_cast<Cover*>(g_object_get_data(G_OBJECT(window), COVER_KEY)); }

Cover& state_of(GtkWindow* window) {
    if (Cover* c = cover_of(window)) return *c;
    auto* c = new Cover;
    g_object_set_data_full(G_OBJECT(window), COVER_KEY, c, [](gpointer p) { delete static_cast<Cover*>(p); });
    return *c;
}

bool waiting_for_screen(const Cover& c) { return c.phase == Phase::view_held || c.phase == Phase::appearing; }

// Whether the X server shows the window: mapped, and so is the window manager's frame around it.
bool on_screen(GtkWidget* widget) {
    GdkWindow* own = gtk_widget_get_window(widget);
    if (!own || !GDK_IS_X11_WINDOW(own)) return true;
    XWindowAttributes a{};
    return XGetWindowAttributes(GDK_WINDOW_XDISPLAY(own), GDK_WINDOW_XID(own), &a) && a.map_state == IsViewable;
}

void lower_curtain(Cover& c) {
    c.curtain.lower();
    c.curtain_watch.stop();
}

// The window is on the screen under the curtain: input goes through to it.
void open_curtain(Cover& c) {
    c.curtain.open();
    c.curtain_watch.stop();
}

// The cover is on the screen (or waited long enough): the page gets its view.
void let_page_in(GtkWindow* window, Cover& c) {
    const bool held = c.phase == Phase::view_held;
    if (c.phase != Phase::idle) c.phase = Phase::shown;
    c.appear.stop();
    if (on_screen(GTK_WIDGET(window))) open_curtain(c);
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
    if (held) {
        gtk_widget_show(c.view);
        GtkWidget* focus = gtk_window_get_focus(window);
        if (!focus || focus == c.view) gtk_widget_grab_focus(c.view);
    }
}

// The window under a curtain that holds input is on the screen (it may get no paint to say so,
// being covered): presses go through to it, and the page is let in.
gboolean watch_curtain(gpointer w) {
    auto* window = GTK_WINDOW(w);
    Cover* c = cover_of(window);
    if (!c) return G_SOURCE_REMOVE;
    if (c->curtain.state() == Curtain::State::holding_input && !on_screen(GTK_WIDGET(window))) return G_SOURCE_CONTINUE;
    c->curtain_watch.ended();
    open_curtain(*c);
    if (waiting_for_screen(*c)) let_page_in(window, *c);
    return G_SOURCE_REMOVE;
}

// The server-side picture at once, in place, above every window; watched until the window is under it.
void raise_curtain(GtkWindow* window, Cover& c, Display* dpy, Pixmap picture, int x, int y, int w, int h) {
    lower_curtain(c);
    c.curtain.raise(dpy, picture, x, y, w, h);
    if (c.curtain.state() == Curtain::State::holding_input)
        c.curtain_watch.start(g_timeout_add_full(G_PRIORITY_HIGH, CURTAIN_WATCH_MS, watch_curtain, window, nullptr));
}

void drop(GtkWindow* window, Cover& c) {
    c.longest.stop();
    let_page_in(window, c);
    lower_curtain(c);
    if (!c.shaded) return;
    c.shaded.reset();
    c.phase = Phase::idle;
    gtk_widget_queue_draw(GTK_WIDGET(window));
}

// A one-shot timer of the window's cover, kept in `Timer`: when it fires, `Then` runs on the cover.
template <Source Cover::*Timer, void (*Then)(GtkWindow*, Cover&)>
guint start_timer(GtkWindow* window, unsigned ms) {
    return g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer w) -> gboolean {
            auto* win = GTK_WINDOW(w);
            if (Cover* c = cover_of(win)) {
                (c->*Timer).ended();
                Then(win, *c);
            }
            return G_SOURCE_REMOVE;
        },
        window, nullptr);
}

// After the frame that painted the cover: its drawing leaves for the X server at once (the main
// loop may be busy next), and once the window is on the screen the page is let in.
gboolean after_cover_paint(gpointer w) {
    auto* window = GTK_WINDOW(w);
    if (Cover* c = cover_of(window)) {
        c->after_paint.ended();
        gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
        if (waiting_for_screen(*c) && on_screen(GTK_WIDGET(window))) let_page_in(window, *c);
    }
    return G_SOURCE_REMOVE;
}

gboolean paint_cover(GtkWidget* widget, cairo_t* cr, gpointer) {
    Cover* c = cover_of(GTK_WINDOW(widget));
    if (!c || !c->shaded) return FALSE;
    const int w = c->width, h = c->height;
    const int aw = gtk_widget_get_allocated_width(widget), ah = gtk_widget_get_allocated_height(widget);
    cairo_save(cr);
    // Stretched to the window, as the page stretches its image.
    if (w > 0 && h > 0 && (aw != w || ah != h)) cairo_scale(cr, double(aw) / w, double(ah) / h);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, c->shaded.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    if (!c->after_paint)
        c->after_paint.start(g_idle_add_full(G_PRIORITY_HIGH, after_cover_paint, g_object_ref(widget), g_object_unref));
    return FALSE;
}

// Input that reaches the window itself while its view is left out: the page is let in at once and
// gets it. A key goes on to the focus (the view, from now on); a press, and the motion and release
// of its drag (held by the window), are handed to the view.
gboolean on_window_input(GtkWidget* widget, GdkEvent* event, gpointer) {
    auto* window = GTK_WINDOW(widget);
    Cover* c = cover_of(window);
    if (!c) return FALSE;
    if (c->phase == Phase::view_held) {
        let_page_in(window, *c);
        if (event->type == GDK_BUTTON_PRESS) c->forwarding = true;
    }
    if (!c->forwarding || event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE) return FALSE;
    if (event->type == GDK_BUTTON_RELEASE) c->forwarding = false;
    gtk_widget_event(c->view, event);
    return TRUE;
}

}  // namespace

void install(GtkWindow* window, WebKitWebView* view) {
    state_of(window).view = GTK_WIDGET(view);
    // Over the view, which still draws: the engine paces the page's frames by the view's paints.
    g_signal_connect_after(window, "draw", G_CALLBACK(paint_cover), nullptr);
    gtk_widget_add_events(GTK_WIDGET(window), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                                  GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK);
    for (const char* signal : {"button-press-event", "button-release-event", "motion-notify-event", "key-press-event"})
        g_signal_connect(window, signal, G_CALLBACK(on_window_input), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer w) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         measure_shade(GTK_WINDOW(w), v);
                         take_look(GTK_WINDOW(w), v);
                     }),
                     window);
}

namespace {

// Takes over `s`; the cover shows from the window's next frame.
void arm(GtkWindow* window, Cover& c, CairoSurfacePtr s, bool in_server, int width, int height) {
    c.shaded = std::move(s);
    c.uploaded = in_server;
    c.width = width;
    c.height = height;
    c.phase = Phase::appearing;
    if (c.view && !gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_widget_get_visible(c.view)) {
        c.phase = Phase::view_held;
        gtk_widget_hide(c.view);
    }
    c.appear.start(start_timer<&Cover::appear, let_page_in>(window, APPEAR_WAIT_MS));
    gtk_widget_queue_draw(GTK_WIDGET(window));
}

}  // namespace

void measure_shade(GtkWindow* window, WebKitWebView* view) {
    webkit_web_view_call_async_javascript_function(
        view, SHADE_SCRIPT, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const GObjectPtr<GtkWindow> window(static_cast<GtkWindow*>(data));
            GErrorSlot error;
            const GObjectPtr<JSCValue> value(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            Cover* c = cover_of(window.get());
            if (value && c && jsc_value_is_string(value.get())) {
                const GCharPtr text(jsc_value_to_string(value.get()));
                if (auto levels = parse_shade_levels(text.get())) c->shade = *levels;
            }
        },
        g_object_ref(window));
}

void take_look(GtkWindow* window, WebKitWebView* view) {
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const GObjectPtr<GtkWindow> window(static_cast<GtkWindow*>(data));
            GErrorSlot error;
            const CairoSurfacePtr page(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            if (Cover* c = cover_of(window.get()); c && page) {
                if (auto look = cut_look(page.get())) c->look = std::move(*look);
            }
        },
        g_object_ref(window));
}

bool shade_measured(GtkWindow* window) {
    Cover* c = cover_of(window);
    return c && c->shade;
}

namespace {

ShadeLevels levels_of(const Cover& c) { return c.shade ? *c.shade : default_shade_levels(); }
// The tip is laid over only under the page's own shade, which it was cut from.
const PageLook* look_for(const Cover& c, bool page_look) { return page_look && c.shade && c.look ? &*c.look : nullptr; }

// Copies `from` whole onto `to`, and sends the drawing on.
void copy_onto(cairo_surface_t* to, cairo_surface_t* from) {
    {
        const CairoPtr cr(cairo_create(to));
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr.get(), from, 0, 0);
        cairo_paint(cr.get());
    }
    cairo_surface_flush(to);
}

}  // namespace

void set(GtkWindow* window, const RgbaImage& picture, const Area* place, bool page_look) {
    Cover& c = state_of(window);
    drop(window, c);
    ++c.serial;
    if (picture.width == 0 || picture.height == 0 || picture.pixels.size() != size_t(picture.width) * picture.height * 4)
        return;
    GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
    const int w = int(picture.width), h = int(picture.height);
    // Hidden: the picture goes to the X server now and is shown where the window will be, at once.
    const bool curtain = place && place->width == w && place->height == h &&
                         !gtk_widget_get_visible(GTK_WIDGET(window)) && own && GDK_IS_X11_WINDOW(own);
    Display* dpy = curtain ? GDK_WINDOW_XDISPLAY(own) : nullptr;
    SharedPicture shared;  // let go at the end, after the curtain's requests
    CairoSurfacePtr server;
    if (curtain)
        server = shared.make(dpy, w, h, [&](unsigned char* dst, size_t stride) {
            shade_into(picture, levels_of(c), look_for(c, page_look), dst, stride);
        });
    if (!server) {
        CairoSurfacePtr image = shaded_image(picture, levels_of(c), look_for(c, page_look));
        if (!image) return;
        if (!curtain) {
            arm(window, c, std::move(image), false, w, h);
            return;
        }
        server = server_picture(dpy, w, h);
        copy_onto(server.get(), image.get());
    }
    raise_curtain(window, c, dpy, pixmap_of(server.get()), place->x, place->y, w, h);
    arm(window, c, std::move(server), true, w, h);
}

bool set_from_screen(GtkWindow* window, int x, int y, int w, int h, const Area* place) {
    GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
    if (!own || !GDK_IS_X11_WINDOW(own) || w <= 0 || h <= 0) return false;
    Display* dpy = GDK_WINDOW_XDISPLAY(own);
    const int screen = DefaultScreen(dpy);
    if (x < 0 || y < 0 || x + w > DisplayWidth(dpy, screen) || y + h > DisplayHeight(dpy, screen)) return false;
    Cover& c = state_of(window);
    drop(window, c);
    ++c.serial;
    CairoSurfacePtr s = server_picture(dpy, w, h);
    const Pixmap pixmap = pixmap_of(s.get());
    GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    // The screen as shown, windows and all; the overlay itself is not mapped yet.
    XSetSubwindowMode(dpy, gc, IncludeInferiors);
    XCopyArea(dpy, RootWindow(dpy, screen), pixmap, gc, x, y, unsigned(w), unsigned(h), 0, 0);
    XFreeGC(dpy, gc);
    {
        const CairoPtr cr(cairo_create(s.get()));
        cairo_set_source_rgba(cr.get(), 0, 0, 0, SHADE_ALPHA);
        cairo_paint(cr.get());
    }
    cairo_surface_flush(s.get());
    if (!gtk_widget_get_visible(GTK_WIDGET(window)) && (!place || (place->width == w && place->height == h)))
        raise_curtain(window, c, dpy, pixmap, place ? place->x : x, place ? place->y : y, w, h);
    arm(window, c, std::move(s), true, w, h);
    return true;
}

static void upload(GtkWindow* window) {
    Cover* c = cover_of(window);
    GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
    if (!c || !c->shaded || c->uploaded || !own) return;
    CairoSurfacePtr server(gdk_window_create_similar_surface(own, CAIRO_CONTENT_COLOR, c->width, c->height));
    if (cairo_surface_status(server.get()) != CAIRO_STATUS_SUCCESS) return;
    copy_onto(server.get(), c->shaded.get());
    c->shaded = std::move(server);
    c->uploaded = true;
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
}

void upload_soon(GtkWindow* window) {
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer w) -> gboolean {
            upload(GTK_WINDOW(w));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(window), g_object_unref);
}

bool active(GtkWindow* window) {
    Cover* c = cover_of(window);
    return c && c->shaded;
}

namespace {
struct Pending {
    GObjectPtr<GtkWindow> window;
    unsigned serial;
};
}  // namespace

void remove_when_drawn(GtkWindow* window, WebKitWebView* view) {
    Cover* c = cover_of(window);
    if (!c || !c->shaded) return;
    if (!c->longest) c->longest.start(start_timer<&Cover::longest, drop>(window, LONGEST_COVER_MS));
    webkit_web_view_call_async_javascript_function(
        view, DRAWN_SCRIPT, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            GErrorSlot error;
            GObjectPtr<JSCValue>(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            if (Cover* cv = cover_of(p->window.get()); cv && cv->serial == p->serial) drop(p->window.get(), *cv);
        },
        new Pending{g_object_share(window), c->serial});
}

void remove(GtkWindow* window) {
    if (Cover* c = cover_of(window)) drop(window, *c);
}

}  // namespace qelvory::overlay_cover

#include "shell/gtk/web_memory.h"

#include <dlfcn.h>
#include <malloc.h>

#include <optional>
#include <string>

#include "media/png.h"
#include "platform/linux/glib_handles.h"

// X11's headers define Status as a macro: after every header of the program's own.
#include <cairo-xlib.h>
#include <gdk/gdkx.h>

namespace qelvory::web_memory {
namespace {

// Three small local pages: past this the engine drops caches and collects garbage first.
constexpr unsigned WEB_MEMORY_LIMIT_MB = 128;
constexpr double CONSERVATIVE_FRACTION = 0.5;
constexpr double STRICT_FRACTION = 0.75;
constexpr double POLL_SECONDS = 30;
// Long enough for a run of captures, short against a session in the tray.
constexpr unsigned RELEASE_AFTER_SECONDS = 10;

constexpr const char* DISABLE_SYSTEM_WATCHER = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

guint release_source = 0;

// GDK reads its GL switches and its way of drawing when it starts.
constexpr const char* GDK_GL_SWITCHES = "GDK_GL";
constexpr const char* GDK_DRAWING = "GDK_RENDERING";
// EGL (libglvnd) reads its list of drivers once, at its first call, and keeps it.
constexpr const char* EGL_DRIVER_LIST = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr int EGL_EXTENSIONS_NAME = 0x3055;  // EGL_EXTENSIONS

// Sets NAME to VALUE while it lives, then puts back what was there (or nothing).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = g_getenv(name)) old_ = old;
        g_setenv(name, value, TRUE);
    }
    ~ScopedEnv() {
        if (old_) g_setenv(name_, old_->c_str(), TRUE);
        else g_unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

WebKitMemoryPressureSettings* pressure_settings() {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, WEB_MEMORY_LIMIT_MB);
    // The strict threshold first: the conservative one must stay below it at every step.
    webkit_memory_pressure_settings_set_strict_threshold(settings, STRICT_FRACTION);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, CONSERVATIVE_FRACTION);
    webkit_memory_pressure_settings_set_poll_interval(settings, POLL_SECONDS);
    return settings;
}

// cairo sends each frame of a window to the X server through an image of the whole window in
// shared memory, which it keeps with the window until the window has been flushed about half a
// dozen times with nothing drawn; such images come from a pool (64 MiB reserved after one
// full-screen frame, every page drawn through it resident here and in the server) that it gives
// back only when a shared image is freed while nothing else is left in it. So: every window lets
// its image go (one that draws again gets a new one), then one small shared image is made and
// freed once the server has taken every earlier upload.
constexpr int IDLE_FLUSHES = 32;

void release_window_uploads() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) {
        GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(it->data));
        if (!own) continue;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        const CairoPtr cr(gdk_cairo_create(own));
        G_GNUC_END_IGNORE_DEPRECATIONS
        for (int i = 0; i < IDLE_FLUSHES; ++i) cairo_surface_flush(cairo_get_target(cr.get()));
    }
    g_list_free(windows);
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    const int screen = DefaultScreen(dpy);
    const CairoSurfacePtr root(
        cairo_xlib_surface_create(dpy, RootWindow(dpy, screen), DefaultVisual(dpy, screen), 1, 1));
    XSync(dpy, False);
    const CairoSurfacePtr image(cairo_surface_create_similar_image(root.get(), CAIRO_FORMAT_RGB24, 64, 64));
    // With no pool left the image has made one, which the server must have taken before it can go.
    XSync(dpy, False);
}

gboolean release_now(gpointer) {
    release_source = 0;
    release_png_memory();
    release_window_uploads();
    malloc_trim(0);
    return G_SOURCE_REMOVE;
}

}  // namespace

WebKitWebContext* new_context(WebKitWebsiteDataManager* manager) {
    // The engine's system-wide watcher in this process reads the system's memory figures every
    // few seconds for as long as the program runs; the processes' own handlers (below) do instead.
    // A value the user set is kept.
    g_setenv(DISABLE_SYSTEM_WATCHER, "1", FALSE);
    WebKitMemoryPressureSettings* settings = pressure_settings();
    webkit_website_data_manager_set_memory_pressure_settings(settings);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                    "memory-pressure-settings", settings, nullptr));
    webkit_memory_pressure_settings_free(settings);
    return context;
}

bool init_toolkit() {
    {
        // The engine's EGL library is loaded with it; asking it anything makes it read its driver
        // list, empty here, and keep that for the life of the process.
        ScopedEnv no_drivers(EGL_DRIVER_LIST, "");
        using QueryString = const char* (*)(void*, int);
        if (auto query = reinterpret_cast<QueryString>(dlsym(RTLD_DEFAULT, "eglQueryString")))
            query(nullptr, EGL_EXTENSIONS_NAME);
    }
    ScopedEnv no_gdk_gl(GDK_GL_SWITCHES, "disable");
    // Windows drawn in this process's own memory, then sent to the X server: GDK's default draws
    // each frame in memory shared with the server, and after a full-screen overlay that keeps one
    // more screen-sized buffer (8 MiB at 1080p) for the rest of the run.
    ScopedEnv drawn_here(GDK_DRAWING, "image");
    return gtk_init_check(nullptr, nullptr);
}

void release_freed_memory_later() {
    if (release_source) g_source_remove(release_source);
    release_source = g_timeout_add_seconds(RELEASE_AFTER_SECONDS, release_now, nullptr);
}

}  // namespace qelvory::web_memory

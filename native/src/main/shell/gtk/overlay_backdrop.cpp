#include "shell/gtk/overlay_backdrop.h"

#include <gtk/gtk.h>

namespace qelvory::overlay_backdrop {
namespace {

constexpr const char* BACKDROP_KEY = "qelvory-backdrop";
constexpr const char* PICTURE_KEY = "qelvory-backdrop-picture";

void drop(GtkWindow* window) {
    g_object_set_data(G_OBJECT(window), BACKDROP_KEY, nullptr);
    g_object_set_data(G_OBJECT(window), PICTURE_KEY, nullptr);
}

// `window`: the toplevel that holds the backdrop; `widget` is it or a child drawing in its own window.
gboolean paint_backdrop(GtkWidget* widget, cairo_t* cr, gpointer window) {
    auto* surface = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(window), BACKDROP_KEY));
    if (!surface) return FALSE;
    int x = 0, y = 0;
    if (widget != window) gtk_widget_translate_coordinates(GTK_WIDGET(window), widget, 0, 0, &x, &y);
    cairo_save(cr);
    // Behind what is drawn: the web view puts its pixels in place, alpha and all, rather than
    // drawing them over what lies under it.
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OVER);
    cairo_set_source_surface(cr, surface, x, y);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

}  // namespace

void install(GtkWindow* window, GtkWidget* content) {
    g_signal_connect_after(window, "draw", G_CALLBACK(paint_backdrop), window);
    // A child with a window of its own is also drawn on its own, when only it changed (the page's
    // label moving), without the toplevel's handlers: the backdrop goes under it there too.
    if (content) g_signal_connect_after(content, "draw", G_CALLBACK(paint_backdrop), window);
}

void refresh(GtkWindow* window, GdkMonitor* monitor) {
    GtkWidget* widget = GTK_WIDGET(window);
    GdkScreen* screen = gtk_widget_get_screen(widget);
    GdkWindow* own = gtk_widget_get_window(widget);
    if (gdk_screen_is_composited(screen) || !monitor || !own) return drop(window);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // Taken from the server, with the window still unmapped: the screen the user was looking at.
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_screen_get_root_window(screen), area.x, area.y, area.width,
                                                 area.height);
    if (!shot) return drop(window);
    cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(shot, scale, own);
    g_object_set_data_full(G_OBJECT(window), BACKDROP_KEY, surface,
                           [](gpointer s) { cairo_surface_destroy(static_cast<cairo_surface_t*>(s)); });
    g_object_set_data_full(G_OBJECT(window), PICTURE_KEY, shot, g_object_unref);
}

GdkPixbuf* picture(GtkWindow* window) {
    auto* shot = static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(window), PICTURE_KEY));
    return shot ? GDK_PIXBUF(g_object_ref(shot)) : nullptr;
}

}  // namespace qelvory::overlay_backdrop

#include "shell/gtk/window_options.h"

namespace qelvory::window_options {

namespace {

// The functions the settings leave out, or 0 when none is.
GdkWMFunction withheld_functions(const WindowSpec& spec) {
    int withheld = 0;
    if (!spec.maximizable) withheld |= GDK_FUNC_MAXIMIZE;
    if (!spec.minimizable) withheld |= GDK_FUNC_MINIMIZE;
    if (!spec.closable) withheld |= GDK_FUNC_CLOSE;
    return GdkWMFunction(withheld);
}

}  // namespace

void apply_functions(GtkWindow* window, const WindowSpec& spec) {
    const GdkWMFunction withheld = withheld_functions(spec);
    if (!withheld) return;
    // GTK sets the functions itself as it realizes a window that may not close: these follow it.
    g_signal_connect_data(
        window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
            // With GDK_FUNC_ALL, the other bits name what is taken away.
            const auto functions = GdkWMFunction(GDK_FUNC_ALL | GPOINTER_TO_INT(data));
            gdk_window_set_functions(gtk_widget_get_window(widget), functions);
        }),
        GINT_TO_POINTER(int(withheld)), nullptr, G_CONNECT_AFTER);
}

void apply_drops(GtkWidget* view, const WindowSpec& spec) {
    if (spec.drag_drop_enabled) gtk_drag_dest_unset(view);
}

}  // namespace qelvory::window_options

// The window-manager hints the shell sets from a window's settings, read back from the X server.
#include "shell/gtk/window_options.h"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "shell/gtk/web_memory.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#undef Status

namespace qelvory {
namespace {

// The Motif hints' functions field, when the window carries one.
std::optional<long> motif_functions(GtkWidget* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    const Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, GDK_WINDOW_XID(gdk_window), hints, 0, 5, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success ||
        !data)
        return std::nullopt;
    const long* fields = reinterpret_cast<const long*>(data);  // flags, functions, decorations, ...
    constexpr long FUNCTIONS_SET = 1;
    std::optional<long> functions;
    if (count >= 2 && (fields[0] & FUNCTIONS_SET)) functions = fields[1];
    XFree(data);
    return functions;
}

TEST(WindowOptions, MaximizeMinimizeAndCloseAreOfferedAsTheSettingsSay) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display ($DISPLAY unset)";
    static const bool gtk_ready = web_memory::init_toolkit();
    if (!gtk_ready) GTEST_SKIP() << "GTK cannot open $DISPLAY";

    struct Case {
        bool maximizable, minimizable, closable;
        std::optional<long> functions;  // nothing: the manager's defaults, no hint at all
    };
    const Case cases[] = {
        {true, true, true, std::nullopt},
        {false, true, true, GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE},
        {true, false, true, GDK_FUNC_ALL | GDK_FUNC_MINIMIZE},
        {true, true, false, GDK_FUNC_ALL | GDK_FUNC_CLOSE},
        {false, false, false, GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "maximizable " << c.maximizable << ", minimizable " << c.minimizable
                                        << ", closable " << c.closable);
        WindowSpec spec;
        spec.maximizable = c.maximizable;
        spec.minimizable = c.minimizable;
        spec.closable = c.closable;
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // As the shell builds a window: GTK's own close setting first, then these.
        gtk_window_set_deletable(GTK_WINDOW(window), spec.closable);
        window_options::apply_functions(GTK_WINDOW(window), spec);
        gtk_widget_realize(window);
        EXPECT_EQ(motif_functions(window), c.functions);
        // Realized again (a window built anew keeps its settings).
        gtk_widget_unrealize(window);
        gtk_widget_realize(window);
        EXPECT_EQ(motif_functions(window), c.functions);
        gtk_widget_destroy(window);
    }
}

}  // namespace
}  // namespace qelvory

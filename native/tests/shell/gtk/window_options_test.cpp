// The window-manager hints and drop sites the shell sets from a window's settings.
#include "shell/gtk/window_options.h"

#include <optional>

#include <webkit2/webkit2.h>

#include "platform/linux/x11_fixture.h"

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

// On the tests' own display, as the program's windows are.
class WindowOptions : public x11_testing::X11Test {};

TEST_F(WindowOptions, MaximizeMinimizeAndCloseAreOfferedAsTheSettingsSay) {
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
    // On a private server: other tests look at the shared display's screen meanwhile.
    auto server = xvfb("320x200x24");
    ASSERT_TRUE(server);
    GdkDisplay* display = open_gdk(*server);
    ASSERT_TRUE(display);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "maximizable " << c.maximizable << ", minimizable " << c.minimizable
                                        << ", closable " << c.closable);
        WindowSpec spec;
        spec.maximizable = c.maximizable;
        spec.minimizable = c.minimizable;
        spec.closable = c.closable;
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_screen(GTK_WINDOW(window), gdk_display_get_default_screen(display));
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

// Whether the widget is a drop site for files: GTK offers another program's drop to the deepest drop
// site under the pointer whose targets take it.
bool takes_files(GtkWidget* widget) {
    GtkTargetList* targets = gtk_drag_dest_get_target_list(widget);
    return targets && gtk_target_list_find(targets, gdk_atom_intern_static_string("text/uri-list"), nullptr);
}

// With the setting on, neither the view nor the window takes a file, so the page never sees one.
TEST_F(WindowOptions, DropsFromOtherProgramsReachThePageOnlyWhenTheShellDoesNotTakeThem) {
    // On a private server: a window shown on the shared display would cover what other tests look at.
    auto server = xvfb("320x200x24");
    ASSERT_TRUE(server);
    GdkDisplay* display = open_gdk(*server);
    ASSERT_TRUE(display);
    for (const bool shell_takes_drops : {true, false}) {
        SCOPED_TRACE(shell_takes_drops ? "drag_drop_enabled" : "drops to the page");
        WindowSpec spec;
        spec.drag_drop_enabled = shell_takes_drops;
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_screen(GTK_WINDOW(window), gdk_display_get_default_screen(display));
        GtkWidget* view = webkit_web_view_new();
        ASSERT_TRUE(takes_files(view)) << "the engine makes every view a drop site";
        window_options::apply_drops(view, spec);
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show_all(window);
        // The page loaded: the engine's web process is up and has set the view up for its page.
        bool loaded = false;
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer done) {
                             if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                         }),
                         &loaded);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>page</p>", "about:blank");
        ASSERT_TRUE(x11_testing::pump_until([&] { return loaded; }, 20000));
        EXPECT_EQ(takes_files(view), !shell_takes_drops);
        EXPECT_FALSE(takes_files(window));
        gtk_widget_destroy(window);
    }
}

}  // namespace
}  // namespace qelvory

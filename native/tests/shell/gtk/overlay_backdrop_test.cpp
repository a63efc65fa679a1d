#include "shell/gtk/overlay_backdrop.h"
#include "shell/gtk/web_memory.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace qelvory {
namespace {

void pump_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The screen's colour at a point, as the X server shows it.
uint32_t screen_rgb(GdkScreen* screen, int x, int y) {
    GdkPixbuf* px = gdk_pixbuf_get_from_window(gdk_screen_get_root_window(screen), x, y, 1, 1);
    if (!px) return 0xFFFFFFFF;
    const guchar* p = gdk_pixbuf_get_pixels(px);
    const uint32_t rgb = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    g_object_unref(px);
    return rgb;
}

// A transparent window with nothing drawn in it yet (a page before its first paint, or the live
// overlay's clear areas) must show the screen under it, not black, when no compositor runs.
TEST(OverlayBackdrop, WithoutACompositorATransparentWindowShowsTheScreen) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display ($DISPLAY unset)";
    // As the program opens it: with no GL driver, which GDK would otherwise load for each display.
    static const bool gtk_ready = web_memory::init_toolkit();
    if (!gtk_ready) GTEST_SKIP() << "GTK cannot open $DISPLAY";
    GdkScreen* screen = gdk_screen_get_default();
    if (gdk_screen_is_composited(screen)) GTEST_SKIP() << "a compositor runs on this display";

    constexpr uint32_t DESKTOP = 0x3366CC;
    Display* x = GDK_SCREEN_XDISPLAY(screen);
    const Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(screen));
    XSetWindowBackground(x, root, DESKTOP);  // the screen's visual is 24-bit TrueColor
    XClearWindow(x, root);
    XSync(x, False);
    ASSERT_EQ(screen_rgb(screen, 60, 40), DESKTOP);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), 240, 160);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    overlay_backdrop::install(GTK_WINDOW(window));
    gtk_widget_realize(window);
    overlay_backdrop::refresh(GTK_WINDOW(window), gdk_display_get_monitor_at_point(gdk_screen_get_display(screen), 0, 0));
    gtk_widget_show(window);
    pump_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(gtk_widget_get_mapped(window));
    EXPECT_EQ(screen_rgb(screen, 60, 40), DESKTOP) << std::hex << screen_rgb(screen, 60, 40);
    EXPECT_EQ(screen_rgb(screen, 200, 120), DESKTOP);

    // The page's copy: the monitor's whole area as it was before the window was shown.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_screen_get_display(screen), 0, 0);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    GdkPixbuf* copy = overlay_backdrop::picture(GTK_WINDOW(window));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(copy), area.width);
    EXPECT_EQ(gdk_pixbuf_get_height(copy), area.height);
    const guchar* at = gdk_pixbuf_get_pixels(copy) + 120 * gdk_pixbuf_get_rowstride(copy) +
                       200 * gdk_pixbuf_get_n_channels(copy);
    EXPECT_EQ(uint32_t(at[0]) << 16 | uint32_t(at[1]) << 8 | at[2], DESKTOP);
    g_object_unref(copy);
    // A window that shows no copy (covered, or composited) gives the page none.
    gtk_widget_hide(window);
    overlay_backdrop::refresh(GTK_WINDOW(window), nullptr);
    EXPECT_EQ(overlay_backdrop::picture(GTK_WINDOW(window)), nullptr);
    gtk_widget_destroy(window);
    pump_for(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace qelvory

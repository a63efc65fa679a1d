// The XEmbed tray icon and its menu, embedded by trayer on a private X server.
#include <string>
#include <vector>

#include "platform/linux/tray_linux.h"
#include "platform/linux/x11_fixture.h"

#undef Status

namespace qelvory {
namespace {

using namespace x11_testing;

// Runs a real tray host: trayer on a private Xvfb embeds the icon, and xdotool clicks it. A left
// click must report a press and then a release without opening the menu, a right click must map
// the menu, and clicking the second menu item must report "snap" through on_menu.
TEST_F(X11Test, TrayLeftClickReportsPressAndReleaseRightClickOpensMenu) {
    // Both programs run as outside clients, so the test is skipped rather than failed where either
    // is missing.
    if (!on_path("trayer") || !on_path("xdotool")) GTEST_SKIP() << "trayer or xdotool not installed";
    auto server = xvfb("640x480x24");
    ASSERT_TRUE(server);
    GdkDisplay* display = open_gdk(*server);
    ASSERT_TRUE(display);
    // trayer stays running until TearDown; it docks at the top right and is 32 pixels high, the
    // same as the icon.
    ASSERT_TRUE(spawn(*server, {"trayer", "--edge", "top", "--align", "right", "--width", "10", "--height", "32",
                                "--SetDockType", "true", "--transparent", "false"}));

    std::vector<TrayIconEvent> events;
    std::vector<std::string> chosen;
    TraySpec spec;
    spec.id = "main";
    spec.icon.width = spec.icon.height = 32;
    // Appends four byte values per pixel for 32 × 32 = 1024 pixels, so pixels ends up holding 4096
    // bytes.
    for (int i = 0; i < 32 * 32; ++i) spec.icon.pixels.insert(spec.icon.pixels.end(), {200, 30, 30, 255});
    spec.tooltip = "Qelvory \u2014 Ctrl+Shift+S to snap";
    spec.menu = {{"show", "Show Qelvory"}, {"snap", "Take snap  (Ctrl+Shift+S)"}, {"folder", "Open save folder"},
                 {"quit", "Quit"}};
    // Both callbacks capture the local vectors by reference, so the tray is built in an inner
    // block that ends before these vectors go out of scope.
    spec.on_icon = [&](const TrayIconEvent& e) { events.push_back(e); };
    spec.on_menu = [&](const std::string& id) { chosen.push_back(id); };

    // The status icon lives on the default display, so the private one stands in for it here.
    GdkDisplayManager* manager = gdk_display_manager_get();
    GdkDisplay* previous = gdk_display_manager_get_default_display(manager);
    gdk_display_manager_set_default_display(manager, display);
    // Puts the earlier default display back on every way out of the test, including the early
    // returns that ASSERT failures and GTEST_SKIP make.
    struct Restore {
        GdkDisplayManager* manager;
        GdkDisplay* display;
        ~Restore() { gdk_display_manager_set_default_display(manager, display); }
    } restore{manager, previous};
    {
        // Scoped so the tray is destroyed before the final pump and before TearDown closes the
        // private display.
        LinuxTray tray;
        ASSERT_TRUE(tray.build(spec));
        // With a watcher present, the tray takes the StatusNotifier route instead of an embedded
        // GtkStatusIcon, so there is no XEmbed icon to click.
        if (tray.uses_status_notifier()) GTEST_SKIP() << "the session has a StatusNotifierWatcher";
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkStatusIcon* icon = tray.status_icon();
        // Embedding waits on trayer starting and taking the tray, hence 10 s instead of the
        // default 3 s.
        ASSERT_TRUE(pump_until([&] { return gtk_status_icon_is_embedded(icon); }, 10000)) << "trayer never embedded it";
        EXPECT_STREQ(gtk_status_icon_get_tooltip_text(icon), spec.tooltip.c_str()) ;
        GdkRectangle area{};
        // The geometry can still be empty just after embedding, so this polls until the width is
        // positive.
        ASSERT_TRUE(pump_until([&] {
            return gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr) && area.width > 0;
        }));
        G_GNUC_END_IGNORE_DEPRECATIONS
        const std::string cx = std::to_string(area.x + area.width / 2), cy = std::to_string(area.y + area.height / 2);
        ASSERT_TRUE(server->run({"xdotool", "mousemove", cx, cy}));

        ASSERT_TRUE(server->run({"xdotool", "click", "1"}));
        // One left click is expected to produce two events, Down and then Up.
        ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }));
        EXPECT_EQ(events[0].kind, TrayEventKind::Click);
        EXPECT_EQ(events[0].button, TrayButton::Left);
        EXPECT_EQ(events[0].state, TrayButtonState::Down);
        EXPECT_EQ(events[1].button, TrayButton::Left);
        EXPECT_EQ(events[1].state, TrayButtonState::Up);
        // Gives a menu that wrongly opened on the left click time to become mapped before the
        // check.
        pump_for(200);
        EXPECT_FALSE(gtk_widget_get_mapped(tray.menu())) << "a left click must not open the menu";

        ASSERT_TRUE(server->run({"xdotool", "click", "3"}));
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(tray.menu()); })) << "no menu on right click";
        // The right click adds two more events, so the count reaches at least four; index 3 is the
        // right button's release.
        ASSERT_GE(events.size(), 4u);
        EXPECT_EQ(events[3].button, TrayButton::Right);
        EXPECT_EQ(events[3].state, TrayButtonState::Up);

        // The menu shows the four texts in order; clicking the second one reports its id.
        GList* items = gtk_container_get_children(GTK_CONTAINER(tray.menu()));
        ASSERT_EQ(g_list_length(items), 4u);
        std::vector<std::string> labels;
        for (GList* i = items; i; i = i->next) labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
        EXPECT_EQ(labels, (std::vector<std::string>{"Show Qelvory", "Take snap  (Ctrl+Shift+S)", "Open save folder",
                                                     "Quit"}));
        // Holds the second item; g_list_free releases only the list nodes, not the child widgets.
        GtkWidget* snap = GTK_WIDGET(g_list_nth_data(items, 1));
        g_list_free(items);
        // A freshly mapped menu may not have sized its items yet, so this waits until the item has
        // a real height.
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_height(snap) > 1; }));
        int ox = 0, oy = 0;
        // The allocation is relative to the GdkWindow the item draws in, so adding that window's
        // screen origin gives coordinates xdotool can use.
        gdk_window_get_origin(gtk_widget_get_window(snap), &ox, &oy);
        GtkAllocation alloc;
        gtk_widget_get_allocation(snap, &alloc);
        ASSERT_TRUE(server->run({"xdotool", "mousemove", std::to_string(ox + alloc.x + alloc.width / 2),
                                 std::to_string(oy + alloc.y + alloc.height / 2)}));
        // Lets the menu see the pointer arrive and select the item before the click.
        pump_for(100);
        ASSERT_TRUE(server->run({"xdotool", "click", "1"}));
        ASSERT_TRUE(pump_until([&] { return !chosen.empty(); }));
        // Exactly one activation, and it carries the second item's id.
        EXPECT_EQ(chosen, std::vector<std::string>{"snap"});
    }
    pump_for(100);  // lets GTK finish with the destroyed icon before the display closes
}

}  // namespace
}  // namespace qelvory

// The X error trap and the owners of X resources, against a private X server.
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/linux/x11_handles.h"
#include "platform/linux/x11_fixture.h"

namespace qelvory {
namespace {

using namespace x11_testing;

// Requests that fail on every server, each with its own error: ids that name nothing.
void free_no_pixmap(Display* d) { XFreePixmap(d, XAllocID(d)); }          // BadPixmap
void destroy_no_window(Display* d) { XDestroyWindow(d, XAllocID(d)); }    // BadWindow
void free_no_colormap(Display* d) { XFreeColormap(d, XAllocID(d)); }      // BadColor

std::vector<int> passed_on;  // what reached the handler that was there before the traps
int record(Display*, XErrorEvent* e) {
    passed_on.push_back(e->error_code);
    return 0;
}

TEST_F(X11Test, ErrorTrapTakesTheFirstErrorOfItsOwnRequestsAndPassesOnTheRest) {
    auto server = xvfb("64x64x24");
    ASSERT_TRUE(server);
    Display* a = open_x(*server);
    Display* b = open_x(*server);
    ASSERT_TRUE(a && b);
    passed_on.clear();
    const XErrorHandler before = XSetErrorHandler(record);

    free_no_colormap(a);  // made before any trap, answered inside them
    {
        XErrorTrap outer(a);
        destroy_no_window(a);
        {
            XErrorTrap inner(a);
            free_no_pixmap(a);
            free_no_pixmap(b);  // another connection's
            XSync(b, False);
            EXPECT_EQ(inner.finish(), BadPixmap);
        }
        free_no_pixmap(a);  // the outer trap's again, after its first
        EXPECT_EQ(outer.finish(), BadWindow);
    }
    std::sort(passed_on.begin(), passed_on.end());
    std::vector<int> expected{BadColor, BadPixmap};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(passed_on, expected);
    EXPECT_EQ(XSetErrorHandler(before), &record) << "the traps did not put the handler back";
    EXPECT_EQ(x_error_text(a, BadAccess).rfind("BadAccess", 0), 0u) << x_error_text(a, BadAccess);
}

TEST_F(X11Test, ResourceOwnersFreeTheirResourceOnceWhereverItEnds) {
    auto server = xvfb("64x64x24");
    ASSERT_TRUE(server);
    Display* d = open_x(*server);
    ASSERT_TRUE(d);
    const Window root = DefaultRootWindow(d);
    const auto new_pixmap = [&] { return XCreatePixmap(d, root, 8, 8, unsigned(DefaultDepth(d, DefaultScreen(d)))); };

    XResourceId window_id = 0, pixmap_id = 0;
    XErrorTrap twice(d);
    {
        XWindow window(d, XCreateSimpleWindow(d, root, 0, 0, 8, 8, 0, 0, 0));
        XPixmap pixmap(d, new_pixmap());
        window_id = window.get();
        pixmap_id = pixmap.get();
        const XWindow moved = std::move(window);
        XPixmap assigned(d, new_pixmap());
        assigned = std::move(pixmap);  // frees the one it held
        EXPECT_FALSE(window);
        EXPECT_EQ(moved.get(), window_id);
    }
    EXPECT_EQ(twice.finish(), 0) << "a resource was freed twice";

    XErrorTrap window_gone(d);
    XWindowAttributes attrs;
    XGetWindowAttributes(d, window_id, &attrs);
    EXPECT_EQ(window_gone.finish(), BadWindow);
    XErrorTrap pixmap_gone(d);
    Window r;
    int x, y;
    unsigned w, h, border, depth;
    XGetGeometry(d, pixmap_id, &r, &x, &y, &w, &h, &border, &depth);
    EXPECT_EQ(pixmap_gone.finish(), BadDrawable);

    // Released, it is the caller's: the owner frees nothing.
    XErrorTrap released(d);
    const XResourceId kept = XPixmap(d, new_pixmap()).release();
    XFreePixmap(d, kept);
    EXPECT_EQ(released.finish(), 0);
}

}  // namespace
}  // namespace qelvory

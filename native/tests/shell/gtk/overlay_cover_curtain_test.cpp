#include "shell/gtk/overlay_cover_curtain.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <vector>

#include "platform/linux/x11_fixture.h"

namespace qelvory::overlay_cover {
namespace {

class OverlayCoverCurtain : public x11_testing::X11Test {};

constexpr unsigned long DESKTOP = 0x3366CC, PICTURE = 0xCC3300;

unsigned long pixel_at(Display* d, int x, int y) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
}

// The windows on the screen, but for those in leaving_out.
std::vector<Window> top_windows(Display* d, const std::vector<Window>& leaving_out = {}) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
    std::vector<Window> windows;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
            std::find(leaving_out.begin(), leaving_out.end(), children[i]) == leaving_out.end())
            windows.push_back(children[i]);
    }
    if (children) XFree(children);
    return windows;
}

int input_rectangles(Display* d, Window w) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(d, w, ShapeInput, &count, &ordering);
    if (rects) XFree(rects);
    return count;
}

// The picture is on the screen as soon as the server has the requests, before any window manager
// or frame; presses stop at it until it is opened; lowered, nothing of it is left.
TEST_F(OverlayCoverCurtain, ShowsItsPictureAtOnceHoldsInputUntilOpenedAndLeavesNothingWhenLowered) {
    const x11_testing::XServer* server = xvfb("320x240x24");
    ASSERT_NE(server, nullptr);
    Display* d = open_x(*server);
    ASSERT_NE(d, nullptr);
    XSetWindowBackground(d, DefaultRootWindow(d), DESKTOP);
    XClearWindow(d, DefaultRootWindow(d));
    const std::vector<Window> others = top_windows(d);  // any the server shows of its own

    SharedPicture shared;
    CairoSurfacePtr picture = shared.make(d, 100, 80, [](unsigned char* dst, size_t stride) {
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x) reinterpret_cast<uint32_t*>(dst + y * stride)[x] = PICTURE;
    });
    ASSERT_TRUE(picture) << "a local server shares memory";
    Curtain curtain;
    curtain.raise(d, pixmap_of(picture.get()), 40, 30, 100, 80);
    ASSERT_EQ(curtain.state(), Curtain::State::holding_input);
    XSync(d, False);
    EXPECT_EQ(pixel_at(d, 40, 30), PICTURE);
    EXPECT_EQ(pixel_at(d, 139, 109), PICTURE);
    EXPECT_EQ(pixel_at(d, 39, 30), DESKTOP);
    EXPECT_EQ(pixel_at(d, 140, 110), DESKTOP);

    const std::vector<Window> windows = top_windows(d, others);
    ASSERT_EQ(windows.size(), 1u);
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(d, windows[0], &a));
    EXPECT_TRUE(a.override_redirect) << "no window manager handles it";
    EXPECT_EQ(input_rectangles(d, windows[0]), 1);

    curtain.open();
    EXPECT_EQ(curtain.state(), Curtain::State::open);
    EXPECT_EQ(input_rectangles(d, windows[0]), 0) << "presses go through to the window under it";
    EXPECT_EQ(pixel_at(d, 60, 50), PICTURE) << "and it still shows";

    // Raised again, the curtain before goes.
    curtain.raise(d, pixmap_of(picture.get()), 0, 0, 100, 80);
    XSync(d, False);
    EXPECT_EQ(top_windows(d, others).size(), 1u);
    EXPECT_EQ(pixel_at(d, 120, 100), DESKTOP);

    curtain.lower();
    EXPECT_EQ(curtain.state(), Curtain::State::down);
    XSync(d, False);
    EXPECT_TRUE(top_windows(d, others).empty());
    EXPECT_EQ(pixel_at(d, 10, 10), DESKTOP);
    curtain.lower();  // twice is nothing
}

}  // namespace
}  // namespace qelvory::overlay_cover

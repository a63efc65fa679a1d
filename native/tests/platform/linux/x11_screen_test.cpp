// Screen capture over X11, against private X servers at several depths and with two monitors.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/x11_screen.h"
#include "test_support.h"
#include "platform/linux/x11_fixture.h"

namespace qelvory {
namespace {

using namespace x11_testing;

// An 8-bit-per-channel colour, used both to paint and to compare captured pixels.
struct Rgb {
    uint8_t r, g, b;
};

// The pixel value of an exact colour in the default visual; channels of 0 and 255 are exact at
// any depth.
unsigned long pixel_of(Display* d, Rgb c) {
    // The default visual's masks tell where each channel sits inside a pixel value.
    Visual* v = DefaultVisual(d, DefaultScreen(d));
    auto scale = [](uint8_t value, unsigned long mask) {
        // mask & -mask isolates the lowest set bit. For a 16-bit red mask 0xF800: low = 0x0800,
        // max = 31, and 255 gives (255·31 + 127) / 255 = 31, so 31·0x0800 = 0xF800.
        unsigned long low = mask & -mask;
        unsigned long max = mask / low;
        // The + 127 rounds to the nearest level instead of truncating.
        return ((value * max + 127) / 255) * low;
    };
    return scale(c.r, v->red_mask) | scale(c.g, v->green_mask) | scale(c.b, v->blue_mask);
}

// Sets the root background and clears it so the server repaints with it; XSync makes sure the
// paint is finished before another connection captures.
void paint_root(Display* d, Rgb c) {
    XSetWindowBackground(d, DefaultRootWindow(d), pixel_of(d, c));
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
}

// An override-redirect box: no window manager moves it, and it paints itself on map.
void paint_box(Display* d, int x, int y, unsigned w, unsigned h, Rgb c) {
    // Zero-initialised; the server reads only the fields named in the value mask passed below.
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = pixel_of(d, c);
    // CopyFromParent depth and visual give the box the root's pixel format, so pixel_of's value
    // fits it.
    Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(d, win);
    XSync(d, False);
}

// Rows are width × 4 bytes, so (x, y) is at (y·width + x)·4; for width 320, (10, 20) is byte
// 25640. A failed ASSERT returns only from this helper.
void expect_pixel(const RgbaImage& img, uint32_t x, uint32_t y, Rgb c, const std::string& where) {
    ASSERT_LT(x, img.width) << where;
    ASSERT_LT(y, img.height) << where;
    const uint8_t* p = &img.pixels[(static_cast<size_t>(y) * img.width + x) * 4];
    EXPECT_EQ(p[0], c.r) << where << " red at " << x << "," << y;
    EXPECT_EQ(p[1], c.g) << where << " green at " << x << "," << y;
    EXPECT_EQ(p[2], c.b) << where << " blue at " << x << "," << y;
    // The capture must report every pixel as fully opaque.
    EXPECT_EQ(p[3], 255) << where << " alpha at " << x << "," << y;
}

// One server setup to capture: its screen size and depth, whether MIT-SHM is left on, and the two
// colours to paint.
struct CaptureCase {
    const char* name;
    uint32_t width, height;
    int depth;
    bool with_shm;
    Rgb background, box;
};

// Each case gets its own Xvfb, painted through one connection and captured through a separate
// connection opened by display name.
TEST_F(X11Test, CaptureReadsBackPaintedPixelsAtEachDepth) {
    // The 16-bit case uses only channels of 0 and 255, the values pixel_of keeps exact at any
    // depth.
    const CaptureCase cases[] = {
        {"24-bit, shared memory", 320, 200, 24, true, {0x12, 0x34, 0x56}, {0xAB, 0xCD, 0xEF}},
        {"24-bit, no MIT-SHM", 320, 200, 24, false, {0xFE, 0x01, 0x80}, {0x00, 0x7F, 0xFF}},
        // 16-bit rows of an odd width are padded: the generic path must follow bytes_per_line.
        {"16-bit, odd width", 61, 47, 16, true, {255, 0, 0}, {0, 255, 255}},
    };
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> extra;
        // Disabling MIT-SHM forces the capture onto its other path; uses_shared_memory confirms
        // which path ran.
        if (!c.with_shm) extra = {"-extension", "MIT-SHM"};
        auto server = xvfb(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth),
                           extra);
        ASSERT_TRUE(server) << "Xvfb did not start";
        // The painter connection stays open until TearDown; if it closed, the server would destroy
        // the box window that belongs to it.
        Display* painter = open_x(*server);
        ASSERT_TRUE(painter);
        paint_root(painter, c.background);
        paint_box(painter, 10, 20, 30, 15, c.box);

        auto capture = X11ScreenCapture::open(server->name().c_str());
        ASSERT_TRUE(capture) << capture.error();
        auto monitors = (*capture)->monitors();
        ASSERT_TRUE(monitors) << monitors.error();
        ASSERT_EQ(monitors->size(), 1u);
        auto& m = monitors->front();
        EXPECT_EQ(*m->x(), 0);
        EXPECT_EQ(*m->y(), 0);
        EXPECT_EQ(*m->width(), c.width);
        EXPECT_EQ(*m->height(), c.height);

        for (int round = 0; round < 2; ++round) {  // the second capture reuses the segment
            auto img = m->capture();
            ASSERT_TRUE(img) << img.error();
            EXPECT_EQ(img->width, c.width);
            EXPECT_EQ(img->height, c.height);
            ASSERT_EQ(img->pixels.size(), size_t(c.width) * c.height * 4);
            expect_pixel(*img, 0, 0, c.background, "corner");
            // The 30 × 15 box at (10, 20) covers columns 10 to 39 and rows 20 to 34, so (40, 20)
            // is the first background pixel to its right.
            expect_pixel(*img, 10, 20, c.box, "box top-left");
            expect_pixel(*img, 39, 34, c.box, "box bottom-right");
            expect_pixel(*img, 40, 20, c.background, "right of box");
            expect_pixel(*img, c.width - 1, c.height - 1, c.background, "last pixel");
        }
        EXPECT_EQ((*capture)->uses_shared_memory(), c.with_shm);
    }
}

// Works on the session's display rather than a private server, so only the sizes are compared, not
// the pixel contents.
TEST_F(X11Test, CaptureOnGdkDisplayMatchesItsMonitor) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    X11ScreenCapture capture(display);
    auto monitors = capture.monitors();
    ASSERT_TRUE(monitors) << monitors.error();
    ASSERT_FALSE(monitors->empty());
    auto img = monitors->front()->capture();
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width, *monitors->front()->width());
    EXPECT_EQ(img->height, *monitors->front()->height());
}

// Two outputs of Xorg's dummy driver: the only way to two RandR monitors without hardware.
TEST_F(X11Test, CaptureTakesEachMonitorAtItsPosition) {
    if (!on_path("Xorg") || !std::filesystem::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so"))
        GTEST_SKIP() << "Xorg with the dummy driver not installed";
    // The config and an empty conf.d, passed as -configdir, live in a temporary directory.
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "conf.d");
    // Virtual 1440 × 600 is 640 + 800 wide and as tall as the taller mode, so both outputs fit
    // side by side.
    std::ofstream(dir.path() / "dummy.conf") << R"(
Section "Device"
  Identifier "dev0"
  Driver "dummy"
  VideoRam 32000
EndSection
Section "Monitor"
  Identifier "mon0"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "640x480" 25.175 640 656 752 800 480 490 492 525 -hsync -vsync
  Modeline "800x600" 40.00 800 840 968 1056 600 601 605 628 +hsync +vsync
EndSection
Section "Screen"
  Identifier "scr0"
  Device "dev0"
  Monitor "mon0"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 1440 600
    Modes "640x480"
  EndSubSection
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
)";
    // Kept by the fixture so the server outlives every connection made to it.
    auto server = keep(XServer::start("Xorg", {"-noreset", "-config", (dir.path() / "dummy.conf").string(), "-configdir",
                                          (dir.path() / "conf.d").string(), "-logfile",
                                          (dir.path() / "xorg.log").string()}));
    if (!server) GTEST_SKIP() << "Xorg did not start (it may need root)";
    // Gives DUMMY1 the 800 × 600 mode from the Monitor section, then places it to the right of
    // DUMMY0, at x = 640.
    ASSERT_TRUE(server->run({"xrandr", "--addmode", "DUMMY1", "800x600"}));
    ASSERT_TRUE(server->run({"xrandr", "--output", "DUMMY1", "--mode", "800x600", "--right-of", "DUMMY0"}));

    Display* painter = open_x(*server);
    ASSERT_TRUE(painter);
    const Rgb background{0x20, 0x40, 0x60}, left{0xF0, 0x10, 0x10}, right{0x10, 0xF0, 0x80};
    paint_root(painter, background);
    // The two boxes meet at the monitor boundary: columns 600 to 639 and 640 to 664.
    paint_box(painter, 600, 100, 40, 10, left);   // the last 40 columns of the first monitor
    paint_box(painter, 640, 100, 25, 10, right);  // the first 25 columns of the second

    auto capture = X11ScreenCapture::open(server->name().c_str());
    ASSERT_TRUE(capture) << capture.error();
    auto monitors = (*capture)->monitors();
    ASSERT_TRUE(monitors) << monitors.error();
    ASSERT_EQ(monitors->size(), 2u);
    auto& a = (*monitors)[0];
    auto& b = (*monitors)[1];
    EXPECT_EQ(*a->x(), 0);
    EXPECT_EQ(*a->width(), 640u);
    EXPECT_EQ(*a->height(), 480u);
    EXPECT_EQ(*b->x(), 640);
    EXPECT_EQ(*b->y(), 0);
    EXPECT_EQ(*b->width(), 800u);
    EXPECT_EQ(*b->height(), 600u);

    // Alternating sizes make the shared segment be made anew each time.
    for (int round = 0; round < 2; ++round) {
        auto ia = a->capture();
        ASSERT_TRUE(ia) << ia.error();
        EXPECT_EQ(ia->width, 640u);
        EXPECT_EQ(ia->height, 480u);
        // Column 639 is the first monitor's last; the box must appear there and not spill across.
        expect_pixel(*ia, 639, 100, left, "first monitor's right edge");
        expect_pixel(*ia, 599, 100, background, "first monitor left of the box");
        auto ib = b->capture();
        ASSERT_TRUE(ib) << ib.error();
        EXPECT_EQ(ib->width, 800u);
        EXPECT_EQ(ib->height, 600u);
        expect_pixel(*ib, 0, 100, right, "second monitor's left edge");
        // In the second monitor's own coordinates, the 25 × 10 box covers columns 0 to 24 and rows
        // 100 to 109.
        expect_pixel(*ib, 24, 109, right, "second monitor's box corner");
        expect_pixel(*ib, 25, 100, background, "second monitor right of the box");
        expect_pixel(*ib, 799, 599, background, "second monitor's last pixel");
    }

    // The server's order puts the primary monitor first.
    ASSERT_TRUE(server->run({"xrandr", "--output", "DUMMY1", "--primary"}));
    // A fresh query reflects the new primary; earlier monitor objects keep their old order.
    auto reordered = (*capture)->monitors();
    ASSERT_TRUE(reordered);
    ASSERT_EQ(reordered->size(), 2u);
    EXPECT_EQ(*(*reordered)[0]->x(), 640);
    EXPECT_EQ(*(*reordered)[1]->x(), 0);

    // A monitor listed before the screen shrank now lies outside the root window: X refuses the
    // read, and that must come back as an error rather than end the process.
    ASSERT_TRUE(server->run({"xrandr", "--output", "DUMMY1", "--off"}));
    // b is from the earlier list and still names x = 640 with a width of 800, beyond the shrunken
    // root.
    auto gone = b->capture();
    ASSERT_FALSE(gone);
    // The error text carries the X error name, so the refused read is identified as BadMatch.
    EXPECT_NE(gone.error().find("BadMatch"), std::string::npos) << gone.error();
    auto again = (*capture)->monitors();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 1u);
}

}  // namespace
}  // namespace qelvory

// The X11 and GTK ports against real X servers. Each test starts a private server of its own, so
// that parallel tests neither see each other's windows nor fight over grabs and the clipboard.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/png.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/tray_linux.h"
#include "platform/linux/x11_hotkey.h"
#include "platform/linux/x11_screen.h"
#include "shell/gtk/web_memory.h"
#include "test_support.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Status

namespace qelvory {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the X11 screen capture, global hotkey, clipboard and tray code against X servers that each
// test starts for itself, checking what the server and outside clients actually see. XServer forks
// a server that picks its own free display number and reports it through a pipe. The X11Test
// fixture records every server, Xlib and GDK connection and long-running client a test opens, and
// TearDown closes them in an order that keeps Xlib from ending the process. Small helpers paint
// known colours for captures to read back, and pump_until drives the GLib main loop while waiting
// for asynchronous events. run_pumping runs clients such as xclip whose answer depends on this
// process serving the clipboard at the same time.
bool on_path(const char* program) {
    gchar* found = g_find_program_in_path(program);
    g_free(found);
    return found != nullptr;
}

// An X server started for one test; the display number comes back through -displayfd.
class XServer {
public:
    // Returns nullptr when the program is not on PATH, when the pipe cannot be made, or when no
    // display number arrives within 20 seconds; otherwise returns a server whose name_ is ready
    // for use.
    static std::unique_ptr<XServer> start(const std::string& program, std::vector<std::string> args) {
        if (!on_path(program.c_str())) return nullptr;
        int fds[2];
        if (pipe(fds) != 0) return nullptr;
        // The server writes the display number it picked, then a newline, to the pipe's write end.
        // For example, writing "3\n" yields the name ":3". Letting the server pick the number
        // means parallel tests never ask for the same display.
        args.insert(args.begin(), {"-displayfd", std::to_string(fds[1]), "-nolisten", "tcp"});
        pid_t pid = fork();
        // Child: only the write end of the pipe stays open here, and it must survive execvp so the
        // server can write the number to it.
        if (pid == 0) {
            // A test that crashes must not leave its server behind.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            // Server output goes to /dev/null so it does not mix with the test's own output.
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // argv[0] is the program name; a.data() points into the strings of args, which live
            // until execvp replaces the process.
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(program.c_str(), argv.data());
            // Reached only if execvp fails. _exit skips the parent's atexit handlers and buffered
            // output. The parent then reads end-of-file and gets no number.
            _exit(127);
        }
        // The parent must drop its copy of the write end. Otherwise end-of-file never arrives when
        // the child dies, and the loop would wait out the full deadline.
        close(fds[1]);
        // Made before the wait so that on each failing return the destructor still kills and reaps
        // the child.
        auto server = std::unique_ptr<XServer>(new XServer(pid));
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        auto deadline = Clock::now() + std::chrono::seconds(20);
        // Polls in 100 ms slices until the deadline. A failing poll also ends the wait.
        while (Clock::now() < deadline && poll(&p, 1, 100) >= 0) {
            char c;
            if (p.revents & POLLIN) {
                // Reads one byte at a time up to the newline, so nothing after the number is
                // consumed. A read error or end-of-file stops the loop with whatever digits have
                // arrived.
                if (read(fds[0], &c, 1) != 1) break;
                if (c == '\n') break;
                number += c;
            } else if (p.revents & (POLLHUP | POLLERR)) {
                break;
            }
        }
        close(fds[0]);
        // An empty number makes the unique_ptr's destructor terminate and reap the child before
        // nullptr is returned.
        if (number.empty()) return nullptr;
        server->name_ = ":" + number;
        return server;
    }
    // Sends SIGTERM and then blocks until the server has exited, so no zombie or stray server
    // outlives the object. Connections to it must already be closed; see keep.
    ~XServer() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& name() const { return name_; }

    // Runs an X client program against this server and waits for it.
    bool run(std::vector<std::string> argv) const {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // A copy of this process's environment with DISPLAY pointing at this server, so the client
        // never touches the session's display.
        gchar** env = g_environ_setenv(g_get_environ(), "DISPLAY", name_.c_str(), TRUE);
        gint status = -1;
        gboolean ok = g_spawn_sync(nullptr, args.data(), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                   nullptr, &status, nullptr);
        g_strfreev(env);
        // True only when the client could be started and then exited normally with status 0.
        return ok && g_spawn_check_wait_status(status, nullptr);
    }

private:
    // Private so that the only way to get an XServer is through start, which supplies a live child
    // pid.
    explicit XServer(pid_t pid) : pid_(pid) {}
    pid_t pid_;
    // Holds ":N" once start has read the number; start never returns a server while this is empty.
    std::string name_;
};

// screen is Xvfb's WIDTHxHEIGHTxDEPTH for screen 0, and extra is appended after it. For example,
// "320x200x24" with {"-extension", "MIT-SHM"} runs Xvfb -displayfd N -nolisten tcp -screen 0
// 320x200x24 -extension MIT-SHM, which turns that extension off.
std::unique_ptr<XServer> start_xvfb(const std::string& screen, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-screen", "0", screen};
    args.insert(args.end(), extra.begin(), extra.end());
    return XServer::start("Xvfb", args);
}

// One colour with 8-bit channels, used both to paint the server and as the expected value in a
// captured image.
struct Rgb {
    uint8_t r, g, b;
};

// The pixel value of an exact colour in the default visual; channels of 0 and 255 are exact at
// any depth.
unsigned long pixel_of(Display* d, Rgb c) {
    // Builds the pixel by hand from the visual's channel masks instead of allocating a colour, so
    // it assumes a TrueColor-style visual.
    Visual* v = DefaultVisual(d, DefaultScreen(d));
    auto scale = [](uint8_t value, unsigned long mask) {
        // mask & -mask isolates the lowest set bit, and dividing by it shifts the mask down to the
        // channel's maximum. A 16-bit red mask of 0xF800 gives low 0x800 and max 31, and 255 maps
        // to ((255*31+127)/255)*0x800 = 31*0x800 = 0xF800. A 24-bit mask of 0xFF0000 keeps 0x12 as
        // 0x120000.
        unsigned long low = mask & -mask;
        unsigned long max = mask / low;
        return ((value * max + 127) / 255) * low;
    };
    return scale(c.r, v->red_mask) | scale(c.g, v->green_mask) | scale(c.b, v->blue_mask);
}

// XSync waits until the server has processed the new background and the clear, so a capture taken
// right after sees the colour.
void paint_root(Display* d, Rgb c) {
    XSetWindowBackground(d, DefaultRootWindow(d), pixel_of(d, c));
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
}

// An override-redirect box: no window manager moves it, and it paints itself on map.
void paint_box(Display* d, int x, int y, unsigned w, unsigned h, Rgb c) {
    // Zero-initialised attributes; the server reads only the two fields named in the value mask.
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = pixel_of(d, c);
    Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, w, h, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    // The window is never destroyed here. It stays on screen until the painting connection is
    // closed in TearDown.
    XMapRaised(d, win);
    XSync(d, False);
}

// The image is row-major RGBA with exactly 4 bytes per pixel and no row padding. For example,
// (10,20) in a 320-wide image starts at byte (20*320+10)*4 = 25640. An ASSERT failing here returns
// only from this helper, and the test goes on.
void expect_pixel(const RgbaImage& img, uint32_t x, uint32_t y, Rgb c, const std::string& where) {
    ASSERT_LT(x, img.width) << where;
    ASSERT_LT(y, img.height) << where;
    const uint8_t* p = &img.pixels[(static_cast<size_t>(y) * img.width + x) * 4];
    EXPECT_EQ(p[0], c.r) << where << " red at " << x << "," << y;
    EXPECT_EQ(p[1], c.g) << where << " green at " << x << "," << y;
    EXPECT_EQ(p[2], c.b) << where << " blue at " << x << "," << y;
    // Captured pixels must come back fully opaque, whatever the server's depth.
    EXPECT_EQ(p[3], 255) << where << " alpha at " << x << "," << y;
}

// Each round drains every pending event of the default GLib context without blocking, then sleeps
// 2 ms. Events of GDK displays, including private ones, are dispatched there. done is checked once
// more after the deadline, so a condition met on the last round still counts.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 3000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done() && Clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(2000);
    }
    return done();
}

// With a condition that never holds, this only runs the loop for ms. Tests use it to give an event
// that must not arrive the chance to show up.
void pump_for(int ms) {
    pump_until([] { return false; }, ms);
}

// Runs a client whose answer needs this process's main loop (a clipboard read), pumping it meanwhile.
std::string run_pumping(const XServer& server, std::vector<std::string> argv) {
    // The argv strings of the caller's copy must outlive the spawn below.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    gchar** env = g_environ_setenv(g_get_environ(), "DISPLAY", server.name().c_str(), TRUE);
    GPid pid;
    gint out_fd = -1;
    // The child is not reaped by GLib, so waitpid below can both poll for its exit and collect its
    // status. Its stdout comes back as out_fd.
    gboolean ok = g_spawn_async_with_pipes(nullptr, args.data(), env,
                                           GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                           nullptr, &pid, nullptr, &out_fd, nullptr, nullptr);
    g_strfreev(env);
    // A client that cannot be started yields an empty string, which the callers' checks then
    // reject.
    if (!ok) return {};
    // Non-blocking reads keep the pump from stalling. The client may be waiting on this process's
    // main loop to hand over the clipboard, and a blocking read would then deadlock both.
    fcntl(out_fd, F_SETFL, O_NONBLOCK);
    std::string out;
    bool exited = false;
    pump_until([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(out_fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        // WNOHANG only checks for exit. Once the child has been reaped, exited stays set and
        // waitpid is not called again.
        if (!exited && waitpid(pid, nullptr, WNOHANG) == pid) exited = true;
        // Done only after the child has exited and a read returned 0, meaning end-of-file. A read
        // of -1 can mean data is still buffered, so output written just before exit is not lost.
        return exited && n == 0;
    }, 10000);
    // After the 10-second limit, the client is killed and reaped so it leaves no zombie.
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(out_fd);
    return out;
}

// Every test gets its own server through xvfb or keep. The fixture owns all connections and
// clients opened through its helpers until TearDown.
class X11Test : public ::testing::Test {
protected:
    void SetUp() override {
        // The session display is needed only so GTK can initialise; the tests themselves talk to
        // their private servers.
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no X display ($DISPLAY unset)";
        // As the program opens it: with no GL driver, which GDK would otherwise load for each display.
        static const bool gtk_ready = web_memory::init_toolkit();
        // The toolkit is initialised at most once per process, and the cached result decides the
        // skip for every later test.
        if (!gtk_ready) GTEST_SKIP() << "GTK cannot open $DISPLAY";
        if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb not installed";
    }

    // Servers live until TearDown, after every connection to them has been closed: Xlib ends
    // the process when a server goes away under an open connection.
    const XServer* keep(std::unique_ptr<XServer> server) {
        // A failed start is stored as nullptr and returned as null, so callers must check it. A
        // non-null pointer stays valid until TearDown.
        servers_.push_back(std::move(server));
        return servers_.back().get();
    }
    const XServer* xvfb(const std::string& screen, std::vector<std::string> extra = {}) {
        return keep(start_xvfb(screen, std::move(extra)));
    }

    // A GDK connection to a private server; closed before the server stops.
    GdkDisplay* open_gdk(const XServer& server) {
        // Only connections that opened are recorded, so TearDown closes just those.
        GdkDisplay* d = gdk_display_open(server.name().c_str());
        if (d) gdk_displays_.push_back(d);
        return d;
    }
    Display* open_x(const XServer& server) {
        // Raw Xlib connection, used to paint or to act as another client. TearDown closes it
        // before the server stops.
        Display* d = XOpenDisplay(server.name().c_str());
        if (d) x_displays_.push_back(d);
        return d;
    }
    // A client left running (a tray host) until TearDown.
    bool spawn(const XServer& server, std::vector<std::string> argv) {
        // Like run, but the client keeps running. Its pid is kept unreaped so TearDown can stop
        // and collect it.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        gchar** env = g_environ_setenv(g_get_environ(), "DISPLAY", server.name().c_str(), TRUE);
        GPid pid;
        gboolean ok = g_spawn_async(nullptr, args.data(), env,
                                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                    nullptr, nullptr, &pid, nullptr);
        g_strfreev(env);
        if (ok) clients_.push_back(pid);
        return ok;
    }

    // Order matters here. Clients that hold connections are stopped first, then this process's
    // Xlib and GDK connections are closed, and only then does clearing servers_ run ~XServer on
    // each server. Stopping a server while a connection is still open would end the test process.
    void TearDown() override {
        for (GPid pid : clients_) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        clients_.clear();
        for (Display* d : x_displays_) XCloseDisplay(d);
        for (GdkDisplay* d : gdk_displays_) gdk_display_close(d);
        x_displays_.clear();
        gdk_displays_.clear();
        servers_.clear();
    }

private:
    // Pids of clients started by spawn, each awaiting SIGTERM and waitpid in TearDown.
    std::vector<GPid> clients_;
    // Emptied last in TearDown, after every connection to these servers is gone.
    std::vector<std::unique_ptr<XServer>> servers_;
    std::vector<Display*> x_displays_;
    std::vector<GdkDisplay*> gdk_displays_;
};

// ---- screen capture ----

struct CaptureCase {
    // Used only as the trace label that tags each failure with its case.
    const char* name;
    uint32_t width, height;
    int depth;
    // False starts Xvfb with MIT-SHM turned off, which forces capture onto its non-shared path.
    // uses_shared_memory is checked against this flag.
    bool with_shm;
    Rgb background, box;
};

// Each case gets a fresh server and checks the same five points, once on the first capture and
// once on a repeat.
TEST_F(X11Test, CaptureReadsBackPaintedPixelsAtEachDepth) {
    const CaptureCase cases[] = {
        {"24-bit, shared memory", 320, 200, 24, true, {0x12, 0x34, 0x56}, {0xAB, 0xCD, 0xEF}},
        {"24-bit, no MIT-SHM", 320, 200, 24, false, {0xFE, 0x01, 0x80}, {0x00, 0x7F, 0xFF}},
        // 16-bit rows of an odd width are padded: the generic path must follow bytes_per_line.
        {"16-bit, odd width", 61, 47, 16, true, {255, 0, 0}, {0, 255, 255}},
    };
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> extra;
        // "-extension MIT-SHM" turns the extension off, which leaves the capture only its generic
        // path.
        if (!c.with_shm) extra = {"-extension", "MIT-SHM"};
        // For example, the third case asks for "61x47x16".
        auto server = xvfb(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth),
                           extra);
        ASSERT_TRUE(server) << "Xvfb did not start";
        Display* painter = open_x(*server);
        ASSERT_TRUE(painter);
        paint_root(painter, c.background);
        // The box covers columns 10 to 39 and rows 20 to 34. So (39,34) is its last pixel, and
        // (40,20) is the first background pixel to its right.
        paint_box(painter, 10, 20, 30, 15, c.box);

        // The capture opens its own connection, separate from the painting one.
        auto capture = X11ScreenCapture::open(server->name().c_str());
        ASSERT_TRUE(capture) << capture.error();
        auto monitors = (*capture)->monitors();
        ASSERT_TRUE(monitors) << monitors.error();
        // Xvfb has one screen and no RandR outputs here, so a single monitor at the origin
        // covering the whole screen is expected.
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
            // The returned buffer is tightly packed, 4 bytes per pixel, even where the server pads
            // its rows.
            ASSERT_EQ(img->pixels.size(), size_t(c.width) * c.height * 4);
            expect_pixel(*img, 0, 0, c.background, "corner");
            expect_pixel(*img, 10, 20, c.box, "box top-left");
            expect_pixel(*img, 39, 34, c.box, "box bottom-right");
            expect_pixel(*img, 40, 20, c.background, "right of box");
            expect_pixel(*img, c.width - 1, c.height - 1, c.background, "last pixel");
        }
        // Checked after the captures, so the result reflects the path actually taken.
        EXPECT_EQ((*capture)->uses_shared_memory(), c.with_shm);
    }
}

TEST_F(X11Test, CaptureOnGdkDisplayMatchesItsMonitor) {
    // Uses the session display through GDK's own Xlib connection. Its contents are unknown, so
    // only the size is checked against the monitor.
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
    // Skips unless both Xorg and the dummy video driver module are present.
    if (!on_path("Xorg") || !std::filesystem::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so"))
        GTEST_SKIP() << "Xorg with the dummy driver not installed";
    // The temporary directory holds the config file, an empty conf.d passed as -configdir, and the
    // server log.
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "conf.d");
    // The virtual screen is 1440x600, which is 640+800 wide and as tall as the taller mode. So a
    // 640x480 output and an 800x600 output fit side by side. AutoAddDevices is off so the server
    // adds no input devices.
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
    auto server = keep(XServer::start("Xorg", {"-noreset", "-config", (dir.path() / "dummy.conf").string(), "-configdir",
                                          (dir.path() / "conf.d").string(), "-logfile",
                                          (dir.path() / "xorg.log").string()}));
    // A server that does not come up is treated as an environment limit, not a failure.
    if (!server) GTEST_SKIP() << "Xorg did not start (it may need root)";
    // Gives DUMMY1 the 800x600 mode and then places it to the right of DUMMY0. The monitors are
    // expected at x 0 (640x480) and x 640 (800x600).
    ASSERT_TRUE(server->run({"xrandr", "--addmode", "DUMMY1", "800x600"}));
    ASSERT_TRUE(server->run({"xrandr", "--output", "DUMMY1", "--mode", "800x600", "--right-of", "DUMMY0"}));

    Display* painter = open_x(*server);
    ASSERT_TRUE(painter);
    const Rgb background{0x20, 0x40, 0x60}, left{0xF0, 0x10, 0x10}, right{0x10, 0xF0, 0x80};
    paint_root(painter, background);
    paint_box(painter, 600, 100, 40, 10, left);   // the last 40 columns of the first monitor
    paint_box(painter, 640, 100, 25, 10, right);  // the first 25 columns of the second

    // The capture opens its own connection after the layout is final, so its first monitor list
    // already shows both outputs.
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
        // The first monitor's image is 640x480 and the second's 800x600; capturing them in turn
        // changes the image size each time.
        auto ia = a->capture();
        ASSERT_TRUE(ia) << ia.error();
        EXPECT_EQ(ia->width, 640u);
        EXPECT_EQ(ia->height, 480u);
        // Column 639 of the first monitor is root column 639, inside the left box that covers 600
        // to 639.
        expect_pixel(*ia, 639, 100, left, "first monitor's right edge");
        expect_pixel(*ia, 599, 100, background, "first monitor left of the box");
        auto ib = b->capture();
        ASSERT_TRUE(ib) << ib.error();
        EXPECT_EQ(ib->width, 800u);
        EXPECT_EQ(ib->height, 600u);
        // Column 0 of the second monitor is root column 640, the start of the right box at 640 to
        // 664. (24,109) is that box's last pixel, and column 25 is the first one past it.
        expect_pixel(*ib, 0, 100, right, "second monitor's left edge");
        expect_pixel(*ib, 24, 109, right, "second monitor's box corner");
        expect_pixel(*ib, 25, 100, background, "second monitor right of the box");
        expect_pixel(*ib, 799, 599, background, "second monitor's last pixel");
    }

    // The server's order puts the primary monitor first.
    ASSERT_TRUE(server->run({"xrandr", "--output", "DUMMY1", "--primary"}));
    // A fresh query after the change returns the monitors in the server's new order.
    auto reordered = (*capture)->monitors();
    ASSERT_TRUE(reordered);
    ASSERT_EQ(reordered->size(), 2u);
    EXPECT_EQ(*(*reordered)[0]->x(), 640);
    EXPECT_EQ(*(*reordered)[1]->x(), 0);

    // A monitor listed before the screen shrank now lies outside the root window: X refuses the
    // read, and that must come back as an error rather than end the process.
    ASSERT_TRUE(server->run({"xrandr", "--output", "DUMMY1", "--off"}));
    // b still describes the area of 640 to 1439 it had when it was listed, even though the server
    // no longer shows that output.
    auto gone = b->capture();
    ASSERT_FALSE(gone);
    // The error text carries the X error's name.
    EXPECT_NE(gone.error().find("BadMatch"), std::string::npos) << gone.error();
    // A fresh query lists only the output that is still on.
    auto again = (*capture)->monitors();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 1u);
}

// ---- hotkey ----

TEST(DescribeShortcut, NamesModifiersInFixedOrder) {
    // Output order is Ctrl, Alt, Shift, then the key, even though the fields are set in the order
    // ctrl, shift, alt.
    EXPECT_EQ(describe_shortcut({.ctrl = true, .shift = true, .key = HotkeyKey::S}), "Ctrl+Shift+S");
    EXPECT_EQ(describe_shortcut({.ctrl = true, .shift = true, .alt = true, .key = HotkeyKey::A}), "Ctrl+Alt+Shift+A");
    EXPECT_EQ(describe_shortcut({.ctrl = true, .alt = true, .key = HotkeyKey::Backquote}), "Ctrl+Alt+Backquote");
    // With no modifiers set, only the key's name is returned.
    EXPECT_EQ(describe_shortcut({.key = HotkeyKey::PrintScreen}), "PrintScreen");
}

// The combination used by the hotkey tests; grab_elsewhere grabs the same key, s.
const Shortcut CTRL_SHIFT_S{.ctrl = true, .shift = true, .key = HotkeyKey::S};

// Grabs as another client would; true when the server granted it.
bool grab_elsewhere(Display* other, unsigned mods) {
    // Flushes and syncs first, so an error left over from earlier requests is not counted as a
    // refusal of this grab.
    XSync(other, False);
    // The handler is a captureless lambda turned into a function pointer, so it can reach only a
    // static. The static is reset on each call.
    static int refused;
    refused = 0;
    // Returning 0 swallows the error. Xlib's default handler would end the process on the expected
    // BadAccess.
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
        if (e->error_code == BadAccess) refused = 1;
        return 0;
    });
    // Grabs exactly the given modifier set. The same key with Caps Lock added is a separate grab.
    XGrabKey(other, XKeysymToKeycode(other, XK_s), mods, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    // The sync makes the server answer before the previous handler is restored, so a refusal is
    // always seen here.
    XSync(other, False);
    XSetErrorHandler(previous);
    return !refused;
}

// Checks that auto-repeat adds no events, that releasing a modifier before the key still ends the
// press, that Caps Lock does not block the match, and that unregistering frees the grab.
TEST_F(X11Test, HotkeyPressArrivesOnceAndReleaseAfter) {
    if (!on_path("xdotool")) GTEST_SKIP() << "xdotool not installed";
    auto server = xvfb("320x200x24");
    ASSERT_TRUE(server);
    GdkDisplay* display = open_gdk(*server);
    ASSERT_TRUE(display);
    {
        // Scoped so the service is destroyed before TearDown closes its display.
        X11HotkeyService hotkeys(display);
        std::vector<std::pair<Shortcut, HotkeyEvent>> seen;
        hotkeys.set_handler([&](const Shortcut& s, const HotkeyEvent& e) { seen.emplace_back(s, e); });
        ASSERT_TRUE(hotkeys.register_shortcut(CTRL_SHIFT_S));

        // keydown leaves all three keys held down until the keyup steps below.
        ASSERT_TRUE(server->run({"xdotool", "keydown", "ctrl+shift+s"}));
        ASSERT_TRUE(pump_until([&] { return seen.size() >= 1; }));
        // Held past the repeat delay, the server auto-repeats the key: still one press.
        pump_for(1000);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].first, CTRL_SHIFT_S);
        EXPECT_EQ(seen[0].second.state, HotkeyState::Pressed);

        // Let Ctrl go first: the release of S still ends the press.
        ASSERT_TRUE(server->run({"xdotool", "keyup", "ctrl"}));
        ASSERT_TRUE(server->run({"xdotool", "keyup", "s"}));
        ASSERT_TRUE(pump_until([&] { return seen.size() >= 2; }));
        EXPECT_EQ(seen[1].second.state, HotkeyState::Released);
        // The release carries the same id as the press it ends.
        EXPECT_EQ(seen[1].second.id, seen[0].second.id);
        // Shift is let go here so no modifier is still held when the next step starts.
        ASSERT_TRUE(server->run({"xdotool", "keyup", "shift"}));

        // With Caps Lock on, the combination still fires.
        ASSERT_TRUE(server->run({"xdotool", "key", "Caps_Lock"}));
        // The Caps_Lock tap above left Caps Lock on, so this press arrives with the Lock modifier
        // in its state.
        ASSERT_TRUE(server->run({"xdotool", "key", "ctrl+shift+s"}));
        // Events 2 and 3 are the press and release from the Caps Lock round.
        ASSERT_TRUE(pump_until([&] { return seen.size() >= 4; }));
        EXPECT_EQ(seen[2].second.state, HotkeyState::Pressed);
        EXPECT_EQ(seen[3].second.state, HotkeyState::Released);

        // Gone after unregister_all: another client can take it, and presses no longer arrive.
        ASSERT_TRUE(hotkeys.unregister_all());
        Display* other = open_x(*server);
        ASSERT_TRUE(other);
        // Succeeds only if the service gave its grab back to the server.
        EXPECT_TRUE(grab_elsewhere(other, ControlMask | ShiftMask));
        // The other client drops its grab, so the next press reaches no grab at all. The count
        // below then shows the service receives nothing.
        XUngrabKey(other, XKeysymToKeycode(other, XK_s), ControlMask | ShiftMask, DefaultRootWindow(other));
        XSync(other, False);
        ASSERT_TRUE(server->run({"xdotool", "key", "ctrl+shift+s"}));
        // 150 ms gives a leftover grab time to deliver an event that should not come.
        pump_for(150);
        EXPECT_EQ(seen.size(), 4u);
    }
}

// Registering one shortcut takes several grabs. Here one of them is refused, and the test checks
// that the rest are given back.
TEST_F(X11Test, HotkeyHeldByAnotherClientFailsAndLeavesNothingGrabbed) {
    auto server = xvfb("320x200x24");
    ASSERT_TRUE(server);
    GdkDisplay* display = open_gdk(*server);
    ASSERT_TRUE(display);
    Display* other = open_x(*server);
    ASSERT_TRUE(other);
    // The other client holds only the plain combination, so ours is refused part-way through.
    ASSERT_TRUE(grab_elsewhere(other, ControlMask | ShiftMask));
    {
        // The service is scoped so its destruction comes before TearDown closes the display.
        X11HotkeyService hotkeys(display);
        auto result = hotkeys.register_shortcut(CTRL_SHIFT_S);
        ASSERT_FALSE(result);
        // The error message names the combination in describe_shortcut's form.
        EXPECT_EQ(result.error(), "HotKey already registered: Ctrl+Shift+S");
        // The Caps Lock variant, granted before the refusal, was given back.
        Display* third = open_x(*server);
        // A third client is needed because the second still holds the plain combination.
        ASSERT_TRUE(third);
        EXPECT_TRUE(grab_elsewhere(third, ControlMask | ShiftMask | LockMask));

        // Another combination is still free for us.
        EXPECT_TRUE(hotkeys.register_shortcut({.ctrl = true, .shift = true, .key = HotkeyKey::A}));
    }
}

// Under a German layout, Backquote must grab the physical key left of 1 even though no key
// produces a plain grave.
TEST_F(X11Test, BackquoteHotkeyIsTheKeyLeftOfOneOnLayoutsWithoutGrave) {
    if (!on_path("setxkbmap")) GTEST_SKIP() << "setxkbmap not installed";
    // -noreset: the layout must outlive setxkbmap, the server's only client at that moment.
    auto server = xvfb("320x200x24", {"-noreset"});
    // Runs setxkbmap against this server before any GDK connection exists, so GDK starts with the
    // German keymap.
    ASSERT_TRUE(server);
    // German: the key left of 1 carries a dead circumflex, and no key has a plain grave.
    ASSERT_TRUE(server->run({"setxkbmap", "de"}));
    GdkDisplay* display = open_gdk(*server);
    ASSERT_TRUE(display);
    Display* x = gdk_x11_display_get_xdisplay(display);
    // Confirms the premise: no key in this layout carries a grave.
    ASSERT_EQ(XKeysymToKeycode(x, XK_grave), 0);
    // The dead circumflex identifies the key left of 1 in this layout.
    const KeyCode left_of_one = XKeysymToKeycode(x, XK_dead_circumflex);
    ASSERT_NE(left_of_one, 0);

    // Built on the display that already has the German keymap.
    X11HotkeyService hotkeys(display);
    std::vector<HotkeyEvent> seen;
    hotkeys.set_handler([&](const Shortcut&, const HotkeyEvent& e) { seen.push_back(e); });
    const Shortcut backquote{.ctrl = true, .alt = true, .key = HotkeyKey::Backquote};
    auto registered = hotkeys.register_shortcut(backquote);
    ASSERT_TRUE(registered) << registered.error();

    // The grab sits on that key: another client cannot take the same combination.
    Display* other = open_x(*server);
    // Same refusal check as grab_elsewhere, but on this key code with Ctrl+Alt. grab_elsewhere is
    // bound to the s key.
    ASSERT_TRUE(other);
    XSync(other, False);
    static int refused;
    refused = 0;
    // Static and captureless for the same reason as in grab_elsewhere; returning 0 keeps Xlib from
    // ending the process.
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
        if (e->error_code == BadAccess) refused = 1;
        return 0;
    });
    XGrabKey(other, left_of_one, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);
    XSetErrorHandler(previous);
    // A refusal shows that the service's grab sits on that exact key code.
    EXPECT_TRUE(refused);

    // Pressed by key code: xdotool would pick another key that has the symbol on a higher level.
    std::string press = "import ctypes, ctypes.util\n"
                        "x = ctypes.CDLL(ctypes.util.find_library('X11'))\n"
                        "t = ctypes.CDLL(ctypes.util.find_library('Xtst'))\n"
                        "x.XOpenDisplay.restype = ctypes.c_void_p\n"
                        "x.XOpenDisplay.argtypes = [ctypes.c_char_p]\n"
                        "x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]\n"
                        "t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]\n"
                        "d = x.XOpenDisplay(None)\n"
                        "for code, down in [(C, 1), (A, 1), (K, 1), (K, 0), (A, 0), (C, 0)]:\n"
                        "    t.XTestFakeKeyEvent(d, code, down, 0)\n"
                        "x.XSync(d, 0)\n";
    // Replaces the letter after each "(C,", "(A," and "(K," with that key's code, so all six
    // tuples become numeric. The loop stops once a pattern no longer occurs, since each
    // replacement removes it. The script then presses Control, Alt and the key and releases them
    // in reverse order.
    for (auto [name, code] : {std::pair{"C", XKeysymToKeycode(x, XK_Control_L)}, {"A", XKeysymToKeycode(x, XK_Alt_L)},
                              {"K", left_of_one}})
        for (size_t at; (at = press.find(std::string("(") + name + ",")) != std::string::npos;)
            press.replace(at + 1, 1, std::to_string(code));
    // -S skips Python's site import. The script's XOpenDisplay(None) connects to the DISPLAY that
    // run sets.
    ASSERT_TRUE(server->run({"/usr/bin/python3", "-S", "-c", press}));
    // The two events are the press and release of the faked key sequence.
    ASSERT_TRUE(pump_until([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen[0].state, HotkeyState::Pressed);
    EXPECT_EQ(seen[1].state, HotkeyState::Released);
}

// ---- clipboard ----

RgbaImage sample_image() {
    // A 5x3 image with every pixel different and fully opaque. The largest values, 40*4 = 160,
    // 80*2 = 160 and 7+4*2 = 15, all fit in a byte.
    RgbaImage img;
    img.width = 5;
    img.height = 3;
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            img.pixels.insert(img.pixels.end(), {uint8_t(40 * x), uint8_t(80 * y), uint8_t(7 + x * y), 255});
    return img;
}

TEST_F(X11Test, ClipboardImageReadsBackAsPngAndBmp) {
    auto server = xvfb("320x200x24");
    ASSERT_TRUE(server);
    GdkDisplay* display = open_gdk(*server);
    ASSERT_TRUE(display);
    // The clipboard service is bound to the private display, so ownership never touches the
    // session's clipboard.
    GtkClipboardService clipboard(display);
    const RgbaImage img = sample_image();
    ASSERT_TRUE(clipboard.set_image(img));

    GtkClipboard* cb = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    // Waiting runs a nested main loop, so this same process can both own the clipboard and answer
    // its own request.
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(cb, gdk_atom_intern_static_string("image/png"));
    ASSERT_TRUE(data);
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    // PNG is lossless, so the decoded pixels must match byte for byte.
    auto decoded = decode_png(std::span<const uint8_t>(bytes, static_cast<size_t>(length)));
    // Freed only after decoding, since bytes points into data.
    gtk_selection_data_free(data);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, img.width);
    EXPECT_EQ(decoded->height, img.height);
    EXPECT_EQ(decoded->pixels, img.pixels);

    // The outside-client check is optional. Each read goes through run_pumping because xclip waits
    // for this process to serve the data.
    if (on_path("xclip")) {
        // What another program sees: exactly the two image forms, and a bitmap of the same pixels.
        std::string targets =
            run_pumping(*server, {"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
        EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
        EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
        std::string bmp = run_pumping(*server, {"xclip", "-selection", "clipboard", "-t", "image/bmp", "-o"});
        // 54 bytes is a BMP file header (14) plus an info header (40), so anything longer carries
        // pixel data.
        ASSERT_GT(bmp.size(), 54u);
        EXPECT_EQ(bmp.substr(0, 2), "BM");
        // GDK's loader decodes the bitmap independently of the code that produced it.
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/bmp", nullptr);
        ASSERT_TRUE(loader);
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bmp.data()), bmp.size(), nullptr));
        ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
        GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
        ASSERT_TRUE(pb);
        ASSERT_EQ(gdk_pixbuf_get_width(pb), int(img.width));
        ASSERT_EQ(gdk_pixbuf_get_height(pb), int(img.height));
        // Only RGB is compared, since the pixbuf may have 3 or 4 channels. Rows are indexed by
        // rowstride because it can exceed width times channels.
        const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
        const guchar* px = gdk_pixbuf_get_pixels(pb);
        for (uint32_t y = 0; y < img.height; ++y)
            for (uint32_t x = 0; x < img.width; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_EQ(px[y * stride + x * channels + ch], img.pixels[(y * img.width + x) * 4 + ch])
                        << "bmp pixel " << x << "," << y;
        // The pixbuf belongs to the loader and is released with it.
        g_object_unref(loader);
    }
}

TEST_F(X11Test, ClipboardOffersTheSavedPngAsItIsAndTheBitmapFromThePixels) {
    if (!on_path("xclip")) GTEST_SKIP() << "xclip not installed";
    auto server = xvfb("320x200x24");
    ASSERT_TRUE(server);
    GdkDisplay* display = open_gdk(*server);
    ASSERT_TRUE(display);
    GtkClipboardService clipboard(display);
    const RgbaImage img = sample_image();
    // Encoded separately so the exact bytes handed to the clipboard are known.
    auto png = encode_png(img, PngSpeed::Small);
    ASSERT_TRUE(png);
    // Our encoder's bytes, which GTK's own encoding of the pixels would not repeat byte for byte.
    ASSERT_TRUE(clipboard.set_image_and_png(img, *png));

    const std::string got = run_pumping(*server, {"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
    // The clipboard must hand over exactly those bytes, not a re-encoding of the pixels.
    EXPECT_EQ(got, std::string(png->begin(), png->end()));
    // The bitmap form is still offered, built from the pixels.
    const std::string bmp = run_pumping(*server, {"xclip", "-selection", "clipboard", "-t", "image/bmp", "-o"});
    ASSERT_GT(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
}

// Needs no server. 2x2 RGBA needs 2*2*4 = 16 bytes, but only 3 are given.
TEST_F(X11Test, ClipboardRefusesMalformedImage) {
    GtkClipboardService clipboard;
    RgbaImage bad;
    bad.width = 2;
    bad.height = 2;
    bad.pixels.assign(3, 0);
    auto result = clipboard.set_image(bad);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "clipboard image is empty or malformed");
}

// ---- tray ----

TEST_F(X11Test, TrayLeftClickReportsPressAndReleaseRightClickOpensMenu) {
    // trayer acts as the system tray that embeds the icon, and xdotool drives the pointer.
    if (!on_path("trayer") || !on_path("xdotool")) GTEST_SKIP() << "trayer or xdotool not installed";
    auto server = xvfb("640x480x24");
    ASSERT_TRUE(server);
    GdkDisplay* display = open_gdk(*server);
    ASSERT_TRUE(display);
    // trayer docks at the top right and keeps running until TearDown.
    ASSERT_TRUE(spawn(*server, {"trayer", "--edge", "top", "--align", "right", "--width", "10", "--height", "32",
                                "--SetDockType", "true", "--transparent", "false"}));

    std::vector<TrayIconEvent> events;
    std::vector<std::string> chosen;
    TraySpec spec;
    spec.id = "main";
    spec.icon.width = spec.icon.height = 32;
    // A 32x32 opaque icon needs 32*32*4 = 4096 bytes.
    for (int i = 0; i < 32 * 32; ++i) spec.icon.pixels.insert(spec.icon.pixels.end(), {200, 30, 30, 255});
    spec.tooltip = "Qelvory \u2014 Ctrl+Shift+S to snap";
    // Each entry pairs the id reported to on_menu with the label shown.
    spec.menu = {{"show", "Show Qelvory"}, {"snap", "Take snap  (Ctrl+Shift+S)"}, {"folder", "Open save folder"},
                 {"quit", "Quit"}};
    spec.on_icon = [&](const TrayIconEvent& e) { events.push_back(e); };
    spec.on_menu = [&](const std::string& id) { chosen.push_back(id); };

    // The status icon lives on the default display, so the private one stands in for it here.
    GdkDisplayManager* manager = gdk_display_manager_get();
    GdkDisplay* previous = gdk_display_manager_get_default_display(manager);
    // Restore puts the previous default display back on every way out of this scope, including
    // failed ASSERTs and GTEST_SKIP.
    gdk_display_manager_set_default_display(manager, display);
    struct Restore {
        GdkDisplayManager* manager;
        GdkDisplay* display;
        ~Restore() { gdk_display_manager_set_default_display(manager, display); }
    } restore{manager, previous};
    {
        // Scoped so the tray is destroyed while the private display is still the default and still
        // open.
        LinuxTray tray;
        ASSERT_TRUE(tray.build(spec));
        // The rest of the test drives an embedded status icon, so it applies only when the tray
        // did not take the status notifier route.
        if (tray.uses_status_notifier()) GTEST_SKIP() << "the session has a StatusNotifierWatcher";
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkStatusIcon* icon = tray.status_icon();
        // Waits up to 10 seconds for trayer to embed the icon.
        ASSERT_TRUE(pump_until([&] { return gtk_status_icon_is_embedded(icon); }, 10000)) << "trayer never embedded it";
        EXPECT_STREQ(gtk_status_icon_get_tooltip_text(icon), spec.tooltip.c_str()) ;
        GdkRectangle area{};
        // Geometry becomes usable only after embedding and layout, so the pump waits for a
        // non-zero width.
        ASSERT_TRUE(pump_until([&] {
            return gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr) && area.width > 0;
        }));
        G_GNUC_END_IGNORE_DEPRECATIONS
        const std::string cx = std::to_string(area.x + area.width / 2), cy = std::to_string(area.y + area.height / 2);
        // The pointer is moved to the centre of the icon's on-screen area before clicking.
        ASSERT_TRUE(server->run({"xdotool", "mousemove", cx, cy}));

        // One left click should produce exactly a press followed by a release.
        ASSERT_TRUE(server->run({"xdotool", "click", "1"}));
        ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }));
        EXPECT_EQ(events[0].kind, TrayEventKind::Click);
        EXPECT_EQ(events[0].button, TrayButton::Left);
        EXPECT_EQ(events[0].state, TrayButtonState::Down);
        EXPECT_EQ(events[1].button, TrayButton::Left);
        EXPECT_EQ(events[1].state, TrayButtonState::Up);
        // Gives a wrongly opened menu time to map before the check.
        pump_for(200);
        EXPECT_FALSE(gtk_widget_get_mapped(tray.menu())) << "a left click must not open the menu";

        ASSERT_TRUE(server->run({"xdotool", "click", "3"}));
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(tray.menu()); })) << "no menu on right click";
        // Events 2 and 3 come from the right click, and index 3 is its release.
        ASSERT_GE(events.size(), 4u);
        EXPECT_EQ(events[3].button, TrayButton::Right);
        EXPECT_EQ(events[3].state, TrayButtonState::Up);

        // The menu shows the four texts in order; clicking the second one reports its id.
        GList* items = gtk_container_get_children(GTK_CONTAINER(tray.menu()));
        // The menu holds exactly the four entries from spec.menu.
        ASSERT_EQ(g_list_length(items), 4u);
        std::vector<std::string> labels;
        for (GList* i = items; i; i = i->next) labels.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
        EXPECT_EQ(labels, (std::vector<std::string>{"Show Qelvory", "Take snap  (Ctrl+Shift+S)", "Open save folder",
                                                     "Quit"}));
        // Index 1 is the entry whose id is "snap".
        GtkWidget* snap = GTK_WIDGET(g_list_nth_data(items, 1));
        // Frees only the list, not the widgets it points to.
        g_list_free(items);
        // Waits until the popped-up menu has laid out the item, so its allocation is meaningful.
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_height(snap) > 1; }));
        int ox = 0, oy = 0;
        // The origin is the item's window in root coordinates. Adding the allocation's offset and
        // half its size gives the item's centre on screen.
        gdk_window_get_origin(gtk_widget_get_window(snap), &ox, &oy);
        GtkAllocation alloc;
        gtk_widget_get_allocation(snap, &alloc);
        ASSERT_TRUE(server->run({"xdotool", "mousemove", std::to_string(ox + alloc.x + alloc.width / 2),
                                 std::to_string(oy + alloc.y + alloc.height / 2)}));
        // Lets the menu react to the pointer entering the item before the click.
        pump_for(100);
        ASSERT_TRUE(server->run({"xdotool", "click", "1"}));
        // Only the clicked entry's id should be reported, once.
        ASSERT_TRUE(pump_until([&] { return !chosen.empty(); }));
        EXPECT_EQ(chosen, std::vector<std::string>{"snap"});
    }
    pump_for(100);  // lets GTK finish with the destroyed icon before the display closes
}

}  // namespace
}  // namespace qelvory

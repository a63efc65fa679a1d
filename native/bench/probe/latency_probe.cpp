// latency_probe: times the running program from outside, through the X server. The input it sends
// (XTest) and the screen, files and selections it watches share one clock (CLOCK_MONOTONIC).
//
//   latency_probe show desktop|solid
//       maps the probe window, prints "ready" once it is on the screen, waits for SIGTERM
//   latency_probe hotkey RUNS desktop|solid
//       Ctrl+Shift+S -> overlay mapped (X event) / first change of the probe pixel / frozen frame
//       drawn under the shade (probe pixel = 0.65 x C); Escape closes it again
//   latency_probe drag RUNS SAVE_ROOT [SETTLE_MS]
//       full-screen drag in the overlay; button release -> snap file closed and CLIPBOARD owner set;
//       the release comes SETTLE_MS (500) after the last motion
//   latency_probe startup RUNS LOG_DIR PROGRAM [ARGS...]
//       process start -> tray icon embedded in trayer; then checks that the hotkey is grabbed
//   latency_probe versus RUNS PEER_NAME PEER_PROGRAM [ARGS...]
//       trials of Qelvory (Ctrl+Shift+S) and a peer (its command started) by turns, over a desktop
//       picture on the root window that changes before every trial: trigger -> the new picture
//       drawn under a shade on the first monitor, and for Qelvory also trigger -> its page's magnifier
//       showing the new picture as the pointer moves (the whole overlay ready); Escape closes each
//
// Each timed mode prints one line per run, then one summary line per figure (milliseconds):
//   result NAME n=N median=M p90=P min=A max=B
// and counts of what went wrong on the way: "count NAME K of N".
// The first run of "hotkey" and "drag" is a warm-up, printed as "first ..." and left out.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../screen_content.h"

namespace {

using qelvory::RgbaImage;

// ---- clock and statistics ------------------------------------------------------------------

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void sleep_ms(double ms) {
    timespec ts{time_t(ms / 1000), long(std::fmod(ms, 1000.0) * 1e6)};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

// Median (mean of the middle two for an even count) and nearest-rank 90th percentile.
void print_result(const char* name, std::vector<double> v) {
    if (v.empty()) {
        std::printf("result %s n=0\n", name);
        return;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    const double p90 = v[size_t(std::ceil(0.9 * double(n))) - 1];
    std::printf("result %s n=%zu median=%.1f p90=%.1f min=%.1f max=%.1f\n", name, n, median, p90, v.front(),
                v.back());
}

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "latency_probe: %s\n", what);
    std::fflush(stdout);
    std::exit(1);
}

// ---- X basics --------------------------------------------------------------------------------

Display* dpy = nullptr;
Window root = 0;
int screen_w = 0, screen_h = 0;
int last_x_error = 0;

int on_x_error(Display*, XErrorEvent* e) {
    // Windows of other clients can vanish between a query and the next one; callers look at this.
    last_x_error = e->error_code;
    return 0;
}

void open_display() {
    dpy = XOpenDisplay(nullptr);
    if (!dpy) die("cannot open the display");
    XSetErrorHandler(on_x_error);
    root = DefaultRootWindow(dpy);
    screen_w = DisplayWidth(dpy, DefaultScreen(dpy));
    screen_h = DisplayHeight(dpy, DefaultScreen(dpy));
    int ev = 0, er = 0, maj = 0, min = 0;
    if (!XTestQueryExtension(dpy, &ev, &er, &maj, &min)) die("no XTest extension");
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};
bool near(Rgb a, Rgb b, int tol) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}
Rgb shaded(Rgb c) {
    // The overlay's shade: black at 35 % over the frozen frame.
    auto f = [](int v) { return int(std::lround(v * 0.65)); };
    return {f(c.r), f(c.g), f(c.b)};
}

// One pixel of the screen as it is now (a 1x1 GetImage of the root: a round trip).
Rgb read_pixel(int x, int y) {
    XImage* img = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return {-1, -1, -1};
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
}

KeyCode keycode(KeySym sym) {
    const KeyCode k = XKeysymToKeycode(dpy, sym);
    if (!k) die("keysym without a keycode");
    return k;
}

void send_hotkey() {
    const KeyCode ctrl = keycode(XK_Control_L), shift = keycode(XK_Shift_L), s = keycode(XK_s);
    XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    XTestFakeKeyEvent(dpy, s, True, CurrentTime);
    XTestFakeKeyEvent(dpy, s, False, CurrentTime);
    XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
    XFlush(dpy);
}

void send_key(KeySym sym) {
    XTestFakeKeyEvent(dpy, keycode(sym), True, CurrentTime);
    XTestFakeKeyEvent(dpy, keycode(sym), False, CurrentTime);
    XFlush(dpy);
}

void move_pointer(int x, int y) {
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XFlush(dpy);
}

void button(bool down) {
    XTestFakeButtonEvent(dpy, 1, down ? True : False, CurrentTime);
    XFlush(dpy);
}

// ---- the probe window ------------------------------------------------------------------------

// Two colours by turns, so a frozen frame left from the run before is never taken for this one.
const Rgb COLOURS[2] = {{230, 140, 40}, {40, 170, 230}};

// Away from the tip (top centre), the tray (top right) and the magnifier and labels, which follow
// the pointer (parked at the centre, or at the far corners during a drag).
constexpr int PROBE_X = 60, PROBE_Y = 1000;

// A pixmap of the screen's depth holding `data` (w x h, 0x00RRGGBB a pixel, malloc'd; taken over:
// the XImage frees it), made on the drawable's screen.
Pixmap pixmap_of(uint32_t* data, int w, int h, Drawable on) {
    Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
    const int depth = DefaultDepth(dpy, DefaultScreen(dpy));
    XImage* img = XCreateImage(dpy, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char*>(data), unsigned(w),
                               unsigned(h), 32, 0);
    if (!img) die("XCreateImage failed");
    Pixmap pm = XCreatePixmap(dpy, on, unsigned(w), unsigned(h), unsigned(depth));
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
    XFreeGC(dpy, gc);
    XDestroyImage(img);
    XSync(dpy, False);
    return pm;
}

class ProbeWindow {
public:
    // desktop: a desktop-like picture with a patch of C around the probe pixel, so the frozen
    // frame costs what a real screen costs to encode; solid: the whole screen is C.
    explicit ProbeWindow(bool desktop) {
        window_ = XCreateSimpleWindow(dpy, root, 0, 0, unsigned(screen_w), unsigned(screen_h), 0, 0, 0);
        XStoreName(dpy, window_, "Qelvory latency probe");
        Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
        Atom fullscreen = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
        XChangeProperty(dpy, window_, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&fullscreen), 1);
        for (int i = 0; i < 2; ++i) pixmaps_[i] = make_pixmap(desktop, COLOURS[i]);
        XSetWindowBackgroundPixmap(dpy, window_, pixmaps_[0]);
        XSelectInput(dpy, window_, StructureNotifyMask);
        XMapRaised(dpy, window_);
        XEvent ev;
        do XWindowEvent(dpy, window_, StructureNotifyMask, &ev);
        while (ev.type != MapNotify);
        if (!show(0)) die("the probe window does not show on the screen");
    }

    Window id() const { return window_; }
    Rgb colour() const { return COLOURS[current_]; }

    // Switches to colour i and waits until the probe pixel shows it.
    bool show(int i) {
        current_ = i;
        XSetWindowBackgroundPixmap(dpy, window_, pixmaps_[i]);
        XClearWindow(dpy, window_);
        XFlush(dpy);
        return wait_for_colour(COLOURS[i], 5000);
    }

    static bool wait_for_colour(Rgb c, double timeout_ms) {
        const double end = now_ms() + timeout_ms;
        while (now_ms() < end) {
            if (near(read_pixel(PROBE_X, PROBE_Y), c, 2)) return true;
            sleep_ms(1);
        }
        return false;
    }

private:
    Pixmap make_pixmap(bool desktop, Rgb c) {
        const int w = screen_w, h = screen_h;
        RgbaImage picture = desktop ? qelvory::bench::screen_like(uint32_t(w), uint32_t(h))
                                    : RgbaImage{uint32_t(w), uint32_t(h), std::vector<uint8_t>(size_t(w) * h * 4)};
        auto inside_patch = [&](int x, int y) {
            return !desktop || (x < 200 && y >= h - 160 && y < h - 20);
        };
        // XImage takes over the buffer and frees it with free().
        auto* data = static_cast<uint32_t*>(std::malloc(size_t(w) * h * 4));
        if (!data) die("out of memory");
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &picture.pixels[(size_t(y) * w + x) * 4];
                const Rgb v = inside_patch(x, y) ? c : Rgb{p[0], p[1], p[2]};
                data[size_t(y) * w + x] = uint32_t(v.r) << 16 | uint32_t(v.g) << 8 | uint32_t(v.b);
            }
        return pixmap_of(data, w, h, window_);
    }

    Window window_ = 0;
    Pixmap pixmaps_[2] = {};
    int current_ = 0;
};

// Frames the window manager maps for other clients (the overlay) show up here.
void watch_root_maps() {
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);
}

// Takes the queued events; returns the time of the first MapNotify of a window other than `own`.
std::optional<double> drain_events(Window own, bool (*other)(const XEvent&) = nullptr) {
    std::optional<double> mapped;
    while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify && ev.xmap.event == root && ev.xmap.window != own && !mapped) mapped = now_ms();
        if (other) other(ev);
    }
    return mapped;
}

// Escape presses that did not close the overlay (a second Escape was needed).
int swallowed_escapes = 0;

// Closes the overlay and waits for the probe colour: Escape, Escape again, then a click without a
// drag, which also closes it.
bool close_overlay(const ProbeWindow& w) {
    send_key(XK_Escape);
    if (ProbeWindow::wait_for_colour(w.colour(), 1500)) return true;
    ++swallowed_escapes;
    std::fprintf(stderr, "latency_probe: Escape did not close the overlay; pressing it again\n");
    send_key(XK_Escape);
    if (ProbeWindow::wait_for_colour(w.colour(), 1500)) return true;
    std::fprintf(stderr, "latency_probe: a second Escape did not close it either; clicking\n");
    button(true);
    button(false);
    return ProbeWindow::wait_for_colour(w.colour(), 3000);
}

const char* colour_name(Rgb p, Rgb c, Rgb other) {
    if (near(p, shaded(c), 4)) return "frame";
    if (near(p, shaded(other), 4)) return "stale-frame";
    if (p.r <= 8 && p.g <= 8 && p.b <= 8) return "black";
    if (near(p, c, 2)) return "probe";
    return "other";
}

// ---- hotkey -> overlay -----------------------------------------------------------------------

struct OverlayTimes {
    double mapped = -1;   // MapNotify of the overlay's frame on the root
    double changed = -1;  // probe pixel first differs from C
    double drawn = -1;    // probe pixel is C under the shade
    Rgb first{};
};

// Sends the hotkey at t0 and polls the probe pixel until the shaded frame shows.
bool open_overlay(ProbeWindow& w, OverlayTimes& out, double timeout_ms = 5000) {
    const Rgb c = w.colour();
    const Rgb want = shaded(c);
    drain_events(w.id());
    const double t0 = now_ms();
    send_hotkey();
    const double end = t0 + timeout_ms;
    Rgb p{};
    while (now_ms() < end) {
        p = read_pixel(PROBE_X, PROBE_Y);
        const double t = now_ms();
        if (auto m = drain_events(w.id()); m && out.mapped < 0) out.mapped = *m - t0;
        if (out.changed < 0 && !near(p, c, 2)) {
            out.changed = t - t0;
            out.first = p;
        }
        if (near(p, want, 4)) {
            out.drawn = t - t0;
            return true;
        }
        sleep_ms(0.25);  // leaves the X server to the program between looks
    }
    std::fprintf(stderr, "latency_probe: no shaded frame within %.0f ms; probe pixel rgb(%d,%d,%d), want rgb(%d,%d,%d)\n",
                 timeout_ms, p.r, p.g, p.b, want.r, want.g, want.b);
    return false;
}

int run_hotkey(int runs, bool desktop) {
    ProbeWindow w(desktop);
    watch_root_maps();
    move_pointer(screen_w / 2, screen_h / 2);
    std::vector<double> mapped, changed, drawn;
    int failures = 0, stale = 0;
    for (int i = 0; i <= runs; ++i) {
        if (!w.show(i % 2)) die("probe colour did not show");
        sleep_ms(150);
        OverlayTimes t;
        const bool ok = open_overlay(w, t);
        const Rgb other = COLOURS[(i + 1) % 2];
        std::printf("%s %d mapped=%.1f changed=%.1f drawn=%.1f first=%s rgb(%d,%d,%d)\n", i == 0 ? "first" : "run", i,
                    t.mapped, t.changed, t.drawn, t.changed < 0 ? "-" : colour_name(t.first, w.colour(), other),
                    t.first.r, t.first.g, t.first.b);
        std::fflush(stdout);
        if (!ok) ++failures;
        if (ok && i > 0) {
            if (t.changed >= 0 && near(t.first, shaded(other), 4)) ++stale;
            if (t.mapped >= 0) mapped.push_back(t.mapped);
            changed.push_back(t.changed);
            drawn.push_back(t.drawn);
        }
        sleep_ms(100);  // the overlay takes the focus as it shows; Escape goes to it
        if (!close_overlay(w)) die("the overlay does not close (Escape, click)");
        if (failures >= 3) die("three runs without a drawn frame");
        sleep_ms(250);
    }
    const std::string tag = desktop ? "desktop" : "solid";
    print_result(("hotkey_mapped_" + tag).c_str(), mapped);
    print_result(("hotkey_changed_" + tag).c_str(), changed);
    print_result(("hotkey_drawn_" + tag).c_str(), drawn);
    // The frame of the run before showed first: the overlay reopens with the old picture.
    std::printf("count hotkey_stale_frame_first_%s %d of %zu\n", tag.c_str(), stale, drawn.size());
    std::printf("count hotkey_escape_swallowed_%s %d of %d\n", tag.c_str(), swallowed_escapes, runs + 1);
    return failures ? 1 : 0;
}

// ---- mouse-up -> file and clipboard ----------------------------------------------------------

int xfixes_event_base = 0;
Atom clipboard_atom = 0;
double clip_time = -1;

bool note_clipboard(const XEvent& ev) {
    if (ev.type != xfixes_event_base + XFixesSelectionNotify) return false;
    const auto& s = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
    if (s.selection == clipboard_atom && s.subtype == XFixesSetSelectionOwnerNotify && s.owner != None &&
        clip_time < 0)
        clip_time = now_ms();
    return true;
}

std::string month_folder(const std::string& save_root) {
    const time_t t = time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    char month[16];
    std::strftime(month, sizeof month, "%Y-%m", &local);
    return save_root + "/" + month;
}

// Reads what inotify has; the time a snap file was closed after writing (or moved in), if any.
std::optional<double> drain_inotify(int fd, const std::string& dir) {
    std::optional<double> closed;
    alignas(inotify_event) char buf[8192];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        const double t = now_ms();
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            p += sizeof(inotify_event) + e->len;
            if (!e->len || !(e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))) continue;
            const std::string name = e->name;
            if (name.rfind("snap_", 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".png") continue;
            struct stat st{};
            if (stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > 0 && !closed) closed = t;
        }
    }
    return closed;
}

int run_drag(int runs, const std::string& save_root, double settle_ms) {
    int fixes_error = 0;
    if (!XFixesQueryExtension(dpy, &xfixes_event_base, &fixes_error)) die("no XFixes extension");
    clipboard_atom = XInternAtom(dpy, "CLIPBOARD", False);
    XFixesSelectSelectionInput(dpy, root, clipboard_atom, XFixesSetSelectionOwnerNotifyMask);

    // The program makes the month folder on its first save; made here, it can be watched from run 1.
    const std::string dir = month_folder(save_root);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) die(("cannot make " + dir + ": " + ec.message()).c_str());
    const int ino = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ino < 0 || inotify_add_watch(ino, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) die("inotify failed");

    ProbeWindow w(true);
    watch_root_maps();
    // The pause between hiding the overlay and the capture; not the program's own work.
    constexpr double FIXED_PAUSE_MS = 200;
    std::vector<double> total, file, clip, hidden;
    int failures = 0;
    for (int i = 0; i <= runs; ++i) {
        if (!w.show(i % 2)) die("probe colour did not show");
        move_pointer(screen_w / 2, screen_h / 2);
        sleep_ms(150);
        OverlayTimes opened;
        if (!open_overlay(w, opened)) die("the overlay did not show its frame");
        sleep_ms(300);
        move_pointer(0, 0);
        sleep_ms(30);
        button(true);
        sleep_ms(30);
        for (int s = 1; s <= 10; ++s) {
            move_pointer((screen_w - 1) * s / 10, (screen_h - 1) * s / 10);
            sleep_ms(15);
        }
        // Lets the page catch up with the motion (each step repaints the full-screen view), so the
        // release is timed on its own and not behind a queue of motion.
        sleep_ms(settle_ms);
        drain_inotify(ino, dir);
        clip_time = -1;
        drain_events(w.id(), [](const XEvent& ev) { return note_clipboard(ev); });
        clip_time = -1;

        const double t0 = now_ms();
        button(false);
        double t_file = -1, t_hidden = -1;
        const double end = t0 + 10000;
        pollfd fds[2] = {{ino, POLLIN, 0}, {ConnectionNumber(dpy), POLLIN, 0}};
        while (now_ms() < end && (t_file < 0 || clip_time < 0 || t_hidden < 0)) {
            if (t_hidden < 0 && near(read_pixel(PROBE_X, PROBE_Y), w.colour(), 2)) t_hidden = now_ms();
            drain_events(w.id(), [](const XEvent& ev) { return note_clipboard(ev); });
            if (auto closed = drain_inotify(ino, dir); closed && t_file < 0) t_file = *closed;
            if (t_file >= 0 && clip_time >= 0 && t_hidden >= 0) break;
            // A short wait while the screen is watched too, a longer one for the descriptors only.
            const timespec wait{0, t_hidden < 0 ? 250'000L : 5'000'000L};
            ppoll(fds, 2, &wait, nullptr);
        }
        const bool ok = t_file >= 0 && clip_time >= 0;
        const double done = std::max(t_file, clip_time);
        std::printf("%s %d total=%.1f file=%.1f clipboard=%.1f hidden=%.1f (after the %.0f ms pause; hidden from release)\n",
                    i == 0 ? "first" : "run", i, ok ? done - t0 - FIXED_PAUSE_MS : -1.0,
                    t_file < 0 ? -1.0 : t_file - t0 - FIXED_PAUSE_MS,
                    clip_time < 0 ? -1.0 : clip_time - t0 - FIXED_PAUSE_MS, t_hidden < 0 ? -1.0 : t_hidden - t0,
                    FIXED_PAUSE_MS);
        std::fflush(stdout);
        if (!ok) {
            std::fprintf(stderr, "latency_probe: run %d: %s\n", i,
                         t_file < 0 && clip_time < 0 ? "no file and no clipboard owner"
                         : t_file < 0                ? "no snap file closed"
                                                     : "no CLIPBOARD owner change");
            if (++failures >= 3) die("three drags without a result");
            if (t_hidden < 0) close_overlay(w);
        } else if (i > 0) {
            total.push_back(done - t0 - FIXED_PAUSE_MS);
            file.push_back(t_file - t0 - FIXED_PAUSE_MS);
            clip.push_back(clip_time - t0 - FIXED_PAUSE_MS);
            if (t_hidden >= 0) hidden.push_back(t_hidden - t0);
        }
        sleep_ms(300);
    }
    print_result("drag_total", total);
    print_result("drag_file", file);
    print_result("drag_clipboard", clip);
    print_result("drag_overlay_hidden", hidden);
    return failures ? 1 : 0;
}

// ---- start-up -> tray icon -------------------------------------------------------------------

std::string instance_name(Window w) {
    XClassHint hint{};
    std::string name;
    if (XGetClassHint(dpy, w, &hint)) {
        if (hint.res_name) name = hint.res_name;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    return name;
}

std::vector<Window> children(Window w) {
    Window r = 0, parent = 0, *list = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(dpy, w, &r, &parent, &list, &n) && list) {
        out.assign(list, list + n);
        XFree(list);
    }
    return out;
}

// trayer's panel: a viewable window of instance "panel", a child of the root or of a frame.
Window find_panel() {
    for (Window top : children(root)) {
        std::vector<Window> candidates{top};
        for (Window c : children(top)) candidates.push_back(c);
        for (Window c : candidates) {
            XWindowAttributes a{};
            if (instance_name(c) == "panel" && XGetWindowAttributes(dpy, c, &a) && a.map_state == IsViewable)
                return c;
        }
    }
    return 0;
}

// Icons embedded in the panel: viewable windows two levels down (trayer's socket, then the icon).
std::set<Window> tray_icons(Window panel) {
    std::set<Window> icons;
    for (Window socket : children(panel))
        for (Window icon : children(socket)) {
            XWindowAttributes a{};
            last_x_error = 0;
            if (XGetWindowAttributes(dpy, icon, &a) && !last_x_error && a.map_state == IsViewable && a.width >= 8 &&
                a.height >= 8)
                icons.insert(icon);
        }
    return icons;
}

// Whether someone holds Ctrl+Shift+S: our own grab must fail with BadAccess. A grab that succeeds
// is ours, and is let go at once.
bool hotkey_taken() {
    const KeyCode s = keycode(XK_s);
    XSync(dpy, False);
    last_x_error = 0;
    XGrabKey(dpy, s, ControlMask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    if (last_x_error == BadAccess) return true;
    if (last_x_error == 0) {
        XUngrabKey(dpy, s, ControlMask | ShiftMask, root);
        XSync(dpy, False);
    }
    return false;
}

bool alive(pid_t pid, int* status) { return waitpid(pid, status, WNOHANG) == 0; }

int run_startup(int runs, const std::string& log_dir, char** argv) {
    const Window panel = find_panel();
    if (!panel) die("no trayer panel");
    const std::set<Window> before = tray_icons(panel);
    std::vector<double> icon, quit;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        const std::string out = log_dir + "/startup-" + std::to_string(i) + ".out";
        const std::string err = log_dir + "/startup-" + std::to_string(i) + ".err";
        const double t0 = now_ms();
        const pid_t pid = fork();
        if (pid < 0) die("fork failed");
        if (pid == 0) {
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = open("/dev/null", O_RDONLY);
            if (o < 0 || e < 0 || in < 0) _exit(126);
            dup2(in, 0), dup2(o, 1), dup2(e, 2);
            execv(argv[0], argv);
            _exit(127);
        }
        double t_icon = -1;
        int status = 0;
        bool exited = false;
        Window new_icon = 0;
        while (now_ms() < t0 + 30000) {
            for (Window w : tray_icons(panel))
                if (!before.count(w)) new_icon = w;
            if (new_icon) {
                t_icon = now_ms() - t0;
                break;
            }
            if (!alive(pid, &status)) {
                exited = true;
                break;
            }
            sleep_ms(1);
        }
        const bool armed = t_icon >= 0 && hotkey_taken();
        std::printf("run %d icon=%.1f hotkey=%s", i, t_icon,
                    exited ? "exited-early" : t_icon < 0 ? "no-icon" : armed ? "grabbed" : "NOT-GRABBED");
        if (t_icon >= 0 && armed) icon.push_back(t_icon);
        else ++failures;

        double t_quit = -1;
        if (!exited) {
            const double k = now_ms();
            kill(pid, SIGTERM);
            while (alive(pid, &status) && now_ms() < k + 10000) sleep_ms(0.5);
            if (alive(pid, &status)) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            } else {
                t_quit = now_ms() - k;
                quit.push_back(t_quit);
            }
        }
        std::printf(" exit_after_term=%.1f\n", t_quit);
        std::fflush(stdout);
        // The next run must not find this one's icon or hotkey.
        const double end = now_ms() + 5000;
        while (new_icon && now_ms() < end && tray_icons(panel).count(new_icon)) sleep_ms(5);
        sleep_ms(500);
        if (failures >= 3) die("three start-ups without an armed tray icon");
    }
    print_result("startup_tray_icon", icon);
    print_result("startup_exit_after_sigterm", quit);
    return failures ? 1 : 0;
}

// ---- show ------------------------------------------------------------------------------------

volatile sig_atomic_t stop = 0;

int run_show(bool desktop) {
    signal(SIGTERM, [](int) { stop = 1; });
    ProbeWindow w(desktop);
    std::printf("ready\n");
    std::fflush(stdout);
    while (!stop) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
        }
        sleep_ms(50);
    }
    return 0;
}

// ---- Qelvory beside a peer -------------------------------------------------------------------

struct Area {
    int x = 0, y = 0, w = 0, h = 0;
};

// The first monitor RandR lists (the one Qelvory freezes), else the whole screen.
Area first_monitor() {
    int n = 0;
    XRRMonitorInfo* list = XRRGetMonitors(dpy, root, True, &n);
    Area a{0, 0, screen_w, screen_h};
    if (list && n > 0) a = {list[0].x, list[0].y, list[0].width, list[0].height};
    if (list) XRRFreeMonitors(list);
    return a;
}

// Three marks on the first monitor, away from the tip (top centre), the tray (top right), the
// magnifier and label (around the pointer, parked at the centre) and a peer's help text (centre).
constexpr int MARKS = 3, MARK_W = 160, MARK_H = 110;
struct Mark {
    int x, y;  // the point read, in the middle of the mark
};
Mark mark_at(const Area& m, int i) {
    const int xs[MARKS] = {m.x + 100, m.x + m.w - 100, m.x + 100};
    const int ys[MARKS] = {m.y + m.h - 120, m.y + m.h - 120, m.y + 160};
    return {xs[i], ys[i]};
}
// No colour here is a multiple of another, so a shaded copy of one picture never passes for a
// shaded copy of the next; every mark changes colour at each picture.
const Rgb MARK_COLOURS[MARKS] = {{230, 140, 40}, {40, 170, 230}, {200, 60, 200}};
constexpr int PICTURES = 3;
Rgb mark_colour(int picture, int mark) { return MARK_COLOURS[(picture + mark) % MARKS]; }

// p is c under a black shade of some opacity (the same at every mark): k = p / c, 0.1 <= k <= 0.92.
std::optional<double> shade_factor(Rgb p, Rgb c) {
    const int top = std::max({c.r, c.g, c.b});
    const int got = top == c.r ? p.r : top == c.g ? p.g : p.b;
    const double k = double(got) / top;
    if (k < 0.1 || k > 0.92) return std::nullopt;
    auto close = [k](int v, int want) { return std::abs(v - k * want) <= 4.5; };
    if (!close(p.r, c.r) || !close(p.g, c.g) || !close(p.b, c.b)) return std::nullopt;
    return k;
}

class DesktopPictures {
public:
    // One picture per colour set, each a desktop-like image per monitor with its text scrolled
    // elsewhere, so the whole screen (not only the marks) is new at every trial.
    explicit DesktopPictures(const Area& first) : first_(first) {
        int n = 0;
        XRRMonitorInfo* list = XRRGetMonitors(dpy, root, True, &n);
        std::vector<Area> monitors;
        for (int i = 0; i < n; ++i) monitors.push_back({list[i].x, list[i].y, list[i].width, list[i].height});
        if (list) XRRFreeMonitors(list);
        if (monitors.empty()) monitors.push_back({0, 0, screen_w, screen_h});
        for (int p = 0; p < PICTURES; ++p) pixmaps_[p] = make(p, monitors);
    }
    ~DesktopPictures() {
        for (Pixmap pm : pixmaps_) XFreePixmap(dpy, pm);
    }

    // Puts picture p on the root window and waits until every mark shows it.
    bool show(int p) {
        current_ = p;
        XSetWindowBackgroundPixmap(dpy, root, pixmaps_[p]);
        XClearWindow(dpy, root);
        XFlush(dpy);
        return wait_plain(5000);
    }
    bool wait_plain(double timeout_ms) const {
        const double end = now_ms() + timeout_ms;
        while (now_ms() < end) {
            bool all = true;
            for (int i = 0; i < MARKS && all; ++i) all = near(read_mark(i), mark_colour(current_, i), 2);
            if (all) return true;
            sleep_ms(2);
        }
        return false;
    }
    Rgb read_mark(int i) const {
        const Mark m = mark_at(first_, i);
        return read_pixel(m.x, m.y);
    }
    // Every mark shows this picture's colour under one shade.
    bool shaded_now() const {
        std::optional<double> k0;
        for (int i = 0; i < MARKS; ++i) {
            auto k = shade_factor(read_mark(i), mark_colour(current_, i));
            if (!k || (k0 && std::abs(*k - *k0) > 0.04)) return false;
            if (!k0) k0 = k;
        }
        return true;
    }

private:
    Pixmap make(int p, const std::vector<Area>& monitors) {
        const int w = screen_w, h = screen_h;
        auto* data = static_cast<uint32_t*>(std::calloc(size_t(w) * h, 4));  // XImage frees it
        if (!data) die("out of memory");
        for (size_t mi = 0; mi < monitors.size(); ++mi) {
            const Area& m = monitors[mi];
            const RgbaImage pic =
                qelvory::bench::screen_like(uint32_t(m.w), uint32_t(m.h), uint32_t(p * 37 + mi * 11));
            for (int y = 0; y < m.h && m.y + y < h; ++y)
                for (int x = 0; x < m.w && m.x + x < w; ++x) {
                    const uint8_t* q = &pic.pixels[(size_t(y) * m.w + x) * 4];
                    data[size_t(m.y + y) * w + m.x + x] = uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
                }
        }
        for (int i = 0; i < MARKS; ++i) {
            const Mark mk = mark_at(first_, i);
            const Rgb c = mark_colour(p, i);
            for (int y = mk.y - MARK_H / 2; y < mk.y + MARK_H / 2; ++y)
                for (int x = mk.x - MARK_W / 2; x < mk.x + MARK_W / 2; ++x)
                    if (x >= 0 && y >= 0 && x < w && y < h)
                        data[size_t(y) * w + x] = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b);
        }
        return pixmap_of(data, w, h, root);
    }

    Area first_;
    Pixmap pixmaps_[PICTURES] = {};
    int current_ = 0;
};

// Median and nearest-rank 95th percentile.
struct Summary {
    size_t n = 0;
    double median = -1, p95 = -1;
};
Summary summarise(std::vector<double> v) {
    Summary s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.n = v.size();
    s.median = s.n % 2 ? v[s.n / 2] : (v[s.n / 2 - 1] + v[s.n / 2]) / 2;
    s.p95 = v[size_t(std::ceil(0.95 * double(s.n))) - 1];
    return s;
}

void start_detached(char** argv) {
    const pid_t pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDWR);
        if (in >= 0) dup2(in, 0), dup2(in, 1);
        execvp(argv[0], argv);
        _exit(127);
    }
}

// The pointer for Qelvory's trials: just above and right of mark 0, so that its magnifier (which
// flips above the pointer near the bottom edge) shows mark 0's colour, unshaded, at the spot read,
// where the screen itself shows no mark. The page draws the magnifier only once it holds the new
// frame and answers the pointer: the whole overlay is ready.
struct MagnifierLook {
    int pointer_x, pointer_y, spot_x, spot_y;
};
// A mouse reports its motion 125 times a second.
constexpr double MOVE_EVERY_MS = 8;

MagnifierLook magnifier_look(const Area& m) {
    const Mark mk = mark_at(m, 0);
    const int px = mk.x + 30, py = mk.y - 30;
    // The page's rule: 24 px right of the pointer, and 174 px above it within 174 px of the bottom.
    const int mag_x = px - m.x + 24 + 150 > m.w ? px - 174 : px + 24;
    const int mag_y = py - m.y + 24 + 150 > m.h ? py - 174 : py + 24;
    // 9 px right of and below the circle's centre: off its cross lines, 3 px from the pointer in the frame.
    return {px, py, mag_x + 75 + 9, mag_y + 75 + 9};
}

int run_versus(int runs, const std::string& peer_name, char** peer_argv) {
    signal(SIGCHLD, SIG_IGN);  // the peer's command processes reap themselves
    const Area first = first_monitor();
    DesktopPictures pictures(first);
    const MagnifierLook look = magnifier_look(first);
    const int centre_x = first.x + first.w / 2, centre_y = first.y + first.h / 2;
    move_pointer(centre_x, centre_y);
    const std::string names[2] = {"qelvory", peer_name};
    std::vector<double> times[2], ready_times;
    int failures[2] = {0, 0}, picture = 0;
    for (int i = 0; i <= runs; ++i) {
        for (int who = 0; who < 2; ++who) {
            picture = (picture + 1) % PICTURES;
            if (!pictures.show(picture)) die("the desktop picture does not show");
            if (who == 0) move_pointer(look.pointer_x, look.pointer_y);
            sleep_ms(200);
            const double t0 = now_ms();
            if (who == 0)
                send_hotkey();
            else
                start_detached(peer_argv);
            double drawn = -1, changed = -1, ready = -1, last_move = t0;
            bool moved = false;
            Rgb first{};
            // One pixel read per look (the X server serves both programs too); the other marks
            // only once the first shows the new picture shaded. For Qelvory the pointer moves by a
            // pixel as often as a mouse reports, and the magnifier's spot is read until it shows mark 0.
            while (now_ms() < t0 + 8000) {
                const Rgb p0 = pictures.read_mark(0);
                if (changed < 0 && !near(p0, mark_colour(picture, 0), 2)) {
                    changed = now_ms() - t0;
                    first = p0;
                }
                if (drawn < 0 && shade_factor(p0, mark_colour(picture, 0)) && pictures.shaded_now()) {
                    drawn = now_ms() - t0;
                    if (changed < 0) changed = drawn;
                }
                if (who == 0 && ready < 0 && near(read_pixel(look.spot_x, look.spot_y), mark_colour(picture, 0), 2))
                    ready = now_ms() - t0;
                if (drawn >= 0 && (who != 0 || ready >= 0)) break;
                if (who == 0 && now_ms() - last_move >= MOVE_EVERY_MS) {
                    moved = !moved;
                    move_pointer(look.pointer_x + (moved ? 1 : 0), look.pointer_y);
                    last_move = now_ms();
                }
                sleep_ms(0.25);
            }
            // What the first mark showed first: rgb of the first change (an old frame, black, ...).
            std::printf("%s %d %s drawn=%.1f ready=%.1f changed=%.1f first=rgb(%d,%d,%d) want=k*rgb(%d,%d,%d)\n",
                        i == 0 ? "first" : "run", i, names[who].c_str(), drawn, ready, changed, first.r, first.g,
                        first.b, mark_colour(picture, 0).r, mark_colour(picture, 0).g, mark_colour(picture, 0).b);
            std::fflush(stdout);
            if (drawn < 0) {
                const Rgb p = pictures.read_mark(0);
                std::fprintf(stderr, "latency_probe: %s: no new picture under a shade within 8 s; mark rgb(%d,%d,%d)\n",
                             names[who].c_str(), p.r, p.g, p.b);
                if (++failures[who] >= 3) die("three trials without the new picture under the shade");
            } else if (i > 0) {
                times[who].push_back(drawn);
                if (who == 0 && ready >= 0) ready_times.push_back(ready);
            }
            if (who == 0) move_pointer(centre_x, centre_y);
            sleep_ms(300);  // the window takes the focus as it shows; Escape goes to it
            send_key(XK_Escape);
            if (!pictures.wait_plain(2000)) {
                send_key(XK_Escape);
                if (!pictures.wait_plain(3000)) die(("Escape does not close " + names[who]).c_str());
            }
            sleep_ms(300);
        }
    }
    Summary s[2];
    for (int who = 0; who < 2; ++who) {
        s[who] = summarise(times[who]);
        std::printf("result versus_%s n=%zu median=%.1f p95=%.1f\n", names[who].c_str(), s[who].n, s[who].median,
                    s[who].p95);
    }
    // The whole overlay: the page's own frame with its magnifier, answering the pointer.
    const Summary r = summarise(ready_times);
    std::printf("result versus_qelvory_ready n=%zu median=%.1f p95=%.1f\n", r.n, r.median, r.p95);
    if (s[0].median > 0 && s[1].median > 0)
        std::printf("result versus_ratio median=%.2f p95=%.2f\n", s[1].median / s[0].median, s[1].p95 / s[0].p95);
    return failures[0] || failures[1] ? 1 : 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: latency_probe show desktop|solid\n"
                 "       latency_probe hotkey RUNS desktop|solid\n"
                 "       latency_probe drag RUNS SAVE_ROOT [SETTLE_MS]\n"
                 "       latency_probe startup RUNS LOG_DIR PROGRAM [ARGS...]\n"
                 "       latency_probe versus RUNS PEER_NAME PEER_PROGRAM [ARGS...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    open_display();
    if (mode == "show") return run_show(std::string(argv[2]) != "solid");
    const int runs = std::atoi(argv[2]);
    if (runs <= 0) return usage();
    if (mode == "hotkey" && argc == 4) return run_hotkey(runs, std::string(argv[3]) != "solid");
    if (mode == "drag" && (argc == 4 || argc == 5)) return run_drag(runs, argv[3], argc == 5 ? std::atof(argv[4]) : 500);
    if (mode == "startup" && argc >= 5) return run_startup(runs, argv[3], argv + 4);
    if (mode == "versus" && argc >= 5) return run_versus(runs, argv[3], argv + 4);
    return usage();
}

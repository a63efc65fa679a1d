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
        Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
        const int depth = DefaultDepth(dpy, DefaultScreen(dpy));
        XImage* img = XCreateImage(dpy, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char*>(data),
                                   unsigned(w), unsigned(h), 32, 0);
        if (!img) die("XCreateImage failed");
        Pixmap pm = XCreatePixmap(dpy, window_, unsigned(w), unsigned(h), unsigned(depth));
        GC gc = XCreateGC(dpy, pm, 0, nullptr);
        XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
        XFreeGC(dpy, gc);
        XDestroyImage(img);
        XSync(dpy, False);
        return pm;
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

int usage() {
    std::fprintf(stderr,
                 "usage: latency_probe show desktop|solid\n"
                 "       latency_probe hotkey RUNS desktop|solid\n"
                 "       latency_probe drag RUNS SAVE_ROOT [SETTLE_MS]\n"
                 "       latency_probe startup RUNS LOG_DIR PROGRAM [ARGS...]\n");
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
    return usage();
}

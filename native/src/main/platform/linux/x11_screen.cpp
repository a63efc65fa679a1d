/*
 * Captures the X screen as RGBA images. X11ScreenCapture holds a shared X11Grabber, and monitors()
 * lists RandR monitors, or else the whole screen, as X11Monitor objects that hold the same
 * grabber, so the connection and the segment live as long as any of them does. A capture uses an
 * MIT-SHM segment when the extension is present and attaching works, and XGetImage otherwise.
 * convert then turns the pixels into RGBA, with a fast path for 32-bit BGRX and a per-pixel path
 * for other masks. The segment is given back ten seconds after the last shared-memory capture.
 */
#include "platform/linux/x11_screen.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <utility>

#include "media/bgra.h"
#include "platform/linux/x11_handles.h"

#include <glib.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
// Xlib's macro would turn qelvory::Status into int below.
#undef Status

namespace qelvory {

namespace {

// Number of bits to shift a masked channel right so that its top bit lands on bit 7.
int shift_to_byte(unsigned long mask) {
    // A zero mask gives a shift of 0. For example, mask 0xFF0000 has its top bit at 23, which
    // gives 16. Mask 0xF800 gives 15−7 = 8, and mask 0x1F gives 4−7 = −3, which becomes a left
    // shift.
    if (mask == 0) return 0;
    int top = 63 - __builtin_clzl(mask);
    return top - 7;
}

uint8_t channel(unsigned long pixel, unsigned long mask, int shift) {
    unsigned long v = pixel & mask;
    v = shift >= 0 ? v >> shift : v << -shift;
    // Fewer than 8 bits: repeat the top bits into the low ones so that full scale stays 255.
    int bits = __builtin_popcountl(mask);
    // For example, a 5-bit full value 0x1F is shifted up to 0xF8, and 0xF8 | (0xF8 >> 5) gives
    // 0xFF. The loop stops once `have` reaches 10.
    if (bits > 0 && bits < 8) {
        unsigned long out = v & 0xFF;
        for (int have = bits; have < 8; have += bits) out |= out >> bits;
        return static_cast<uint8_t>(out);
    }
    return static_cast<uint8_t>(v);
}

}  // namespace

// The connection and the shared segment, shared by the capture service and the monitors it lists.
class X11Grabber {
public:
    // Whether shared memory is possible is decided once here; ensure_shm can later turn it off.
    X11Grabber(Display* display, bool owned) : display_(display), owned_(owned) {
        shm_possible_ = XShmQueryExtension(display_) == True;
    }
    // The pending timer is removed first, so that it cannot fire on a freed grabber. The display
    // is closed only when the grabber owns it, as it does when made by open().
    ~X11Grabber() {
        if (release_source_) g_source_remove(release_source_);
        release_shm();
        if (owned_) XCloseDisplay(display_);
    }
    X11Grabber(const X11Grabber&) = delete;
    X11Grabber& operator=(const X11Grabber&) = delete;

    Display* display() const { return display_; }
    bool shm_possible() const { return shm_possible_; }

    // A zero-size area fails at once. When ensure_shm fails, control falls through to the
    // XGetImage path below.
    Result<RgbaImage> capture(int32_t x, int32_t y, uint32_t w, uint32_t h) {
        if (w == 0 || h == 0) return fail("monitor has no area");
        if (shm_possible_ && ensure_shm(w, h)) {
            XErrorTrap trap(display_);
            XShmGetImage(display_, root(), shm_image_.get(), x, y, AllPlanes);
            if (int code = trap.finish()) return fail("XShmGetImage failed: " + x_error_text(display_, code));
            release_shm_later();
            return convert(shm_image_.get());
        }
        XErrorTrap trap(display_);
        const XImagePtr image(XGetImage(display_, root(), x, y, w, h, AllPlanes, ZPixmap));
        const int code = trap.finish();
        // Either an X error or a null image makes the capture fail.
        if (code || !image)
            return fail("XGetImage failed: " + (code ? x_error_text(display_, code) : std::string("no image")));
        return convert(image.get());
    }

private:
    Window root() const { return DefaultRootWindow(display_); }

    // Keeps one segment across captures; a capture of another size makes a new one.
    bool ensure_shm(uint32_t w, uint32_t h) {
        // A segment is reused only when both sides match exactly; any other size frees the old
        // segment first.
        if (shm_image_ && shm_w_ == w && shm_h_ == h) return true;
        release_shm();
        int screen = DefaultScreen(display_);
        // Destroying it frees its header only: the pixels are the segment's.
        XImagePtr image(XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen),
                                        ZPixmap, nullptr, &shm_info_, w, h));
        if (!image) return false;
        // The segment must hold bytes_per_line × height bytes, row padding included.
        size_t bytes = static_cast<size_t>(image->bytes_per_line) * image->height;
        shm_info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shm_info_.shmid < 0) return false;
        void* addr = shmat(shm_info_.shmid, nullptr, 0);
        // When shmat fails, the segment is marked for removal at once, so it does not stay behind.
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(shm_info_.shmid, IPC_RMID, nullptr);
            return false;
        }
        shm_info_.shmaddr = image->data = static_cast<char*>(addr);
        shm_info_.readOnly = False;
        XErrorTrap trap(display_);
        XShmAttach(display_, &shm_info_);
        int code = trap.finish();
        // Once both sides are attached the segment can be marked for removal: it then goes away
        // with the last detach, even if this process dies.
        shmctl(shm_info_.shmid, IPC_RMID, nullptr);
        // The segment was marked for removal above whether or not the attach worked, so this path
        // only has to detach our side.
        if (code) {
            // A server on another machine cannot reach our memory: stay with plain GetImage.
            shmdt(addr);
            // From now on, every capture skips ensure_shm and uses XGetImage.
            shm_possible_ = false;
            return false;
        }
        shm_image_ = std::move(image);
        shm_w_ = w;
        shm_h_ = h;
        return true;
    }

    // The segment is a whole screen (8 MiB at 1080p): kept for a run of captures, given back once
    // they have stopped. The timer runs on the main loop, as every capture does.
    void release_shm_later() {
        // Each new capture cancels the pending timer. The segment therefore survives as long as
        // captures come less than ten seconds apart.
        if (release_source_) g_source_remove(release_source_);
        release_source_ = g_timeout_add_seconds(KEEP_SEGMENT_SECONDS, [](gpointer self) -> gboolean {
            auto* grabber = static_cast<X11Grabber*>(self);
            // The id is cleared before the release, so the destructor never removes a source that
            // has already finished.
            grabber->release_source_ = 0;
            grabber->release_shm();
            return G_SOURCE_REMOVE;
        }, this);
    }

    // XSync waits until the server has handled the detach before our side unmaps the memory.
    void release_shm() {
        if (!shm_image_) return;
        XShmDetach(display_, &shm_info_);
        XSync(display_, False);
        shm_image_.reset();
        shmdt(shm_info_.shmaddr);
        shm_w_ = shm_h_ = 0;
    }

    // Reads the channel masks of the default visual, not those of the image.
    Result<RgbaImage> convert(XImage* image) const {
        Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
        unsigned long rm = visual->red_mask, gm = visual->green_mask, bm = visual->blue_mask;
        RgbaImage out;
        out.width = static_cast<uint32_t>(image->width);
        out.height = static_cast<uint32_t>(image->height);
        out.pixels.resize(static_cast<size_t>(out.width) * out.height * 4);
        const size_t row_bytes = static_cast<size_t>(out.width) * 4;

        // The usual 24- and 32-bit TrueColor layout: bytes B, G, R, X in memory.
        if (image->format == ZPixmap && image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
            rm == 0xFF0000 && gm == 0x00FF00 && bm == 0x0000FF) {
            const auto* src = reinterpret_cast<const uint8_t*>(image->data);
            // When rows carry no padding, a single call converts the whole buffer. Otherwise each
            // row is converted on its own, and the padding beyond width×4 bytes is skipped.
            if (static_cast<size_t>(image->bytes_per_line) == row_bytes) {
                bgra_to_rgba(src, out.pixels.data(), static_cast<size_t>(out.width) * out.height, true);
            } else {
                for (uint32_t row = 0; row < out.height; ++row)
                    bgra_to_rgba(src + static_cast<size_t>(row) * image->bytes_per_line,
                                 out.pixels.data() + row * row_bytes, out.width, true);
            }
            return out;
        }

        // Visuals that are neither TrueColor nor DirectColor are refused, since only these two
        // kinds are decoded by the channel masks below.
        if (visual->c_class != TrueColor && visual->c_class != DirectColor)
            return fail("unsupported X visual class " + std::to_string(visual->c_class));
        // Anything else (16-bit, other byte orders) pixel by pixel; slow, but such servers are rare.
        const int rs = shift_to_byte(rm), gs = shift_to_byte(gm), bs = shift_to_byte(bm);
        uint8_t* dst = out.pixels.data();
        for (uint32_t py = 0; py < out.height; ++py) {
            for (uint32_t px = 0; px < out.width; ++px) {
                unsigned long p = XGetPixel(image, static_cast<int>(px), static_cast<int>(py));
                dst[0] = channel(p, rm, rs);
                dst[1] = channel(p, gm, gs);
                dst[2] = channel(p, bm, bs);
                // X gives no alpha, so every pixel is made opaque.
                dst[3] = 255;
                dst += 4;
            }
        }
        return out;
    }

    Display* display_;
    bool owned_;
    bool shm_possible_ = false;
    XShmSegmentInfo shm_info_{};
    XImagePtr shm_image_;
    uint32_t shm_w_ = 0, shm_h_ = 0;
    guint release_source_ = 0;
    static constexpr guint KEEP_SEGMENT_SECONDS = 10;
};

namespace {

class X11Monitor : public Monitor {
public:
    X11Monitor(std::shared_ptr<X11Grabber> grabber, int32_t x, int32_t y, uint32_t w, uint32_t h)
        : grabber_(std::move(grabber)), x_(x), y_(y), w_(w), h_(h) {}
    Result<int32_t> x() const override { return x_; }
    Result<int32_t> y() const override { return y_; }
    Result<uint32_t> width() const override { return w_; }
    Result<uint32_t> height() const override { return h_; }
    Result<RgbaImage> capture() override { return grabber_->capture(x_, y_, w_, h_); }

private:
    std::shared_ptr<X11Grabber> grabber_;
    int32_t x_, y_;
    uint32_t w_, h_;
};

// XRRGetMonitors needs RandR 1.5 or later, so version 1.4 counts as no RandR monitors.
bool has_randr_monitors(Display* display) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base)) return false;
    if (!XRRQueryVersion(display, &major, &minor)) return false;
    return major > 1 || (major == 1 && minor >= 5);
}

}  // namespace

// The connection opened here is owned by the grabber. On failure, XDisplayName supplies the name
// that was tried, so a null argument still names a display.
Result<std::unique_ptr<X11ScreenCapture>> X11ScreenCapture::open(const char* display_name) {
    Display* display = XOpenDisplay(display_name);
    if (!display) {
        const char* name = XDisplayName(display_name);
        return fail(std::string("cannot open X display \"") + (name ? name : "") + "\"");
    }
    return std::unique_ptr<X11ScreenCapture>(
        new X11ScreenCapture(std::make_shared<X11Grabber>(display, true)));
}

// A borrowed display is never closed by the grabber.
X11ScreenCapture::X11ScreenCapture(_XDisplay* borrowed)
    : grabber_(std::make_shared<X11Grabber>(borrowed, false)) {}

X11ScreenCapture::X11ScreenCapture(std::shared_ptr<X11Grabber> grabber) : grabber_(std::move(grabber)) {}

X11ScreenCapture::~X11ScreenCapture() = default;

// Reflects the current state, which turns false after the first failed attach.
bool X11ScreenCapture::uses_shared_memory() const { return grabber_->shm_possible(); }

Result<std::vector<std::shared_ptr<Monitor>>> X11ScreenCapture::monitors() {
    Display* display = grabber_->display();
    std::vector<std::shared_ptr<Monitor>> list;
    if (has_randr_monitors(display)) {
        int count = 0;
        // The True argument asks for active monitors only.
        XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        for (int i = 0; info && i < count; ++i) {
            if (info[i].width <= 0 || info[i].height <= 0) continue;
            list.push_back(std::make_shared<X11Monitor>(grabber_, info[i].x, info[i].y,
                                                        static_cast<uint32_t>(info[i].width),
                                                        static_cast<uint32_t>(info[i].height)));
        }
        if (info) XRRFreeMonitors(info);
    }
    // When there is no RandR 1.5, or every monitor had zero size, the list falls back to the whole
    // default screen at 0,0.
    if (list.empty()) {
        int screen = DefaultScreen(display);
        list.push_back(std::make_shared<X11Monitor>(grabber_, 0, 0,
                                                    static_cast<uint32_t>(DisplayWidth(display, screen)),
                                                    static_cast<uint32_t>(DisplayHeight(display, screen))));
    }
    return list;
}

}  // namespace qelvory

/*
 * Shows a picture above every window through the X server itself, and builds the server-side
 * pictures it shows. A Curtain is an override-redirect window whose background is the picture's
 * pixmap: raise maps it on top, open empties its input shape so presses reach what lies under it,
 * and lower removes it; each call flushes at once. server_picture makes a pixmap-backed cairo
 * surface that owns its pixmap. SharedPicture::make fills a shared-memory image through the
 * caller's function and puts it into such a pixmap, and it keeps the segment until the
 * SharedPicture goes.
 */
#include "shell/gtk/overlay_cover_curtain.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <cairo-xlib.h>

namespace qelvory::overlay_cover {

void Curtain::raise(Display* dpy, XResourceId picture, int x, int y, int w, int h) {
    // Any earlier curtain goes first, so one Curtain never holds two windows.
    lower();
    const int screen = DefaultScreen(dpy);
    int event_base = 0, error_base = 0;
    // Without the shape extension the curtain could not later let input through, so none is raised
    // and the state stays down, as lower left it.
    if (!XShapeQueryExtension(dpy, &event_base, &error_base)) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    // The server paints the pixmap itself on each expose: no client drawing is needed for the
    // picture to show.
    a.background_pixmap = picture;
    a.backing_store = NotUseful;
    // No one listens on it and nothing travels on to the root (the window manager's menus): a press
    // on it is dropped, and with no client taking it there is no grab that would outlast the curtain.
    a.do_not_propagate_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ButtonMotionMask;
    window_ = XWindow(dpy, XCreateWindow(dpy, RootWindow(dpy, screen), x, y, unsigned(w), unsigned(h), 0,
                                         DefaultDepth(dpy, screen), InputOutput, DefaultVisual(dpy, screen),
                                         CWOverrideRedirect | CWBackPixmap | CWBackingStore | CWDontPropagate, &a));
    XMapRaised(dpy, window_.get());
    XFlush(dpy);
    state_ = State::holding_input;
}

void Curtain::open() {
    if (state_ != State::holding_input) return;
    // Zero rectangles make an empty input shape: the window still shows the picture but takes no
    // input.
    XShapeCombineRectangles(window_.display(), window_.get(), ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XFlush(window_.display());
    state_ = State::open;
}

void Curtain::lower() {
    if (state_ == State::down) return;
    // The display is read before the reset, so the flush still has it.
    Display* dpy = window_.display();
    window_.reset();
    XFlush(dpy);
    state_ = State::down;
}

namespace {
const cairo_user_data_key_t PIXMAP_KEY{};
}

CairoSurfacePtr server_picture(Display* dpy, int w, int h) {
    const int screen = DefaultScreen(dpy);
    auto* pixmap = new XPixmap(
        dpy, XCreatePixmap(dpy, RootWindow(dpy, screen), unsigned(w), unsigned(h), unsigned(DefaultDepth(dpy, screen))));
    CairoSurfacePtr s(cairo_xlib_surface_create(dpy, pixmap->get(), DefaultVisual(dpy, screen), w, h));
    // The pixmap is freed with the surface's last reference, through the user-data destructor.
    cairo_surface_set_user_data(s.get(), &PIXMAP_KEY, pixmap, [](void* p) { delete static_cast<XPixmap*>(p); });
    return s;
}

// Only meaningful for xlib surfaces, such as those from server_picture.
XResourceId pixmap_of(cairo_surface_t* s) { return cairo_xlib_surface_get_drawable(s); }

struct SharedPicture::Memory {
    Display* dpy = nullptr;
    XShmSegmentInfo info{};
    XImagePtr image;
    bool attached = false;
    ~Memory() {
        if (attached) {
            XShmDetach(dpy, &info);
            XSync(dpy, False);  // the server has read the memory before it goes
        }
        if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
        if (image) image->data = nullptr;  // the segment's, gone above
    }
};

SharedPicture::SharedPicture() = default;
SharedPicture::~SharedPicture() = default;

CairoSurfacePtr SharedPicture::make(Display* dpy, int w, int h,
                                    const std::function<void(unsigned char*, size_t)>& fill) {
    const int screen = DefaultScreen(dpy);
    Visual* visual = DefaultVisual(dpy, screen);
    // One segment per SharedPicture. Only a 24-bit depth with 0xRRGGBB masks is taken, so fill
    // writes pixels of a known layout. Null sends the caller to shading in ordinary memory.
    if (memory_ || !XShmQueryExtension(dpy) || DefaultDepth(dpy, screen) != 24 || visual->red_mask != 0xFF0000 ||
        visual->green_mask != 0x00FF00 || visual->blue_mask != 0x0000FF)
        return nullptr;
    memory_ = std::make_unique<Memory>();
    memory_->dpy = dpy;
    XShmSegmentInfo& info = memory_->info;
    memory_->image.reset(XShmCreateImage(dpy, visual, 24, ZPixmap, nullptr, &info, unsigned(w), unsigned(h)));
    XImage* image = memory_->image.get();
    // 32 bits a pixel, least significant byte first: each pixel lies in memory as blue, green,
    // red, then a spare byte.
    if (!image || image->bits_per_pixel != 32 || image->byte_order != LSBFirst) return nullptr;
    // One row stride per line, for example 7680 bytes × 1080 rows = 8294400 bytes for 1920×1080.
    info.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (info.shmid < 0) return nullptr;
    info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    if (info.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(info.shmid, IPC_RMID, nullptr);
        return nullptr;
    }
    image->data = info.shmaddr;
    info.readOnly = True;
    // A server on another machine cannot reach this memory: then the pixels go the usual way.
    {
        XErrorTrap trap(dpy);
        XShmAttach(dpy, &info);
        memory_->attached = trap.finish() == 0;
    }
    // Both sides hold it now: it goes with the last detach, however this ends.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (!memory_->attached) return nullptr;
    // Fill gets the stride, which may be more than w × 4.
    fill(reinterpret_cast<unsigned char*>(image->data), size_t(image->bytes_per_line));
    CairoSurfacePtr server = server_picture(dpy, w, h);
    GC gc = XCreateGC(dpy, pixmap_of(server.get()), 0, nullptr);
    // No completion event is asked for. The Memory's detach and XSync, run when this SharedPicture
    // goes, wait until the server has read the pixels.
    XShmPutImage(dpy, pixmap_of(server.get()), gc, image, 0, 0, 0, 0, unsigned(w), unsigned(h), False);
    XFreeGC(dpy, gc);
    return server;
}

}  // namespace qelvory::overlay_cover

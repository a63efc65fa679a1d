#include "shell/gtk/overlay_cover_curtain.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>

namespace qelvory::overlay_cover {

void Curtain::raise(Display* dpy, XResourceId picture, int x, int y, int w, int h) {
    lower();
    const int screen = DefaultScreen(dpy);
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(dpy, &event_base, &error_base)) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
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
    XShapeCombineRectangles(window_.display(), window_.get(), ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XFlush(window_.display());
    state_ = State::open;
}

void Curtain::lower() {
    if (state_ == State::down) return;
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
    cairo_surface_set_user_data(s.get(), &PIXMAP_KEY, pixmap, [](void* p) { delete static_cast<XPixmap*>(p); });
    return s;
}

XResourceId pixmap_of(cairo_surface_t* s) { return cairo_xlib_surface_get_drawable(s); }

}  // namespace qelvory::overlay_cover

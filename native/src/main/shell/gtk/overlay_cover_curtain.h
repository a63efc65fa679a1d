#pragma once
// The curtain: a server-side picture shown by the X server itself, in place, above every window,
// as the background of a window no manager handles, so that it is drawn the moment it is mapped
// with no frame to wait for. Until the window under it is on the screen, a press on it goes nowhere
// (not to a window the picture hides); opened, it takes no input, and presses reach the window.

#include <cairo.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/linux/glib_handles.h"
#include "platform/linux/x11_handles.h"

namespace qelvory::overlay_cover {

class Curtain {
public:
    enum class State { down, holding_input, open };

    // Shows `picture` (a pixmap of the screen's depth) at (x, y), w x h, in place of any curtain
    // before. Stays down without the shape extension: the curtain could not let presses through later.
    void raise(_XDisplay* display, XResourceId picture, int x, int y, int w, int h);
    // Input goes through to the window under it.
    void open();
    void lower();

    State state() const { return state_; }

private:
    XWindow window_;
    State state_ = State::down;
};

// A server-side picture of the screen's depth, w x h, its pixmap freed with the surface.
CairoSurfacePtr server_picture(_XDisplay* display, int w, int h);
XResourceId pixmap_of(cairo_surface_t* server_picture);

// Memory shared with the X server for one picture, let go once the server has read it, when this
// goes: kept until the requests that follow the copy are out, so that they wait for no round trip.
class SharedPicture {
public:
    SharedPicture();
    ~SharedPicture();
    SharedPicture(const SharedPicture&) = delete;
    SharedPicture& operator=(const SharedPicture&) = delete;

    // A server_picture of w x h, its pixels written by `fill` (rows of 0x00RRGGBB words, stride
    // bytes apart) straight into the shared memory and copied from there: no pixels through the
    // socket. Null where the server or its visual do not allow it. Once only.
    CairoSurfacePtr make(_XDisplay* display, int w, int h, const std::function<void(unsigned char*, size_t)>& fill);

private:
    struct Memory;
    std::unique_ptr<Memory> memory_;
};

}  // namespace qelvory::overlay_cover

#pragma once
// Owners of X resources, and the trap that turns the X errors of a few requests into a value.
// Xlib itself stays out of this header, so that its macros (Status, Bool, None) do not reach
// the files that include it.
#include <memory>
#include <string>
#include <utility>

struct _XDisplay;
struct _XImage;

namespace qelvory {

// Xlib's XID, the type of Window and Pixmap.
using XResourceId = unsigned long;

// One server resource made on `display`, freed with FREE on that connection. The connection
// must outlive it.
template <void (*FREE)(_XDisplay*, XResourceId)>
class XResource {
public:
    XResource() = default;
    XResource(_XDisplay* display, XResourceId id) : display_(display), id_(id) {}
    ~XResource() { reset(); }
    XResource(XResource&& other) noexcept : display_(other.display_), id_(other.release()) {}
    XResource& operator=(XResource&& other) noexcept {
        if (this != &other) {
            reset();
            display_ = other.display_;
            id_ = other.release();
        }
        return *this;
    }
    XResource(const XResource&) = delete;
    XResource& operator=(const XResource&) = delete;

    XResourceId get() const { return id_; }
    _XDisplay* display() const { return display_; }
    explicit operator bool() const { return id_ != 0; }

    // Gives the resource up without freeing it.
    XResourceId release() { return std::exchange(id_, 0); }

    void reset() {
        if (id_ != 0 && display_) FREE(display_, id_);
        id_ = 0;
    }

private:
    _XDisplay* display_ = nullptr;
    XResourceId id_ = 0;
};

void free_x_pixmap(_XDisplay* display, XResourceId pixmap);
void destroy_x_window(_XDisplay* display, XResourceId window);

using XPixmap = XResource<free_x_pixmap>;
using XWindow = XResource<destroy_x_window>;

// A client-side image (XGetImage, XShmCreateImage); for a shared one, only its header.
struct XImageDestroy {
    void operator()(_XImage* image) const;
};
using XImagePtr = std::unique_ptr<_XImage, XImageDestroy>;

// The server's text for an X error code ("BadAccess (attempt to access private resource denied)").
std::string x_error_text(_XDisplay* display, int code);

// Collects the X errors of the requests made on one connection while it lives; errors of other
// connections, or of requests made before it, go on to the handler that was installed before.
// Xlib's error handler is one per process: traps are made and finished on the main thread, the
// one that talks to X, and an inner trap finishes before the one around it.
class XErrorTrap {
public:
    explicit XErrorTrap(_XDisplay* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits for the server to answer every request so far; gives the first error's code, or 0.
    int finish();

private:
    friend class XErrorTrapHandler;  // the process's Xlib error handler, in the source file

    _XDisplay* display_;
    XErrorTrap* outer_;  // the trap this one is inside of, if any
    unsigned long first_serial_ = 0;
    int code_ = 0;
    bool finished_ = false;
};

}  // namespace qelvory

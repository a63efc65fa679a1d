/*
 * Implements the deleters for X resources, the lookup of error text, and the error trap. Traps
 * form a stack through `innermost` and `outer_`. The first trap opened installs `handle` as Xlib's
 * handler, and the outermost one to finish restores the handler that was there before. Each trap
 * records the serial of its first request, so that an error can be matched to the innermost trap
 * on the same display whose range covers it.
 */
#include "platform/linux/x11_handles.h"

#include <type_traits>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qelvory {

static_assert(std::is_same_v<XResourceId, XID>);

void free_x_pixmap(Display* display, XResourceId pixmap) { XFreePixmap(display, pixmap); }
void destroy_x_window(Display* display, XResourceId window) { XDestroyWindow(display, window); }

void XImageDestroy::operator()(XImage* image) const { XDestroyImage(image); }

// A code the server has no text for, such as 200, comes back as "X error 200".
std::string x_error_text(Display* display, int code) {
    char text[256] = {};
    XGetErrorText(display, code, text, sizeof text);
    return text[0] ? std::string(text) : "X error " + std::to_string(code);
}

// The handler installed while any trap lives, and the one it replaced.
class XErrorTrapHandler {
public:
    static inline XErrorTrap* innermost = nullptr;
    static inline XErrorHandler previous = nullptr;

    // A trap keeps only its first error and swallows any later ones. An error that matches no trap
    // goes to the previous handler, or is dropped when there was none.
    static int handle(Display* display, XErrorEvent* event) {
        // The innermost trap that was open when the request was made takes its error.
        for (XErrorTrap* trap = innermost; trap; trap = trap->outer_) {
            if (display == trap->display_ && event->serial >= trap->first_serial_) {
                if (trap->code_ == 0) trap->code_ = event->error_code;
                return 0;
            }
        }
        return previous ? previous(display, event) : 0;
    }
};

XErrorTrap::XErrorTrap(Display* display)
    : display_(display), outer_(XErrorTrapHandler::innermost), first_serial_(NextRequest(display)) {
    XErrorTrapHandler::innermost = this;
    if (!outer_) XErrorTrapHandler::previous = XSetErrorHandler(&XErrorTrapHandler::handle);
}

XErrorTrap::~XErrorTrap() { finish(); }

int XErrorTrap::finish() {
    if (finished_) return code_;
    // XSync makes the errors of every request made under the trap arrive before the trap leaves
    // the stack.
    XSync(display_, False);
    finished_ = true;
    XErrorTrapHandler::innermost = outer_;
    if (!outer_) {
        XSetErrorHandler(XErrorTrapHandler::previous);
        XErrorTrapHandler::previous = nullptr;
    }
    return code_;
}

}  // namespace qelvory

#pragma once
// Screen capture over X11: XRandR 1.5 monitors, pixels through MIT-SHM (plain GetImage without it).
#include <memory>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

// Xlib's Display, declared here so that this header does not pull in Xlib's macros (Status, Bool).
struct _XDisplay;

namespace qelvory {

class X11Grabber;

class X11ScreenCapture : public ScreenCapture {
public:
    // Opens a connection of its own; nullptr means $DISPLAY.
    static Result<std::unique_ptr<X11ScreenCapture>> open(const char* display_name = nullptr);
    // Works on a connection someone else owns (GDK's, for one); it must outlive every monitor.
    explicit X11ScreenCapture(_XDisplay* borrowed);
    ~X11ScreenCapture() override;

    // Monitors in the X server's order (the server lists the primary monitor first). Without
    // RandR 1.5, or when it reports none, the whole root window is the one monitor.
    Result<std::vector<std::shared_ptr<Monitor>>> monitors() override;

    // Whether captures go through a shared-memory segment (false after a failed attach).
    bool uses_shared_memory() const;

private:
    explicit X11ScreenCapture(std::shared_ptr<X11Grabber> grabber);
    std::shared_ptr<X11Grabber> grabber_;
};

}  // namespace qelvory

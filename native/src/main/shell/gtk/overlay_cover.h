#pragma once
// A web view paints a new full-screen image long after its window shows: it loads and decodes the
// image only once it is visible, and until then shows what it showed last time (the screen frozen
// the time before). The cover paints the new frozen picture, under the page's own shade, as the
// window's first frame, and steps aside once the page has drawn the same. A window manager takes
// a while to show a full-screen window too: until it has, a picture taken from the screen is shown
// at once by the X server itself, above every window.

#include "media/image.h"
#include "shell/gtk/overlay_cover_picture.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace qelvory::overlay_cover {

// An area of the screen, in physical pixels.
struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};

// Longest wait for the window manager to show a covered window before the page is let in anyway.
inline constexpr unsigned APPEAR_WAIT_MS = 300;
// Longest a cover stays when the page never reports its picture drawn.
inline constexpr unsigned LONGEST_COVER_MS = 3000;

// Once, when the window and its view are made: paints the cover in place of the window's
// contents. A press does not remove it: until the page has drawn the new frame, what the view shows
// under it is the frame of the opening before; the drag's rectangle shows once the page has drawn.
void install(GtkWindow* window, WebKitWebView* view);

// Once the page has loaded: learns how its engine draws the page's shade, level by level, so that
// the cover's shade is the page's to the byte.
void measure_shade(GtkWindow* window, WebKitWebView* view);
// Once the page has loaded: keeps the page's own picture of its tip as it loaded.
void take_look(GtkWindow* window, WebKitWebView* view);
bool shade_measured(GtkWindow* window);

// Covers the window with `picture` under the shade from its next frame on. A hidden window's view
// is left out until the cover is on the screen: showing the view makes the engine wait for the
// page to render before the window paints anything. `place`: where the hidden window will show
// (physical pixels of the screen); when it is the picture's size, the picture is shown there at
// once by the X server.
// page_look: the page will show it as it looked when it loaded; its tip is then drawn over the
// picture too, from the page's own picture of itself.
void set(GtkWindow* window, const RgbaImage& picture, const Area* place, bool page_look);
// The same from the screen as it is now: the area at (x, y) of w x h physical pixels, copied and
// shaded inside the X server (no pixels sent; the shade then only near the page's), and shown at
// `place` (else in place) straight away when the window is hidden. False when that cannot be done here.
bool set_from_screen(GtkWindow* window, int x, int y, int w, int h, const Area* place);
bool active(GtkWindow* window);

// Moves the picture into the X server once the caller's requests are out (called after the map
// request, so the upload overlaps the window manager's work instead of holding back the map and
// the focus request's round trip).
void upload_soon(GtkWindow* window);

// After an event went to the view: removes this cover once every image the page displays is
// decoded and the page has painted frames with it (or after LONGEST_COVER_MS).
void remove_when_drawn(GtkWindow* window, WebKitWebView* view);

// At once (the window hides); a view left out for the cover is let in.
void remove(GtkWindow* window);

}  // namespace qelvory::overlay_cover

#pragma once
// Without a compositor a transparent window is not see-through: whatever it does not paint shows
// black (a page not drawn yet) or keeps old pixels (trails). There, a transparent window paints a
// copy of the screen as it was just before the window was shown, and its page draws over that.
// The engine lays each repaint of a transparent page over its previous pixels (a translucent
// shade darkens again, a moved label leaves its old place drawn): so the page is also given the
// copy, at `PICTURE_PATH`, to lay under its layers, and every repaint is opaque.

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkMonitor GdkMonitor;
typedef struct _GdkPixbuf GdkPixbuf;

namespace qelvory::overlay_backdrop {

// Once, when the window is made: paints the backdrop behind the window's contents, and behind
// `content` (a child that draws in a window of its own, as a web view does) each time it draws.
void install(GtkWindow* window, GtkWidget* content = nullptr);

// Before each showing: on a screen without a compositor, copies the monitor's area of the screen
// as the backdrop; with one, drops any backdrop, so the window stays truly transparent.
void refresh(GtkWindow* window, GdkMonitor* monitor);

// The page's address of the copy (on the pages' own origin).
inline constexpr const char* PICTURE_PATH = "/overlay-backdrop.png";

// The copy of the screen `window` shows now, a new reference; null when it shows none (a
// compositor runs, or the copy could not be made).
GdkPixbuf* picture(GtkWindow* window);

}  // namespace qelvory::overlay_backdrop

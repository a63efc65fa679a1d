#pragma once
// The one way an RgbaImage becomes a GdkPixbuf (tray icon, window icon, clipboard).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "media/image.h"
#include "platform/linux/glib_handles.h"

namespace qelvory {

// A pixbuf that owns the image's pixels (moved in, not copied); null when the image is empty,
// its pixel count does not match its size, or it is too large for a pixbuf's int sizes.
GObjectPtr<GdkPixbuf> pixbuf_of(RgbaImage image);

}  // namespace qelvory

/*
 * Moves an RgbaImage's pixel vector onto the heap and hands it to a GdkPixbuf without copying; the
 * pixbuf's destroy callback deletes the vector when the pixbuf is freed.
 */
#include "platform/linux/pixbuf.h"

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

namespace qelvory {

GObjectPtr<GdkPixbuf> pixbuf_of(RgbaImage image) {
    const size_t bytes = static_cast<size_t>(image.width) * image.height * 4;
    // The width limit keeps the rowstride width*4 inside an int: a width of 536870912 is refused,
    // because times 4 it passes INT_MAX.
    if (image.width == 0 || image.height == 0 || image.pixels.size() != bytes || image.width > INT_MAX / 4 ||
        image.height > INT_MAX)
        return nullptr;
    // The pixbuf keeps the pixels it is given, freeing them with itself.
    auto* pixels = new std::vector<uint8_t>(std::move(image.pixels));
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width), static_cast<int>(image.height),
        static_cast<int>(image.width * 4), [](guchar*, gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); },
        pixels);
    // When no pixbuf was made, nothing else holds the vector, so it is freed here.
    if (!pixbuf) delete pixels;
    return GObjectPtr<GdkPixbuf>(pixbuf);
}

}  // namespace qelvory

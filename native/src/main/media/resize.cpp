// Triangle resizing comes from stb_image_resize, whose filter support grows with the shrink
// factor; channels are filtered independently (no premultiplication) in linear space.
#include "media/resize.h"

#include <new>

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

namespace qelvory {

RgbaImage resize_triangle(const RgbaImage& src, uint32_t w, uint32_t h) {
    if (src.width == w && src.height == h) return src;
    RgbaImage out;
    out.width = w;
    out.height = h;
    out.pixels.assign(size_t(w) * h * 4, 0);
    if (w == 0 || h == 0 || src.width == 0 || src.height == 0) return out;

    const int ok = stbir_resize_uint8_generic(src.pixels.data(), int(src.width), int(src.height),
                                              int(src.width * 4), out.pixels.data(), int(w), int(h),
                                              int(w * 4), 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                              STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
    // The library fails only when its one work buffer cannot be allocated.
    if (!ok) throw std::bad_alloc();
    return out;
}

}  // namespace qelvory

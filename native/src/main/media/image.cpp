/*
 * Copies a clamped rectangle out of an RGBA image one row at a time into the caller's storage; a
 * result of zero width or height comes back with no pixels.
 */
#include "media/image.h"

#include <algorithm>
#include <cstring>

namespace qelvory {

RgbaImage crop(const RgbaImage& src, uint32_t x, uint32_t y, uint32_t w, uint32_t h, std::vector<uint8_t> storage) {
    RgbaImage out;
    const uint32_t x0 = std::min(x, src.width);
    const uint32_t y0 = std::min(y, src.height);
    // x0 is at most width, so the subtraction cannot wrap: width 100, x 90 and w 50 give 10.
    out.width = std::min(w, src.width - x0);
    out.height = std::min(h, src.height - y0);
    if (out.width == 0 || out.height == 0) return out;
    out.pixels = std::move(storage);
    out.pixels.resize(size_t(out.width) * out.height * 4);
    const size_t row_bytes = size_t(out.width) * 4;
    for (uint32_t row = 0; row < out.height; ++row) {
        const uint8_t* from = src.pixels.data() + ((size_t(y0) + row) * src.width + x0) * 4;
        std::memcpy(out.pixels.data() + row * row_bytes, from, row_bytes);
    }
    return out;
}

}  // namespace qelvory

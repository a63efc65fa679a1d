#pragma once
#include <cstdint>

#include "media/image.h"

namespace qelvory {

// Resizes with the triangle (linear) filter; when shrinking, the filter widens with the factor
// so every source pixel counts. An image already w x h comes back unchanged; an empty source
// gives w x h pixels with all four channels 0.
RgbaImage resize_triangle(const RgbaImage& src, uint32_t w, uint32_t h);

}  // namespace qelvory

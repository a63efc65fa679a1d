#pragma once
#include <cstdint>

#include "core/result.h"
#include "media/image.h"

namespace qelvory {

// Resizes with the triangle (linear) filter; when shrinking, the filter widens with the factor
// so every source pixel counts. Channels are filtered independently, edges are clamped. An image
// already w x h comes back unchanged; an empty source gives w x h pixels with all four channels
// 0. Fails only when the memory for the result cannot be had.
Result<RgbaImage> resize_triangle(const RgbaImage& src, uint32_t w, uint32_t h);

}  // namespace qelvory

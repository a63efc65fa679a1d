/*
 * Scales a region by one float factor so its width is at most GIF_MAX_WIDTH, never enlarging it,
 * then truncates each side and raises it to GIF_MIN_SIDE.
 */
#include "media/gif_size.h"

#include <algorithm>

namespace qelvory {
namespace {

uint32_t scaled_side(uint32_t side, float scale) {
    const float v = float(side) * scale;
    const uint32_t truncated = v >= 4294967296.0f ? UINT32_MAX : uint32_t(v);
    return std::max(truncated, GIF_MIN_SIDE);
}

}  // namespace

std::pair<uint32_t, uint32_t> gif_output_size(uint32_t w, uint32_t h) {
    const float scale = std::min(static_cast<float>(GIF_MAX_WIDTH) / float(w), 1.0f);
    return {scaled_side(w, scale), scaled_side(h, scale)};
}

}  // namespace qelvory

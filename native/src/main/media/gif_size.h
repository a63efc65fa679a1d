#pragma once
#include <cstdint>
#include <utility>

namespace qelvory {

inline constexpr uint32_t GIF_MIN_SIDE = 10;
inline constexpr uint32_t GIF_MAX_WIDTH = 480;

// The recorded GIF's size for a region of w x h: at most 480 wide, sides at least 10, computed
// in single precision so that e.g. 533 wide gives 479 and 1366 x 768 gives 480 x 269.
std::pair<uint32_t, uint32_t> gif_output_size(uint32_t w, uint32_t h);

}  // namespace qelvory

#pragma once
#include <cstddef>
#include <cstdint>

namespace qelvory {

// Swaps blue and red of pixel_count 4-byte pixels. force_opaque sets alpha to 255, for sources
// such as X11 images whose fourth byte is padding. src and dst may be the same buffer.
void bgra_to_rgba(const uint8_t* src, uint8_t* dst, size_t pixel_count, bool force_opaque);

}  // namespace qelvory

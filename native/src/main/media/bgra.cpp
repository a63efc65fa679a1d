#include "media/bgra.h"

#include <bit>
#include <cstring>

namespace qelvory {

// Whole pixels as little-endian words: the compiler turns these loops into vector shuffles
// on every target, so no intrinsics are needed.
void bgra_to_rgba(const uint8_t* src, uint8_t* dst, size_t pixel_count, bool force_opaque) {
    if constexpr (std::endian::native != std::endian::little) {
        for (size_t i = 0; i < pixel_count * 4; i += 4) {
            const uint8_t b = src[i], g = src[i + 1], r = src[i + 2], a = src[i + 3];
            dst[i] = r, dst[i + 1] = g, dst[i + 2] = b, dst[i + 3] = force_opaque ? 255 : a;
        }
        return;
    }
    const uint32_t alpha_or = force_opaque ? 0xFF000000u : 0u;
    constexpr size_t BLOCK = 256;
    uint32_t words[BLOCK];
    for (size_t done = 0; done < pixel_count; done += BLOCK) {
        const size_t n = pixel_count - done < BLOCK ? pixel_count - done : BLOCK;
        std::memcpy(words, src + done * 4, n * 4);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t v = words[i];
            words[i] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16) | alpha_or;
        }
        std::memcpy(dst + done * 4, words, n * 4);
    }
}

}  // namespace qelvory

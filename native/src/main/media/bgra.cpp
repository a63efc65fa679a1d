#include "media/bgra.h"

#include <bit>
#include <cstring>

namespace qelvory {

// Whole pixels as little-endian words: the compiler turns the grouped loop into vector
// operations on every target, so no intrinsics are needed.
void bgra_to_rgba(const uint8_t* src, uint8_t* dst, size_t pixel_count, bool force_opaque) {
    if constexpr (std::endian::native != std::endian::little) {
        for (size_t i = 0; i < pixel_count * 4; i += 4) {
            const uint8_t b = src[i], g = src[i + 1], r = src[i + 2], a = src[i + 3];
            dst[i] = r, dst[i + 1] = g, dst[i + 2] = b, dst[i + 3] = force_opaque ? 255 : a;
        }
        return;
    }
    const uint32_t alpha_or = force_opaque ? 0xFF000000u : 0u;
    auto convert = [alpha_or](uint32_t v) {
        return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16) | alpha_or;
    };
    // Fixed-size groups give the vectoriser a known trip count at -O2.
    constexpr size_t GROUP = 16;
    size_t i = 0;
    for (; i + GROUP <= pixel_count; i += GROUP) {
        uint32_t words[GROUP];
        std::memcpy(words, src + i * 4, sizeof words);
        for (size_t j = 0; j < GROUP; ++j) words[j] = convert(words[j]);
        std::memcpy(dst + i * 4, words, sizeof words);
    }
    for (; i < pixel_count; ++i) {
        uint32_t v;
        std::memcpy(&v, src + i * 4, 4);
        v = convert(v);
        std::memcpy(dst + i * 4, &v, 4);
    }
}

}  // namespace qelvory

// PNG decoding (the editor's saved data URL), then both encoder speeds read back pixel for pixel.
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "media/png.h"

namespace {
// Larger images decode the same way; capping them keeps each run fast.
constexpr uint64_t MAX_FUZZ_PIXELS = 1u << 20;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qelvory;
    // The header chunk sits at a fixed place: width at byte 16, height at byte 20.
    if (size >= 24 && uint64_t(be32(data + 16)) * be32(data + 20) > MAX_FUZZ_PIXELS) return -1;
    auto img = decode_png(std::span(data, size));
    if (!img) {
        FUZZ_CHECK(!img.error().empty());
        return 0;
    }
    FUZZ_CHECK(img->width > 0 && img->height > 0);
    FUZZ_CHECK(img->pixels.size() == size_t(img->width) * img->height * 4);
    for (PngSpeed speed : {PngSpeed::Fast, PngSpeed::Small}) {
        auto png = encode_png(*img, speed);
        FUZZ_CHECK(png.has_value());
        auto back = decode_png(*png);
        FUZZ_CHECK(back.has_value());
        FUZZ_CHECK(back->width == img->width && back->height == img->height);
        FUZZ_CHECK(back->pixels == img->pixels);
    }
    return 0;
}

#pragma once
#include <cstdint>
#include <vector>

namespace qelvory {

// 8-bit RGBA, rows top to bottom, no padding: pixels.size() == width * height * 4.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Copies (x, y, w, h) out of src; the origin is clamped to the image and the size to what is left.
// storage, when given, is the memory the pixels go into (its bytes are overwritten).
RgbaImage crop(const RgbaImage& src, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
               std::vector<uint8_t> storage = {});

}  // namespace qelvory

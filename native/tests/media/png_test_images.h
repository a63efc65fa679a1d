#pragma once
// What the PNG encoders' tests share: a picture with something for every part of an encoder,
// and libpng as a second reader.
#include <png.h>

#include <cstdint>
#include <vector>

#include "media/image.h"

namespace qelvory::png_testing {

// Flat areas, hard edges, a gradient and noise, with every alpha value present.
inline RgbaImage sample_image(uint32_t w, uint32_t h) {
    RgbaImage img{w, h, {}};
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const bool flat = x < w / 2;
            img.pixels.insert(img.pixels.end(), {uint8_t(flat ? 200 : seed >> 24), uint8_t(x * 255 / w),
                                                 uint8_t(y * 3), uint8_t(x + y)});
        }
    return img;
}

// libpng as a second reader, so that the encoders are checked by a decoder other than their own.
inline std::vector<uint8_t> read_with_libpng(const std::vector<uint8_t>& bytes, uint32_t* w = nullptr,
                                             uint32_t* h = nullptr) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    if (w) *w = image.width;
    if (h) *h = image.height;
    return pixels;
}

}  // namespace qelvory::png_testing

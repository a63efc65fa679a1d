#include "media/png_frame.h"

#include <gtest/gtest.h>
#include <png.h>

#include "media/png.h"

namespace qelvory {
namespace {

// Flat areas with repeats for the matcher, hard edges and noise, every alpha value present.
RgbaImage sample_image(uint32_t w, uint32_t h) {
    RgbaImage img{w, h, {}};
    uint32_t seed = 777;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const bool flat = (x / 7 + y / 5) % 3 != 0;
            img.pixels.insert(img.pixels.end(), {uint8_t(flat ? 30 : seed >> 24), uint8_t(x * 255 / w),
                                                 uint8_t(flat ? 200 : y), uint8_t(x + 3 * y)});
        }
    return img;
}

// libpng reads it too, beside the program's own reader.
std::vector<uint8_t> read_with_libpng(const std::vector<uint8_t>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    return pixels;
}

TEST(PngFrame, RoundTripsEveryPixelAcrossPieces) {
    // One piece; many pieces, each looking back on the rows before it; rows longer than a piece.
    for (auto [w, h] : {std::pair{1u, 1u}, std::pair{640u, 400u}, std::pair{1920u, 300u}, std::pair{70000u, 3u}}) {
        const RgbaImage img = sample_image(w, h);
        auto png = encode_frame_png(img);
        ASSERT_TRUE(png) << png.error();
        if (w <= 16384) {  // the program's reader takes no wider image
            auto back = decode_png(*png);
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(back->width, w);
            EXPECT_EQ(back->height, h);
            EXPECT_EQ(back->pixels, img.pixels) << w << "x" << h;
        }
        EXPECT_EQ(read_with_libpng(*png), img.pixels) << w << "x" << h;
        EXPECT_EQ(*encode_frame_png(img), *png) << "the same bytes each time";
    }
}

TEST(PngFrame, RefusesImagesWithoutPixels) {
    EXPECT_FALSE(encode_frame_png(RgbaImage{0, 10, {}}));
    EXPECT_FALSE(encode_frame_png(RgbaImage{10, 0, {}}));
    EXPECT_FALSE(encode_frame_png(RgbaImage{4, 4, std::vector<uint8_t>(10)}));
}

}  // namespace
}  // namespace qelvory

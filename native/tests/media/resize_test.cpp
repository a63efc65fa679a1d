#include "media/resize.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qelvory {
namespace {

RgbaImage horizontal_ramp(uint32_t w, uint32_t h) {
    RgbaImage img{w, h, {}};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            img.pixels.insert(img.pixels.end(), {uint8_t(x), uint8_t(255 - x), 77, 255});
    return img;
}

const uint8_t* at(const RgbaImage& img, uint32_t x, uint32_t y) {
    return &img.pixels[(size_t(y) * img.width + x) * 4];
}

TEST(ResizeTriangle, ShrinkingAveragesOverTheWholeFootprint) {
    // 256 -> 64: each output pixel covers 4 source columns centred on 4i + 1.5; a filter whose
    // support did not widen would sample only 2 of them, and on a checkerboard would alias.
    const RgbaImage out = resize_triangle(horizontal_ramp(256, 8), 64, 2);
    ASSERT_EQ(out.width, 64u);
    ASSERT_EQ(out.height, 2u);
    ASSERT_EQ(out.pixels.size(), 64u * 2 * 4);
    for (uint32_t x = 2; x < 62; ++x) {  // away from the clamped edges
        EXPECT_NEAR(at(out, x, 1)[0], 4 * x + 1.5, 1.0) << x;
        EXPECT_NEAR(at(out, x, 1)[1], 255 - (4 * x + 1.5), 1.0) << x;
        EXPECT_EQ(at(out, x, 1)[2], 77);
        EXPECT_EQ(at(out, x, 1)[3], 255);
    }

    RgbaImage checker{64, 64, {}};
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const uint8_t v = (x + y) % 2 ? 255 : 0;
            checker.pixels.insert(checker.pixels.end(), {v, v, v, 255});
        }
    const RgbaImage grey = resize_triangle(checker, 16, 16);
    for (uint32_t y = 1; y < 15; ++y)
        for (uint32_t x = 1; x < 15; ++x) EXPECT_NEAR(at(grey, x, y)[0], 127.5, 2.0) << x << "," << y;
}

TEST(ResizeTriangle, EnlargingInterpolatesBetweenNeighbours) {
    RgbaImage two{2, 1, {0, 0, 0, 0, 200, 100, 40, 255}};
    const RgbaImage out = resize_triangle(two, 8, 3);
    ASSERT_EQ(out.width, 8u);
    ASSERT_EQ(out.height, 3u);
    for (uint32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(at(out, 0, y)[0], 0);  // past the outer pixel centres the edge value holds
        EXPECT_EQ(at(out, 7, y)[0], 200);
        for (uint32_t x = 1; x < 8; ++x) EXPECT_GE(at(out, x, y)[0], at(out, x - 1, y)[0]);
        // Channels are filtered independently, so alpha is a ramp of its own.
        EXPECT_EQ(at(out, 3, y)[3], 96);
        EXPECT_EQ(at(out, 3, y)[0], 75);
    }
}

TEST(ResizeTriangle, FlatImagesStayFlatAtAnySize) {
    RgbaImage flat{7, 5, {}};
    for (int i = 0; i < 35; ++i) flat.pixels.insert(flat.pixels.end(), {12, 200, 99, 255});
    for (auto [w, h] : {std::pair{3u, 2u}, std::pair{1u, 1u}, std::pair{20u, 31u}, std::pair{7u, 1u}}) {
        const RgbaImage out = resize_triangle(flat, w, h);
        ASSERT_EQ(out.pixels.size(), size_t(w) * h * 4);
        for (size_t i = 0; i < out.pixels.size(); i += 4)
            ASSERT_EQ(std::vector<uint8_t>(out.pixels.begin() + ptrdiff_t(i),
                                           out.pixels.begin() + ptrdiff_t(i + 4)),
                      (std::vector<uint8_t>{12, 200, 99, 255}));
    }
    // A single pixel spreads over any size.
    const RgbaImage one = resize_triangle(RgbaImage{1, 1, {9, 8, 7, 6}}, 4, 3);
    for (size_t i = 0; i < one.pixels.size(); i += 4) EXPECT_EQ(one.pixels[i + 3], 6);
}

TEST(ResizeTriangle, SameSizeIsAnExactCopyAndEmptySourceGivesZeros) {
    const RgbaImage ramp = horizontal_ramp(33, 17);
    EXPECT_EQ(resize_triangle(ramp, 33, 17).pixels, ramp.pixels);

    const RgbaImage zeros = resize_triangle(RgbaImage{}, 12, 10);
    EXPECT_EQ(zeros.width, 12u);
    EXPECT_EQ(zeros.height, 10u);
    EXPECT_EQ(zeros.pixels, std::vector<uint8_t>(12 * 10 * 4, 0));
    EXPECT_EQ(resize_triangle(RgbaImage{0, 9, {}}, 3, 3).pixels, std::vector<uint8_t>(36, 0));

    const RgbaImage none = resize_triangle(ramp, 0, 5);
    EXPECT_EQ(none.width, 0u);
    EXPECT_TRUE(none.pixels.empty());
}

}  // namespace
}  // namespace qelvory

#include "media/resize.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "media/gif_size.h"

// The library the filter replaced, as the reference for its results; its own check is off so
// that it cannot stop the test at the sizes where it trips.
#define STBIR_ASSERT(x) ((void)0)
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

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
    const RgbaImage out = resize_triangle(horizontal_ramp(256, 8), 64, 2).value();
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
    const RgbaImage grey = resize_triangle(checker, 16, 16).value();
    for (uint32_t y = 1; y < 15; ++y)
        for (uint32_t x = 1; x < 15; ++x) EXPECT_NEAR(at(grey, x, y)[0], 127.5, 2.0) << x << "," << y;
}

TEST(ResizeTriangle, EnlargingInterpolatesBetweenNeighbours) {
    RgbaImage two{2, 1, {0, 0, 0, 0, 200, 100, 40, 255}};
    const RgbaImage out = resize_triangle(two, 8, 3).value();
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
        const RgbaImage out = resize_triangle(flat, w, h).value();
        ASSERT_EQ(out.pixels.size(), size_t(w) * h * 4);
        for (size_t i = 0; i < out.pixels.size(); i += 4)
            ASSERT_EQ(std::vector<uint8_t>(out.pixels.begin() + ptrdiff_t(i),
                                           out.pixels.begin() + ptrdiff_t(i + 4)),
                      (std::vector<uint8_t>{12, 200, 99, 255}));
    }
    // A single pixel spreads over any size.
    const RgbaImage one = resize_triangle(RgbaImage{1, 1, {9, 8, 7, 6}}, 4, 3).value();
    for (size_t i = 0; i < one.pixels.size(); i += 4) EXPECT_EQ(one.pixels[i + 3], 6);
}

TEST(ResizeTriangle, SameSizeIsAnExactCopyAndEmptySourceGivesZeros) {
    const RgbaImage ramp = horizontal_ramp(33, 17);
    EXPECT_EQ(resize_triangle(ramp, 33, 17)->pixels, ramp.pixels);

    const RgbaImage zeros = resize_triangle(RgbaImage{}, 12, 10).value();
    EXPECT_EQ(zeros.width, 12u);
    EXPECT_EQ(zeros.height, 10u);
    EXPECT_EQ(zeros.pixels, std::vector<uint8_t>(12 * 10 * 4, 0));
    EXPECT_EQ(resize_triangle(RgbaImage{0, 9, {}}, 3, 3)->pixels, std::vector<uint8_t>(36, 0));

    const RgbaImage none = resize_triangle(ramp, 0, 5).value();
    EXPECT_EQ(none.width, 0u);
    EXPECT_TRUE(none.pixels.empty());
}

// Every width a GIF region can have above 480 goes through the size rule and the filter: the
// output has the promised size, a flat colour stays exactly flat and a ramp stays a ramp.
TEST(ResizeTriangle, SoundForEveryGifRegionWidth) {
    constexpr uint32_t H = 12;
    RgbaImage flat{3840, H, {}};
    for (uint32_t i = 0; i < 3840 * H; ++i) flat.pixels.insert(flat.pixels.end(), {31, 140, 250, 255});
    for (uint32_t w = 481; w <= 3840; ++w) {
        const auto [out_w, out_h] = gif_output_size(w, H);
        RgbaImage part = crop(flat, 0, 0, w, H);
        auto out = resize_triangle(part, out_w, out_h);
        ASSERT_TRUE(out) << w;
        ASSERT_EQ(out->pixels.size(), size_t(out_w) * out_h * 4) << w;
        for (size_t i = 0; i < out->pixels.size(); i += 4)
            ASSERT_TRUE(out->pixels[i] == 31 && out->pixels[i + 1] == 140 && out->pixels[i + 2] == 250 &&
                        out->pixels[i + 3] == 255)
                << "width " << w << " pixel " << i / 4;

        RgbaImage ramp{w, 2, {}};
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < w; ++x) ramp.pixels.insert(ramp.pixels.end(), {uint8_t(x * 255 / (w - 1)), 0, 0, 255});
        auto r = resize_triangle(ramp, out_w, 2);
        ASSERT_TRUE(r) << w;
        for (uint32_t x = 1; x < out_w; ++x) ASSERT_GE(r->pixels[x * 4], r->pixels[(x - 1) * 4]) << w << " at " << x;
    }
}

RgbaImage noise(uint32_t w, uint32_t h, uint32_t seed) {
    RgbaImage img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (auto& b : img.pixels) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return img;
}

// Within one level of what the replaced library gave, shrinking and enlarging.
TEST(ResizeTriangle, MatchesThePreviousFilterWithinOneLevel) {
    struct Size {
        uint32_t sw, sh, w, h;
    } sizes[] = {{1920, 1080, 480, 270}, {1366, 768, 480, 269}, {1000, 700, 480, 336}, {533, 40, 479, 35},
                 {256, 8, 64, 2},        {40, 30, 130, 70},     {2, 1, 8, 3},         {3840, 60, 480, 10}};
    for (const auto& z : sizes) {
        const RgbaImage src = noise(z.sw, z.sh, z.sw * 31 + z.h);
        auto ours = resize_triangle(src, z.w, z.h);
        ASSERT_TRUE(ours);
        std::vector<uint8_t> theirs(size_t(z.w) * z.h * 4);
        ASSERT_TRUE(stbir_resize_uint8_generic(src.pixels.data(), int(z.sw), int(z.sh), int(z.sw * 4), theirs.data(),
                                               int(z.w), int(z.h), int(z.w * 4), 4, STBIR_ALPHA_CHANNEL_NONE, 0,
                                               STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR,
                                               nullptr));
        int worst = 0;
        for (size_t i = 0; i < theirs.size(); ++i) worst = std::max(worst, std::abs(int(ours->pixels[i]) - int(theirs[i])));
        EXPECT_LE(worst, 1) << z.sw << "x" << z.sh << " -> " << z.w << "x" << z.h;
    }
}

}  // namespace
}  // namespace qelvory

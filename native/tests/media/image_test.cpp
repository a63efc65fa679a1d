/*
 * Tests crop, which copies a rectangle out of an RGBA image after clamping both origin and size to
 * the source, and which can fill a buffer handed in by the caller. Each pixel of the test image
 * records its own coordinates, so every output pixel shows exactly where it was taken from.
 */
#include "media/image.h"

#include <gtest/gtest.h>

namespace qelvory {
namespace {

// Pixel (x, y) holds bytes x, y, x + y, 255.
RgbaImage numbered(uint32_t w, uint32_t h) {
    // Coordinates are stored as uint8_t, which is enough for the small images used here.
    RgbaImage img{w, h, {}};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            img.pixels.insert(img.pixels.end(), {uint8_t(x), uint8_t(y), uint8_t(x + y), 255});
    return img;
}

TEST(Crop, CopiesTheRectangleAndClampsToTheImage) {
    const RgbaImage src = numbered(8, 6);
    struct Case {
        uint32_t x, y, w, h, out_x, out_y, out_w, out_h;
    } cases[] = {
        {2, 1, 3, 4, 2, 1, 3, 4},  // inside
        {0, 0, 8, 6, 0, 0, 8, 6},  // whole
        {6, 4, 5, 5, 6, 4, 2, 2},  // size clipped to what is left
        {9, 2, 3, 3, 8, 2, 0, 3},  // origin past the right edge: nothing wide
        {1, 7, 3, 3, 1, 6, 3, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {3, 3, UINT32_MAX, UINT32_MAX, 3, 3, 5, 3},
    };
    // The origin clamps to the edge first, then the size to what remains. On 8 wide, x 9 becomes 8
    // with width 0, and UINT32_MAX sizes from (3, 3) give 5x3 without overflowing.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        const RgbaImage out = crop(src, c.x, c.y, c.w, c.h);
        ASSERT_EQ(out.width, c.out_w);
        ASSERT_EQ(out.height, c.out_h);
        ASSERT_EQ(out.pixels.size(), size_t(c.out_w) * c.out_h * 4);
        for (uint32_t y = 0; y < out.height; ++y)
            for (uint32_t x = 0; x < out.width; ++x) {
                const uint8_t* p = &out.pixels[(size_t(y) * out.width + x) * 4];
                EXPECT_EQ(p[0], c.out_x + x);
                EXPECT_EQ(p[1], c.out_y + y);
            }
    }
}

TEST(Crop, FillsTheMemoryItIsGiven) {
    const RgbaImage src = numbered(8, 6);
    // Both an exact-size buffer and a larger one must be reused, keeping the same data pointer,
    // and trimmed to 24 bytes.
    for (size_t given : {size_t(3 * 2 * 4), size_t(100)}) {
        std::vector<uint8_t> storage(given, 0xEE);
        const uint8_t* memory = storage.data();
        const RgbaImage out = crop(src, 4, 3, 3, 2, std::move(storage));
        EXPECT_EQ(out.pixels.data(), memory) << given;
        ASSERT_EQ(out.pixels.size(), size_t(3 * 2 * 4));
        EXPECT_EQ(out.pixels, crop(src, 4, 3, 3, 2).pixels);
    }
}

TEST(Crop, EmptySourceGivesEmptyImage) {
    // A zero-sized source clamps every request to an empty result.
    const RgbaImage out = crop(RgbaImage{}, 0, 0, 10, 10);
    EXPECT_EQ(out.width, 0u);
    EXPECT_EQ(out.height, 0u);
    EXPECT_TRUE(out.pixels.empty());
}

}  // namespace
}  // namespace qelvory

#include "media/png_frame.h"

#include <gtest/gtest.h>

#include "media/png.h"
#include "media/png_test_images.h"

namespace qelvory {
namespace {

using png_testing::read_with_libpng;
using png_testing::sample_image;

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

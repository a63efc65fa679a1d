/*
 * Checks gif_output_size: widths over 480 scale down to 480 and the height scales by the same
 * single-precision factor, then each side is raised to at least 10.
 */
#include "media/gif_size.h"

#include <gtest/gtest.h>

namespace qelvory {
namespace {

TEST(GifOutputSize, WidthCappedAt480InSinglePrecisionAndSidesAtLeast10) {
    struct Case {
        uint32_t w, h, out_w, out_h;
    } cases[] = {
        {533, 300, 479, 270},  // the single-precision factor loses a pixel
        {1000, 700, 480, 336}, {1366, 768, 480, 269}, {1920, 1080, 480, 270},
        {481, 10, 480, 10},    {480, 270, 480, 270},  {20, 1000, 20, 1000},
        {10, 10, 10, 10},      {4800, 20, 480, 10},  // 2 lines scaled, raised to 10
        {3, 4, 10, 10},
    };
    // Heights truncate: 1366x768 scales 768 by 480/1366 to about 269.87, which gives 269.
    for (const Case& c : cases) {
        const auto [w, h] = gif_output_size(c.w, c.h);
        EXPECT_EQ(w, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.out_h) << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace qelvory

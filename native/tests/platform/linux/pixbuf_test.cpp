// The one way an image becomes a GdkPixbuf.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/linux/pixbuf.h"

namespace qelvory {
namespace {

RgbaImage image_of(uint32_t width, uint32_t height, size_t bytes) {
    RgbaImage image{width, height, {}};
    // Byte i is i*7+1 cut to 8 bits, so neighbouring bytes differ and a shifted copy would not
    // match. For example, bytes 0 to 2 are 1, 8 and 15.
    for (size_t i = 0; i < bytes; ++i) image.pixels.push_back(uint8_t(i * 7 + 1));
    return image;
}

TEST(PixbufOf, HoldsThePixelsAsRgbaRowsWithoutCopyingWhatIsMovedIn) {
    RgbaImage image = image_of(3, 2, 24);
    const std::vector<uint8_t> expected = image.pixels;
    // The buffer address is kept to show that the pixbuf uses the same memory after the move.
    const uint8_t* own = image.pixels.data();
    const GObjectPtr<GdkPixbuf> pixbuf = pixbuf_of(std::move(image));
    ASSERT_TRUE(pixbuf);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 3);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), 2);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get()));
    EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf.get()), 4);
    // 3 pixels of 4 bytes each give a row stride of 12, with no padding.
    EXPECT_EQ(gdk_pixbuf_get_rowstride(pixbuf.get()), 12);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
    EXPECT_EQ(pixels, own) << "a screen-sized image must not be copied on its way to the clipboard";
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 24), expected);
}

TEST(PixbufOf, RefusesAnImageWhoseSizeAndPixelsDisagree) {
    const struct {
        const char* name;
        uint32_t width, height;
        size_t bytes;
    } cases[] = {
        {"no width", 0, 2, 0}, {"no height", 2, 0, 0}, {"a byte short", 2, 2, 15}, {"a byte over", 2, 2, 17}};
    // A 2x2 RGBA image needs exactly 16 bytes, so 15 and 17 are both refused, as is any zero width
    // or height.
    for (const auto& c : cases) EXPECT_FALSE(pixbuf_of(image_of(c.width, c.height, c.bytes))) << c.name;
}

}  // namespace
}  // namespace qelvory

/*
 * Tests the cover picture's pure functions on small hand-built inputs: parsing shade-level text
 * into a 256-entry table, the default table, and shade_into mapping each RGB channel through the
 * table into a strided 32-bit buffer. They also cover cut_look, which boxes the page pixels that
 * differ from the page's shade, and shaded_image, which lays that tip over the shaded picture only
 * when page and picture sizes agree.
 */
#include "shell/gtk/overlay_cover_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qelvory::overlay_cover {
namespace {

// Builds count comma-separated values where entry v is v / 2, so 256 entries run 0,0,1,1,...,127;
// a non-negative value_at_end replaces only the last entry, so a test can push it out of range.
std::string levels_text(int count, int value_at_end = -1) {
    std::string text;
    for (int v = 0; v < count; ++v) text += (v ? "," : "") + std::to_string(v == count - 1 && value_at_end >= 0 ? value_at_end : v / 2);
    return text;
}

TEST(OverlayCoverPicture, ShadeLevelsAreTakenOnlyWhenAll256AreThereAndInRange) {
    const auto levels = parse_shade_levels(levels_text(256));
    ASSERT_TRUE(levels);
    EXPECT_EQ((*levels)[0], 0);
    EXPECT_EQ((*levels)[201], 100);
    EXPECT_EQ((*levels)[255], 127);
    // Each bad input fails for one reason: empty, not a number, 255 entries, a last value of 256,
    // or 256 entries with one "x" among them (200 + 1 + 55).
    for (const std::string& bad : {std::string(), std::string("no"), levels_text(255), levels_text(256, 256),
                                  levels_text(200) + ",x," + levels_text(55)})
        EXPECT_FALSE(parse_shade_levels(bad)) << bad.substr(0, 40);
}

TEST(OverlayCoverPicture, DefaultShadeIsBlackAtTheShadeOpacityRounded) {
    const ShadeLevels levels = default_shade_levels();
    EXPECT_EQ(levels[0], 0);
    // The values fit level v times 0.65, rounded: 100 gives 65, and 255 gives 165.75, which rounds
    // to 166.
    EXPECT_EQ(levels[100], 65);
    EXPECT_EQ(levels[255], 166);  // 165.75
}

RgbaImage picture_of(uint32_t w, uint32_t h) {
    RgbaImage p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    // Channels follow i*7, i*13 and i*29 cut to a byte, so neighbouring pixels differ and a lookup
    // from the wrong pixel or channel shows.
    for (uint32_t i = 0; i < w * h; ++i) {
        p.pixels[i * 4] = uint8_t(i * 7), p.pixels[i * 4 + 1] = uint8_t(i * 13), p.pixels[i * 4 + 2] = uint8_t(i * 29);
        p.pixels[i * 4 + 3] = 255;
    }
    return p;
}

ShadeLevels inverted() {
    ShadeLevels levels{};
    // No value maps to itself (255 - v has no whole fixed point), so an unshaded channel cannot
    // pass as shaded.
    for (int v = 0; v < 256; ++v) levels[size_t(v)] = uint8_t(255 - v);
    return levels;
}

// The expected word as 0x00RRGGBB; the test compares all 32 bits, so shade_into must leave the
// byte above red at zero.
uint32_t shaded(const RgbaImage& p, const ShadeLevels& levels, uint32_t x, uint32_t y) {
    const uint8_t* px = &p.pixels[(size_t(y) * p.width + x) * 4];
    return uint32_t(levels[px[0]]) << 16 | uint32_t(levels[px[1]]) << 8 | levels[px[2]];
}

// A screen tall enough to be shaded in parts on several threads: every row, once, into a padded stride.
TEST(OverlayCoverPicture, EveryPixelTakesTheShadeLevelOfEachChannel) {
    for (uint32_t height : {3u, 1081u}) {
        const RgbaImage p = picture_of(5, height);
        const ShadeLevels levels = inverted();
        // Each row has 20 bytes of pixels and 12 bytes of padding, and the check below reads the
        // first padding byte to see that it kept its 0xAB fill.
        const size_t stride = 5 * 4 + 12;
        std::vector<unsigned char> dst(stride * height, 0xAB);
        shade_into(p, levels, nullptr, dst.data(), stride);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < 5; ++x)
                ASSERT_EQ(*reinterpret_cast<uint32_t*>(&dst[y * stride + x * 4]), shaded(p, levels, x, y)) << x << "," << y;
            ASSERT_EQ(dst[y * stride + 20], 0xAB) << "the padding is left alone";
        }
    }
}

// A page of 8x6: its shade everywhere, a tip of two pixels at (2, 3) and (4, 3), one opaque, one half.
constexpr uint32_t SHADE = 0x59000000;
CairoSurfacePtr page_with_tip() {
    CairoSurfacePtr page(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 6));
    // Cairo needs a flush before its image data is written directly and mark_dirty after.
    cairo_surface_flush(page.get());
    auto* data = cairo_image_surface_get_data(page.get());
    const int stride = cairo_image_surface_get_stride(page.get());
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) *reinterpret_cast<uint32_t*>(data + y * stride + x * 4) = SHADE;
    *reinterpret_cast<uint32_t*>(data + 3 * stride + 2 * 4) = 0xFF102030;
    *reinterpret_cast<uint32_t*>(data + 3 * stride + 4 * 4) = 0x80404040;
    cairo_surface_mark_dirty(page.get());
    return page;
}

TEST(OverlayCoverPicture, TheLookIsCutToTheTipAndLaidOverTheShadedPicture) {
    CairoSurfacePtr page = page_with_tip();
    auto look = cut_look(page.get());
    ASSERT_TRUE(look);
    EXPECT_EQ(look->x, 2);
    EXPECT_EQ(look->y, 3);
    EXPECT_EQ(look->page_width, 8);
    EXPECT_EQ(look->page_height, 6);
    EXPECT_EQ(look->shade, SHADE);
    // The box spans the pixels that differ from the shade, (2,3) to (4,3): 3 wide and 1 high, with
    // (3,3) inside it still plain shade.
    EXPECT_EQ(cairo_image_surface_get_width(look->tip.get()), 3);
    EXPECT_EQ(cairo_image_surface_get_height(look->tip.get()), 1);

    const RgbaImage p = picture_of(8, 6);
    const ShadeLevels levels = default_shade_levels();
    CairoSurfacePtr out = shaded_image(p, levels, &*look);
    ASSERT_TRUE(out);
    cairo_surface_flush(out.get());
    const auto* data = cairo_image_surface_get_data(out.get());
    const int stride = cairo_image_surface_get_stride(out.get());
    auto at = [&](int x, int y) { return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF; };
    EXPECT_EQ(at(2, 3), 0x102030u) << "opaque tip";
    EXPECT_EQ(at(3, 3), shaded(p, levels, 3, 3)) << "shade alone inside the tip's box";
    EXPECT_EQ(at(0, 0), shaded(p, levels, 0, 0));
    const uint8_t* under = &p.pixels[(3 * 8 + 4) * 4];
    // A half tip goes over the picture's own channel, not its shaded one: top + u*127/255, rounded
    // and capped at 255. At (4,3), i = 28, so red u = 196 gives 64 + 98 = 162.
    auto over = [](uint32_t top, uint32_t u) { return std::min(255u, top + (u * 127 + 127) / 255); };
    EXPECT_EQ(at(4, 3), over(0x40, under[0]) << 16 | over(0x40, under[1]) << 8 | over(0x40, under[2]))
        << "half tip over the unshaded picture";

    // The tip of another page size is left out.
    const RgbaImage larger = picture_of(9, 6);
    // The look was cut from an 8-wide page, so on a 9-wide picture its tip is skipped and (2,3)
    // shows shade alone.
    CairoSurfacePtr plain = shaded_image(larger, levels, &*look);
    cairo_surface_flush(plain.get());
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(plain.get()) +
                                                  3 * cairo_image_surface_get_stride(plain.get()) + 2 * 4) & 0xFFFFFF,
              shaded(larger, levels, 2, 3));
}

TEST(OverlayCoverPicture, APageOfOnlyItsShadeOrNotAnArgbImageHasNoLook) {
    CairoSurfacePtr shade_only(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4));
    // A new ARGB32 surface is all zero, so no pixel differs from the shade and there is no tip; an
    // RGB24 surface is refused whatever it holds.
    EXPECT_FALSE(cut_look(shade_only.get()));
    CairoSurfacePtr rgb(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4));
    EXPECT_FALSE(cut_look(rgb.get()));
}

}  // namespace
}  // namespace qelvory::overlay_cover

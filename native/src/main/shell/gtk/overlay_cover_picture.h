#pragma once
// The cover's picture: the frozen picture under the overlay page's shade, as the page's engine
// draws that shade, with the page's tip over it where the page showed one. Plain memory and cairo
// only, so that it is made off the toolkit and checked on its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "media/image.h"
#include "platform/linux/glib_handles.h"

namespace qelvory::overlay_cover {

// Black at this opacity over the frozen picture: the overlay page's shade.
inline constexpr double SHADE_ALPHA = 0.35;

// What the shade makes of each channel value.
using ShadeLevels = std::array<uint8_t, 256>;

// Black at SHADE_ALPHA, rounded: the shade until the page's own is measured.
ShadeLevels default_shade_levels();
// The page's answer, 256 decimal levels apart by commas; none unless all 256 are there and in range.
std::optional<ShadeLevels> parse_shade_levels(std::string_view text);

// The page as it loaded (shade and tip over nothing, premultiplied ARGB32), cut to where it is
// more than the shade: the tip, at (x, y) of a page of page_width x page_height pixels.
struct PageLook {
    CairoSurfacePtr tip;
    int x = 0, y = 0, page_width = 0, page_height = 0;
    uint32_t shade = 0;  // the shade alone, as the page's picture holds it
};

// The look of the loaded page's picture; none when it is not an ARGB32 image or shows only its shade.
std::optional<PageLook> cut_look(cairo_surface_t* page);

// The picture under the shade into dst: rows of 0x00RRGGBB words, stride bytes apart. `look`,
// when given and of the picture's size, lays the page's tip over it.
void shade_into(const RgbaImage& picture, const ShadeLevels& levels, const PageLook* look, unsigned char* dst,
                size_t stride);

// The same as a new RGB24 image; null when cairo cannot make one of that size.
CairoSurfacePtr shaded_image(const RgbaImage& picture, const ShadeLevels& levels, const PageLook* look);

}  // namespace qelvory::overlay_cover

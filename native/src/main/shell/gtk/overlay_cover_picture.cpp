/*
 * Builds the cover picture as a plain RGB24 buffer. A table of 256 shade levels, either the
 * default or the 256 values parsed from the page's answer, maps each raw channel. cut_look crops
 * the loaded page's ARGB32 picture to the box of pixels that differ from its bottom-left shade
 * pixel. shade_into maps every row through the table, splitting tall pictures over a few threads,
 * then lays that cropped tip over the result. shaded_image wraps shade_into in a new cairo image.
 */
#include "shell/gtk/overlay_cover_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace qelvory::overlay_cover {

ShadeLevels default_shade_levels() {
    ShadeLevels levels{};
    // For example, v = 255 gives lround(255 × 0.65) = lround(165.75) = 166, and v = 0 stays 0.
    for (int v = 0; v < 256; ++v) levels[size_t(v)] = uint8_t(std::lround(v * (1.0 - SHADE_ALPHA)));
    return levels;
}

std::optional<ShadeLevels> parse_shade_levels(std::string_view answer) {
    const std::string text(answer);  // strtol needs the end of the text
    ShadeLevels levels{};
    size_t n = 0;
    // Stops at the first token strtol cannot read or that falls outside 0..255, or once 256 levels
    // are filled; any text after the 256th value is ignored.
    for (const char* p = text.c_str(); *p && n < levels.size();) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p || v < 0 || v > 255) break;
        levels[n++] = uint8_t(v);
        // A comma after a number is optional; any other character is left for the next strtol,
        // which then fails and ends the loop.
        p = *end == ',' ? end + 1 : end;
    }
    // Fewer than 256 readable levels rejects the whole answer rather than leaving a partial table.
    if (n != levels.size()) return std::nullopt;
    return levels;
}

std::optional<PageLook> cut_look(cairo_surface_t* page) {
    if (cairo_surface_get_type(page) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(page) != CAIRO_FORMAT_ARGB32)
        return std::nullopt;
    cairo_surface_flush(page);
    const int w = cairo_image_surface_get_width(page), h = cairo_image_surface_get_height(page);
    const int stride = cairo_image_surface_get_stride(page);
    const unsigned char* data = cairo_image_surface_get_data(page);
    if (w <= 0 || h <= 0) return std::nullopt;
    auto at = [&](int x, int y) { return *reinterpret_cast<const uint32_t*>(data + size_t(y) * stride + size_t(x) * 4); };
    const uint32_t shade = at(0, h - 1);  // the bottom-left corner: only the shade is there
    // The box starts empty, with x1 = -1, so it grows only when some pixel differs from the shade.
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (at(x, y) != shade) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    // Every pixel equals the shade, so there is no tip to lay over the picture.
    if (x1 < 0) return std::nullopt;
    CairoSurfacePtr cut(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, x1 - x0 + 1, y1 - y0 + 1));
    {
        CairoPtr cr(cairo_create(cut.get()));
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        // The offset puts the box's top-left corner at the origin. SOURCE copies the pixels, alpha
        // included, without blending them.
        cairo_set_source_surface(cr.get(), page, -x0, -y0);
        cairo_paint(cr.get());
    }
    cairo_surface_flush(cut.get());
    return PageLook{std::move(cut), x0, y0, w, h, shade};
}

void shade_into(const RgbaImage& picture, const ShadeLevels& levels, const PageLook* look, unsigned char* dst,
                size_t stride) {
    // The shade baked in: one copy per frame drawn instead of a copy and a blend.
    const uint8_t* lut = levels.data();
    // Source bytes are R, G, B, A. They land as 0x00RRGGBB after passing through the table, and
    // the alpha byte is skipped.
    auto shade_rows = [&](uint32_t from, uint32_t to) {
        const uint8_t* src = picture.pixels.data() + size_t(from) * picture.width * 4;
        for (uint32_t y = from; y < to; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(dst + size_t(y) * stride);
            for (uint32_t x = 0; x < picture.width; ++x, src += 4)
                row[x] = uint32_t(lut[src[0]]) << 16 | uint32_t(lut[src[1]]) << 8 | lut[src[2]];
        }
    };
    // The press waits for this: a few cores share a large screen.
    const uint32_t parts = picture.height >= 1024 ? std::clamp(std::thread::hardware_concurrency(), 1u, 4u) : 1u;
    std::vector<std::thread> helpers;
    for (uint32_t i = 1; i < parts; ++i) {
        try {
            helpers.emplace_back(shade_rows, picture.height * i / parts, picture.height * (i + 1) / parts);
        } catch (const std::system_error&) {
            shade_rows(picture.height * i / parts, picture.height * (i + 1) / parts);
        }
    }
    shade_rows(0, picture.height / parts);
    for (auto& t : helpers) t.join();
    // The tip is laid only when it was cut from a page of exactly this picture's size.
    if (!look || !look->tip || look->page_width != int(picture.width) || look->page_height != int(picture.height))
        return;
    // The page's tip over the picture, where the page as loaded is more than its shade.
    cairo_surface_t* tip = look->tip.get();
    cairo_surface_flush(tip);
    const unsigned char* pixels = cairo_image_surface_get_data(tip);
    const int tip_stride = cairo_image_surface_get_stride(tip);
    const int lw = cairo_image_surface_get_width(tip), lh = cairo_image_surface_get_height(tip);
    for (int y = 0; y < lh; ++y) {
        const auto* lrow = reinterpret_cast<const uint32_t*>(pixels + size_t(y) * tip_stride);
        auto* row = reinterpret_cast<uint32_t*>(dst + size_t(look->y + y) * stride) + look->x;
        const uint8_t* pic = picture.pixels.data() + (size_t(look->y + y) * picture.width + look->x) * 4;
        for (int x = 0; x < lw; ++x, pic += 4) {
            const uint32_t l = lrow[x];
            if (l == look->shade) continue;  // the shade alone: as the page shades
            // Premultiplied "over" onto the raw picture, since the tip already holds the shade.
            // With a = 128, top = 100 and under = 200: 100 + (200 × 127 + 127) / 255 = 200, capped
            // at 255.
            const uint32_t a = l >> 24, keep = 255 - a;
            auto over = [&](uint32_t top, uint8_t under) { return std::min(255u, top + (under * keep + 127) / 255); };
            row[x] = over(l >> 16 & 0xff, pic[0]) << 16 | over(l >> 8 & 0xff, pic[1]) << 8 | over(l & 0xff, pic[2]);
        }
    }
}

CairoSurfacePtr shaded_image(const RgbaImage& picture, const ShadeLevels& levels, const PageLook* look) {
    CairoSurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(picture.width), int(picture.height)));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    // Flush before writing straight into the pixels; the mark_dirty after tells cairo they
    // changed.
    cairo_surface_flush(s.get());
    shade_into(picture, levels, look, cairo_image_surface_get_data(s.get()), size_t(cairo_image_surface_get_stride(s.get())));
    cairo_surface_mark_dirty(s.get());
    return s;
}

}  // namespace qelvory::overlay_cover

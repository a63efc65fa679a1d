#pragma once
// Synthetic desktop pictures for the image benchmarks: a wallpaper gradient, flat window
// chrome, lines of glyph-like marks with grey edges, and a photograph-like panel.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "media/image.h"

namespace qelvory::bench {

inline uint32_t next_random(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// `scroll` moves the text lines up by that many pixels, as in a terminal or editor.
inline RgbaImage screen_like(uint32_t w, uint32_t h, uint32_t scroll = 0) {
    RgbaImage img{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 255)};
    auto put = [&](uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = &img.pixels[(size_t(y) * w + x) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    };
    // Wallpaper.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            put(x, y, uint8_t(30 + 60 * x / w), uint8_t(60 + 80 * y / h),
                uint8_t(120 + 100 * (x + y) / (w + h)));
    // Taskbar.
    for (uint32_t y = h - h / 27; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) put(x, y, 32, 34, 40);

    // An editor window: title bar, white page, lines of text.
    const uint32_t wx0 = w / 40, wx1 = w * 7 / 12, wy0 = h / 20, wy1 = h - h / 27 - 10;
    for (uint32_t y = wy0; y < wy1; ++y)
        for (uint32_t x = wx0; x < wx1; ++x) {
            if (y < wy0 + 30)
                put(x, y, 225, 228, 232);
            else
                put(x, y, 255, 255, 255);
        }
    const uint32_t line_height = 18, glyph_w = 8;
    for (uint32_t y = wy0 + 40; y + line_height < wy1; ++y) {
        const uint32_t line = (y - wy0 - 40 + scroll) / line_height;
        const uint32_t row_in_line = (y - wy0 - 40 + scroll) % line_height;
        if (row_in_line < 3 || row_in_line > 14) continue;
        uint32_t seed = line * 7919u + 17;
        const uint32_t length = 20 + next_random(seed) % 60;
        for (uint32_t g = 0; g < length; ++g) {
            const uint32_t glyph = next_random(seed);
            if (glyph % 7 == 0) continue;  // a space
            const uint32_t gx = wx0 + 12 + g * glyph_w;
            if (gx + glyph_w >= wx1) break;
            for (uint32_t dx = 1; dx < glyph_w - 1; ++dx) {
                // Each glyph is a fixed pattern of strokes picked from its code.
                const uint32_t bits = (glyph >> ((dx + row_in_line) % 13)) & 5;
                if (bits == 0) continue;
                const uint8_t ink = bits == 5 ? 20 : 150;  // solid stroke or its grey edge
                const bool blue = line % 9 == 0;
                put(gx + dx, y, ink, ink, blue ? 200 : ink);
            }
        }
    }

    // A browser window on the right: toolbar, flat page with coloured blocks, and a photograph
    // (smooth colour fields under sensor noise).
    const uint32_t bx0 = w * 7 / 12 + 8, bx1 = w - w / 40, by0 = h / 20, by1 = h - h / 27 - 10;
    for (uint32_t y = by0; y < by1; ++y)
        for (uint32_t x = bx0; x < bx1; ++x) {
            if (y < by0 + 70)
                put(x, y, 240, 240, 244);
            else if (y < by0 + 130 && x > bx0 + 20 && x < bx1 - 20)
                put(x, y, 28, 110, 200);
            else
                put(x, y, 250, 250, 250);
        }
    const uint32_t px0 = bx0 + 24, px1 = bx1 - 24, py0 = by0 + 150, py1 = by0 + (by1 - by0) * 3 / 5;
    uint32_t noise = 99;
    for (uint32_t y = py0; y < py1; ++y)
        for (uint32_t x = px0; x < px1; ++x) {
            const double fx = double(x - px0) / (px1 - px0), fy = double(y - py0) / (py1 - py0);
            auto n = [&](double v) {
                return uint8_t(std::clamp(v + int(next_random(noise) % 7) - 3, 0.0, 255.0));
            };
            put(x, y, n(90 + 120 * fy + 30 * std::sin(9 * fx)), n(140 - 60 * fx + 40 * std::cos(7 * fy)),
                n(60 + 100 * fx * fy));
        }
    return img;
}

}  // namespace qelvory::bench

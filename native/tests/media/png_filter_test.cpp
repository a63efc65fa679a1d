/*
 * Compares filter_row for each of PNG's five filters, and filter_row_best, with a byte-by-byte
 * reference on 4-byte pixels. row_of makes rows of several styles, and the test picks its own best
 * filter by a cost rule that filter_row_best must match exactly.
 */
#include "media/png_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace qelvory {
namespace {

// PNG's filters byte by byte, as the format defines them.
uint8_t reference(PngFilter f, uint8_t x, int a, int b, int c) {
    // a is the byte one pixel to the left, b the byte above and c the byte above-left; all are
    // ints, so a + b cannot wrap.
    switch (f) {
        case PngFilter::None: return x;
        case PngFilter::Sub: return uint8_t(x - a);
        case PngFilter::Up: return uint8_t(x - b);
        case PngFilter::Average: return uint8_t(x - (a + b) / 2);
        case PngFilter::Paeth: {
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // On ties Paeth prefers a, then b, then c.
            return uint8_t(x - (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
        }
    }
    return 0;
}

std::vector<uint8_t> reference_row(PngFilter f, const std::vector<uint8_t>& row, const std::vector<uint8_t>& above) {
    // A filtered row starts with its filter type byte.
    std::vector<uint8_t> out{uint8_t(f)};
    for (size_t i = 0; i < row.size(); ++i)
        out.push_back(reference(f, row[i], i >= 4 ? row[i - 4] : 0, above[i], i >= 4 ? above[i - 4] : 0));
    return out;
}

// Flat runs, steps, gradients and noise, so that each filter wins somewhere.
std::vector<uint8_t> row_of(size_t bytes, uint32_t& seed, int style) {
    std::vector<uint8_t> row(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const uint8_t noise = uint8_t(seed >> 24);
        switch (style % 4) {
            case 0: row[i] = (i / 64) % 2 ? 250 : 3; break;
            case 1: row[i] = uint8_t(i * 7 + style); break;
            case 2: row[i] = noise; break;
            default: row[i] = noise < 40 ? noise : uint8_t(128 + i % 4); break;
        }
    }
    return row;
}

TEST(PngFilter, EveryFilterGivesTheFormatsBytesAndTheBestIsTheCheapest) {
    // Widths around the 16- and 32-byte steps and their one-pixel ends, a wide row, and the first
    // row (nothing above).
    const PngFilter all[] = {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth};
    uint32_t seed = 5;
    int wins[5] = {};
    for (size_t pixels : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 16, 17, 31, 33, 100, 1921}) {
        for (int style = 0; style < 16; ++style) {
            // The row above changes style only every four styles, while the row itself runs
            // through all four.
            const auto above = row_of(pixels * 4, seed, style / 4);
            const auto row = row_of(pixels * 4, seed, style);
            for (const bool first : {false, true}) {
                SCOPED_TRACE(testing::Message() << pixels << " pixels, style " << style << (first ? ", first" : ""));
                // A first row is checked as if the row above were all zeros.
                const std::vector<uint8_t> zeros(row.size(), 0);
                const auto& up = first ? zeros : above;
                struct {
                    uint64_t nonzero, magnitudes;
                } best{~0ull, ~0ull};
                int best_filter = 0;
                for (PngFilter f : all) {
                    std::vector<uint8_t> out(row.size() + 1);
                    filter_row(f, row.data(), first ? nullptr : above.data(), row.size(), out.data());
                    const auto expected = reference_row(f, row, up);
                    ASSERT_EQ(out, expected) << int(f);
                    uint64_t nonzero = 0, magnitudes = 0;
                    for (size_t i = 1; i < expected.size(); ++i) {
                        nonzero += expected[i] != 0;
                        // Bytes count as signed distances from zero, so 250 costs 6 and 3 costs 3.
                        magnitudes += expected[i] < 128 ? expected[i] : 256 - expected[i];
                    }
                    // The cost is first the count of nonzero bytes, then the sum of magnitudes;
                    // strict comparison keeps the earlier filter on a full tie.
                    if (nonzero < best.nonzero || (nonzero == best.nonzero && magnitudes < best.magnitudes)) {
                        best = {nonzero, magnitudes};
                        best_filter = int(f);
                    }
                }
                std::vector<uint8_t> chosen(row.size() + 1);
                filter_row_best(row.data(), first ? nullptr : above.data(), row.size(), chosen.data());
                EXPECT_EQ(chosen, reference_row(PngFilter(best_filter), row, up));
                ++wins[best_filter];
            }
        }
    }
    // Each filter must have been the best for at least one row.
    for (int f = 0; f < 5; ++f) EXPECT_GT(wins[f], 0) << "filter " << f << " never chosen";
}

}  // namespace
}  // namespace qelvory

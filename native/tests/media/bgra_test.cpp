/*
 * Checks bgra_to_rgba, which swaps the first and third byte of each four-byte pixel and either
 * keeps the alpha byte or sets it to 255. It is tested on an odd pixel count, in place, and with a
 * count of zero.
 */
#include "media/bgra.h"

#include <gtest/gtest.h>

#include <vector>

namespace qelvory {
namespace {

TEST(BgraToRgba, SwapsRedAndBlueAndOptionallyForcesAlpha) {
    // More pixels than one internal block, and not a multiple of any vector width.
    const size_t n = 1031;
    std::vector<uint8_t> bgra(n * 4);
    for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = uint8_t(i * 7 + 3);

    for (bool opaque : {false, true}) {
        SCOPED_TRACE(opaque);
        // The output is prefilled with EE so that any byte the conversion skips shows up as a
        // mismatch.
        std::vector<uint8_t> rgba(n * 4, 0xEE);
        bgra_to_rgba(bgra.data(), rgba.data(), n, opaque);
        for (size_t p = 0; p < n; ++p) {
            ASSERT_EQ(rgba[p * 4 + 0], bgra[p * 4 + 2]) << p;
            ASSERT_EQ(rgba[p * 4 + 1], bgra[p * 4 + 1]) << p;
            ASSERT_EQ(rgba[p * 4 + 2], bgra[p * 4 + 0]) << p;
            ASSERT_EQ(rgba[p * 4 + 3], opaque ? 255 : bgra[p * 4 + 3]) << p;
        }
    }
}

TEST(BgraToRgba, WorksInPlaceAndLeavesBytesPastTheCountAlone) {
    std::vector<uint8_t> buf = {10, 20, 30, 0, 40, 50, 60, 7, 1, 2, 3, 4};
    bgra_to_rgba(buf.data(), buf.data(), 2, true);
    EXPECT_EQ(buf, (std::vector<uint8_t>{30, 20, 10, 255, 60, 50, 40, 255, 1, 2, 3, 4}));
    // A zero count must write nothing; buf[8] is the first byte past the two pixels already
    // converted.
    bgra_to_rgba(buf.data(), buf.data(), 0, true);
    EXPECT_EQ(buf[8], 1);
}

}  // namespace
}  // namespace qelvory

#pragma once
#include <cstdint>
#include <vector>

#include "core/result.h"
#include "media/image.h"

namespace qelvory {

// The overlay's frozen frame as an 8-bit RGBA PNG made for the page to decode soon: its rows
// Up-filtered and deflated at zlib's fastest level with matches (not runs only), which inflates
// in two thirds to four fifths of the time of runs alone, and is up to a third smaller on real
// screens. Deflated in pieces on half the cores; the bytes do not depend on the number of threads.
// A failure carries zlib's text.
Result<std::vector<uint8_t>> encode_frame_png(const RgbaImage& img);

}  // namespace qelvory

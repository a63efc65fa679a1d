#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "media/image.h"

namespace qelvory {

// What can go wrong while encoding a GIF.
enum class GifErrorKind {
    Write,           // writing into the output failed; detail is the write error's text
    MissingPalette,  // a frame came without a colour table
    TooManyColors,   // a colour table above 256 entries
    InvalidLzw,      // an index outside the frame's colour table
    InvalidFrame,    // frames that GIF cannot hold: none, a side of 0 or above 65535, mixed sizes
};

struct GifError {
    GifErrorKind kind;
    std::string detail;  // Write: the write error's text; InvalidFrame: what is wrong
};

std::string gif_error_message(const GifError& error);

inline constexpr int GIF_DEFAULT_QUANTIZE_SPEED = 10;

// A looping GIF89a in memory: the screen is the frames' common size, a two-entry black global
// table, loop count 0, and per frame delay 0, disposal 1 and a local colour table. A frame of
// at most 256 distinct colours keeps them exactly; otherwise NeuQuant picks the colours at the
// sampling factor `speed` (1 best to 30 fastest; clamped) and each pixel takes the nearest one.
// A pixel with alpha 0 is transparent: all of them share one table entry, the frame's
// transparent colour, which has the colour of the first of them. Any other alpha is opaque.
// Frames are encoded on `threads` threads (0: one per hardware thread); the output does not
// depend on the thread count. Errors are gif_error_message texts.
Result<std::vector<uint8_t>> encode_gif(std::span<const RgbaImage> frames,
                                        int speed = GIF_DEFAULT_QUANTIZE_SPEED, unsigned threads = 0);

}  // namespace qelvory

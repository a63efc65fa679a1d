/*
 * Encodes RGBA frames with encode_gif, reads the bytes back with giflib, and compares the file
 * layout, colour tables, pixels and error texts. decode resolves each frame's palette indices to
 * RGBA through the local or global table, so results compare straight against the input pixels.
 * Test frames come from three generators: solid colours, noise over a set number of colours, and
 * noisy photo-like ramps. All of them are seeded through lcg, so the same seed gives the same
 * image. Frames with at most 256 colours must round-trip exactly, richer frames must keep a PSNR
 * floor, and the thread count must not change the bytes.
 */
#include "media/gif_encoder.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qelvory {
namespace {

// A GIF read back by giflib; pixels resolved through each frame's own table.
struct DecodedFrame {
    uint32_t left, top, width, height;
    bool local_table;
    // Entry count of the frame's own table; 0 when the frame has none.
    int table_size;
    bool interlaced;
    // TransparentColor stays NO_TRANSPARENT_COLOR unless the frame's graphics control block names
    // an index.
    GraphicsControlBlock gcb;
    // Four bytes per pixel in raster order, with alpha 0 only for the transparent index.
    std::vector<uint8_t> rgba;
};
struct DecodedGif {
    uint32_t width, height;
    // 0 when the file carries no global table.
    int global_table_size;
    // Packed RGB triples, three bytes per entry.
    std::vector<uint8_t> global_table;
    int loop_count = -1;  // -1: no NETSCAPE2.0 block
    std::vector<DecodedFrame> frames;
};

// Cursor over the encoded bytes, handed to giflib as UserData; at counts the bytes already
// delivered.
struct Reader {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};

int read_bytes(GifFileType* gif, GifByteType* dst, int n) {
    auto* r = static_cast<Reader*>(gif->UserData);
    // Past the end of the data this returns fewer bytes than asked, down to 0, so giflib sees a
    // short read instead of reading beyond the vector.
    const size_t count = std::min<size_t>(size_t(n), r->bytes->size() - r->at);
    std::memcpy(dst, r->bytes->data() + r->at, count);
    r->at += count;
    return int(count);
}

DecodedGif decode(const std::vector<uint8_t>& bytes) {
    Reader reader{&bytes};
    int error = 0;
    GifFileType* raw = DGifOpen(&reader, read_bytes, &error);
    if (!raw) throw std::runtime_error(std::string("DGifOpen: ") + GifErrorString(error));
    // The deleter closes the handle on every path out, including the throws below.
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(
        raw, [](GifFileType* g) { DGifCloseFile(g, nullptr); });
    // DGifSlurp loads every frame and its extension blocks into SavedImages before anything is
    // inspected.
    if (DGifSlurp(gif.get()) != GIF_OK)
        throw std::runtime_error(std::string("DGifSlurp: ") + GifErrorString(gif->Error));

    DecodedGif out;
    out.width = uint32_t(gif->SWidth);
    out.height = uint32_t(gif->SHeight);
    out.global_table_size = gif->SColorMap ? gif->SColorMap->ColorCount : 0;
    for (int i = 0; i < out.global_table_size; ++i) {
        const GifColorType c = gif->SColorMap->Colors[i];
        out.global_table.insert(out.global_table.end(), {c.Red, c.Green, c.Blue});
    }
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& img = gif->SavedImages[i];
        // A NETSCAPE2.0 application block is followed by a sub-block of 1 and then a little-endian
        // loop count, so adjacent pairs are scanned; the sub-block 1, 0, 0 gives 0.
        for (int e = 0; e + 1 < img.ExtensionBlockCount; ++e) {
            const ExtensionBlock& app = img.ExtensionBlocks[e];
            const ExtensionBlock& sub = img.ExtensionBlocks[e + 1];
            if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
                std::memcmp(app.Bytes, "NETSCAPE2.0", 11) == 0 && sub.ByteCount == 3 && sub.Bytes[0] == 1)
                out.loop_count = sub.Bytes[1] | sub.Bytes[2] << 8;
        }
        DecodedFrame f{};
        f.left = uint32_t(img.ImageDesc.Left);
        f.top = uint32_t(img.ImageDesc.Top);
        f.width = uint32_t(img.ImageDesc.Width);
        f.height = uint32_t(img.ImageDesc.Height);
        f.interlaced = img.ImageDesc.Interlace;
        const ColorMapObject* map = img.ImageDesc.ColorMap;
        f.local_table = map != nullptr;
        f.table_size = map ? map->ColorCount : 0;
        // Preset to no transparency, so a frame without a graphics control block reads as fully
        // opaque.
        f.gcb = {};
        f.gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif.get(), i, &f.gcb);
        // Frames without a local table fall back to the global one.
        if (!map) map = gif->SColorMap;
        const size_t n = size_t(f.width) * f.height;
        for (size_t p = 0; p < n; ++p) {
            const int index = img.RasterBits[p];
            // An out-of-range index would read past Colors, so it fails the test with an exception
            // instead.
            if (index >= map->ColorCount) throw std::runtime_error("index outside the colour table");
            const GifColorType c = map->Colors[index];
            const uint8_t alpha = index == f.gcb.TransparentColor ? 0 : 255;
            f.rgba.insert(f.rgba.end(), {c.Red, c.Green, c.Blue, alpha});
        }
        out.frames.push_back(std::move(f));
    }
    return out;
}

// Linear congruential step in wrapping 32-bit arithmetic; the low 8 bits are dropped because they
// repeat with the shortest periods.
uint32_t lcg(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

RgbaImage solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    RgbaImage img{w, h, {}};
    for (size_t i = 0; i < size_t(w) * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, a});
    return img;
}

// Noise drawn from `colours` distinct opaque colours.
RgbaImage palette_noise(uint32_t w, uint32_t h, uint32_t colours, uint32_t seed) {
    RgbaImage img{w, h, {}};
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        // k lies in 0..colours-1. Red is k * 37 mod 256, and 37 is odd, so up to 256 values of k
        // all give different colours.
        const uint32_t k = lcg(seed) % colours;
        img.pixels.insert(img.pixels.end(),
                          {uint8_t(k * 37), uint8_t(k * 11 + 3), uint8_t(k >> 2 ^ 0x5A), 255});
    }
    return img;
}

// Smooth colour ramps under mild noise: far more than 256 colours, like a photograph.
RgbaImage photo_like(uint32_t w, uint32_t h, uint32_t seed) {
    RgbaImage img{w, h, {}};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double fx = double(x) / w, fy = double(y) / h;
            auto noisy = [&](double v) {
                // The draw lies in 0..8, so each channel moves by -4..4 before clamping to 0..255;
                // seed is shared by reference, so every call advances it.
                return uint8_t(std::clamp(v + int(lcg(seed) % 9) - 4, 0.0, 255.0));
            };
            // A braced list evaluates left to right, so the three noise draws per pixel come in a
            // fixed order and a seed always yields the same image.
            img.pixels.insert(img.pixels.end(), {noisy(40 + 180 * fx), noisy(30 + 160 * fy),
                                                 noisy(120 + 90 * std::sin(6 * fx + 3 * fy)), 255});
        }
    return img;
}

// Mean squared error over RGB only, skipping alpha, with n counting channel samples; identical
// inputs give a zero mean and an infinite result.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        for (int c = 0; c < 3; ++c, ++n) {
            const double d = double(a[i + c]) - b[i + c];
            sum += d * d;
        }
    return 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// Turns a failed result into an exception so that tests can use the bytes directly.
std::vector<uint8_t> encode_ok(const std::vector<RgbaImage>& frames, int speed = 10, unsigned threads = 1) {
    auto gif = encode_gif(frames, speed, threads);
    if (!gif) throw std::runtime_error(gif.error());
    return *gif;
}

TEST(GifEncoder, FileLayoutIsALoopingAnimationOfUndelayedUndisposedFrames) {
    const std::vector<RgbaImage> frames = {solid(40, 30, 255, 0, 0), palette_noise(40, 30, 5, 1),
                                           photo_like(40, 30, 2)};
    const auto bytes = encode_ok(frames);

    // The fixed head: header, screen descriptor, two black global entries, loop block.
    const std::vector<uint8_t> head = {'G', 'I', 'F', '8', '9', 'a', 40,   0,    30,   0,    0x80, 0,   0,
                                       0,   0,   0,   0,   0,   0,   0x21, 0xFF, 0x0B, 'N',  'E',  'T', 'S',
                                       'C', 'A', 'P', 'E', '2', '.', '0',  0x03, 0x01, 0x00, 0x00, 0x00};
    ASSERT_GT(bytes.size(), head.size());
    // The screen is 40 by 30, little-endian. Flags 0x80 mean a global table with a size field of
    // 0, so 2 entries, which are six zero bytes. The NETSCAPE2.0 block then ends with a loop count
    // of 0, 0.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(head.size())), head);
    // 0x3B is the GIF trailer, which must be the last byte.
    EXPECT_EQ(bytes.back(), 0x3B);

    const DecodedGif gif = decode(bytes);
    EXPECT_EQ(gif.width, 40u);
    EXPECT_EQ(gif.height, 30u);
    EXPECT_EQ(gif.global_table_size, 2);
    EXPECT_EQ(gif.global_table, std::vector<uint8_t>(6, 0));
    EXPECT_EQ(gif.loop_count, 0);
    ASSERT_EQ(gif.frames.size(), 3u);
    // Tables round up to a power of two: the single red colour gets the minimum 2, five colours
    // get 8, and the photo-like frame gets 256.
    const int expected_tables[] = {2, 8, 256};
    for (size_t i = 0; i < gif.frames.size(); ++i) {
        const DecodedFrame& f = gif.frames[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(f.left, 0u);
        EXPECT_EQ(f.top, 0u);
        EXPECT_EQ(f.width, 40u);
        EXPECT_EQ(f.height, 30u);
        EXPECT_FALSE(f.interlaced);
        EXPECT_TRUE(f.local_table);
        EXPECT_EQ(f.table_size, expected_tables[i]);
        EXPECT_EQ(f.gcb.DisposalMode, DISPOSE_DO_NOT);
        EXPECT_EQ(f.gcb.DelayTime, 0);
        EXPECT_FALSE(f.gcb.UserInputFlag);
        EXPECT_EQ(f.gcb.TransparentColor, NO_TRANSPARENT_COLOR);
    }
}

// Sizes cover tables padded to each power of two, the smallest code size and frames long
// enough for the string table to fill and start over several times.
TEST(GifEncoder, FramesOfAtMost256ColoursRoundTripExactly) {
    struct Case {
        // table is the expected size of the local table, such as 17 colours rounding up to 32, or
        // 1 colour still getting 2.
        uint32_t w, h, colours, table;
    } cases[] = {{1, 1, 1, 2},     {3, 2, 2, 2},       {17, 9, 3, 4},        {64, 64, 5, 8},
                 {97, 61, 16, 16}, {97, 61, 17, 32},   {200, 100, 200, 256}, {480, 270, 256, 256},
                 {480, 270, 4, 4}, {1, 3000, 256, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " colours " +
                     std::to_string(c.colours));
        const RgbaImage frame = palette_noise(c.w, c.h, c.colours, c.w * 7 + c.colours);
        const DecodedGif gif = decode(encode_ok({frame}));
        ASSERT_EQ(gif.frames.size(), 1u);
        EXPECT_EQ(gif.frames[0].table_size, int(c.table));
        // Exact equality means frames with at most 256 colours are indexed without any
        // quantisation loss.
        EXPECT_EQ(gif.frames[0].rgba, frame.pixels);
    }
}

TEST(GifEncoder, SmoothManyColouredFrameIsQuantisedCloseToTheOriginal) {
    const RgbaImage frame = photo_like(480, 270, 9);
    // Each speed must still clear the same 31.5 dB floor.
    for (int speed : {1, 10, 30}) {
        SCOPED_TRACE(speed);
        const DecodedGif gif = decode(encode_ok({frame}, speed));
        ASSERT_EQ(gif.frames.size(), 1u);
        EXPECT_EQ(gif.frames[0].table_size, 256);
        EXPECT_GT(psnr(frame.pixels, gif.frames[0].rgba), 31.5);
    }
}

TEST(GifEncoder, AlphaZeroPixelsShareTheTransparentEntry) {
    // Few colours: the exact table holds the transparent entry beside the others.
    RgbaImage few = palette_noise(20, 10, 6, 3);
    // Every seventh pixel becomes transparent and also gets a different red value, so transparent
    // pixels of differing colours must all collapse onto one table entry.
    for (size_t p = 0; p < 200; p += 7) few.pixels[p * 4 + 3] = 0, few.pixels[p * 4] = uint8_t(p);
    few.pixels[4 * 1 + 3] = 128;  // partly transparent counts as opaque
    // Many colours: the quantiser learns 255 and the last entry is transparent.
    RgbaImage many = photo_like(64, 64, 4);
    // Pixels 5, 8, 11 and so on become transparent.
    for (size_t p = 5; p < 64 * 64; p += 3) many.pixels[p * 4 + 3] = 0;

    const DecodedGif few_gif = decode(encode_ok({few}));
    const DecodedGif many_gif = decode(encode_ok({many}));
    ASSERT_EQ(few_gif.frames.size(), 1u);
    ASSERT_EQ(many_gif.frames.size(), 1u);
    const DecodedFrame& a = few_gif.frames[0];
    ASSERT_NE(a.gcb.TransparentColor, NO_TRANSPARENT_COLOR);
    for (size_t p = 0; p < 200; ++p) {
        SCOPED_TRACE(p);
        if (p % 7 == 0) {
            EXPECT_EQ(a.rgba[p * 4 + 3], 0);
        } else {
            EXPECT_EQ(a.rgba[p * 4 + 3], 255);
            EXPECT_EQ(0, std::memcmp(&a.rgba[p * 4], &few.pixels[p * 4], 3));
        }
    }
    const DecodedFrame& b = many_gif.frames[0];
    // With more than 256 colours the transparent entry is the last index, 255.
    EXPECT_EQ(b.gcb.TransparentColor, 255);
    EXPECT_EQ(b.table_size, 256);
    size_t transparent = 0;
    for (size_t p = 0; p < 64 * 64; ++p) {
        const bool expect_clear = p >= 5 && (p - 5) % 3 == 0;
        EXPECT_EQ(b.rgba[p * 4 + 3], expect_clear ? 0 : 255) << p;
        transparent += b.rgba[p * 4 + 3] == 0;
    }
    // p runs 5, 8, ..., 4094, which is (4096 - 5 + 2) / 3 = 1364 pixels.
    EXPECT_EQ(transparent, (64 * 64 - 5 + 2) / 3);
}

TEST(GifEncoder, FullyTransparentFrameFromAnEmptyCrop) {
    const DecodedGif gif = decode(encode_ok({solid(10, 10, 0, 0, 0, 0)}));
    ASSERT_EQ(gif.frames.size(), 1u);
    // With no opaque pixel at all, the transparent entry is the first index.
    EXPECT_EQ(gif.frames[0].gcb.TransparentColor, 0);
    for (size_t p = 0; p < 100; ++p) EXPECT_EQ(gif.frames[0].rgba[p * 4 + 3], 0);
}

TEST(GifEncoder, ThreadCountDoesNotChangeTheOutput) {
    std::vector<RgbaImage> frames;
    for (uint32_t i = 0; i < 9; ++i)
        frames.push_back(i % 3 == 0 ? palette_noise(120, 70, 100 + i, i) : photo_like(120, 70, i));
    const auto single = encode_ok(frames, 10, 1);
    EXPECT_EQ(encode_ok(frames, 10, 4), single);
    EXPECT_EQ(encode_ok(frames, 10, 32), single);
    // A count of 0 is accepted as well and must yield the same bytes.
    EXPECT_EQ(encode_ok(frames, 10, 0), single);
    EXPECT_EQ(decode(single).frames.size(), 9u);
}

TEST(GifEncoder, RejectsFramesAGifCannotHold) {
    RgbaImage short_buffer = solid(4, 4, 1, 2, 3);
    // Dropping one byte leaves 63, one short of the 64 that 4x4 needs.
    short_buffer.pixels.pop_back();
    struct Case {
        std::vector<RgbaImage> frames;
        std::string text;
    } cases[] = {
        {{}, "no frames to encode"},
        {{RgbaImage{0, 5, {}}}, "a GIF frame must be 1 to 65535 pixels a side, not 0x5"},
        {{solid(65536, 1, 0, 0, 0)}, "a GIF frame must be 1 to 65535 pixels a side, not 65536x1"},
        {{solid(4, 4, 0, 0, 0), solid(4, 5, 0, 0, 0)}, "frame 1 is 4x5, not 4x4 like the first"},
        {{short_buffer}, "frame 0 holds 63 bytes, not the 64 of 4x4"},
    };
    for (const Case& c : cases) {
        // Uses the default speed and thread count.
        auto gif = encode_gif(c.frames);
        ASSERT_FALSE(gif.has_value()) << c.text;
        EXPECT_EQ(gif.error(), c.text);
    }
}

TEST(GifEncoder, ErrorMessages) {
    // Write errors pass their own text through, while the other kinds map to fixed sentences.
    EXPECT_EQ(gif_error_message({GifErrorKind::Write, "No space left on device (os error 28)"}),
              "No space left on device (os error 28)");
    EXPECT_EQ(gif_error_message({GifErrorKind::MissingPalette, {}}),
              "the GIF format requires a color palette but none was given");
    EXPECT_EQ(gif_error_message({GifErrorKind::TooManyColors, {}}), "the image has too many colors");
    EXPECT_EQ(gif_error_message({GifErrorKind::InvalidLzw, {}}), "LZW data is invalid");
}

}  // namespace
}  // namespace qelvory

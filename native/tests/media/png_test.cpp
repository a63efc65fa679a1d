#include "media/png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <spng.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "media/png_test_images.h"
#include "test_support.h"

namespace qelvory {
namespace {

using png_testing::read_with_libpng;
using png_testing::sample_image;

std::filesystem::path temp_dir() {
    auto dir = std::filesystem::temp_directory_path() / ("qelvory_png_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(Png, BothSpeedsRoundTripEveryPixel) {
    // Heights below, at and well above the row count that Fast splits its work at.
    for (auto [w, h] :
         {std::pair{1u, 1u}, std::pair{257u, 63u}, std::pair{640u, 400u}, std::pair{3u, 2000u}}) {
        const RgbaImage img = sample_image(w, h);
        for (PngSpeed speed : {PngSpeed::Fast, PngSpeed::Small}) {
            SCOPED_TRACE(testing::Message()
                         << w << "x" << h << (speed == PngSpeed::Fast ? " fast" : " small"));
            auto png = encode_png(img, speed);
            ASSERT_TRUE(png.has_value()) << png.error();
            const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
            ASSERT_GE(png->size(), 8u);
            EXPECT_EQ(0, std::memcmp(png->data(), signature, 8));
            // IHDR: 8-bit depth, colour type 6 (RGBA).
            EXPECT_EQ((*png)[24], 8);
            EXPECT_EQ((*png)[25], 6);
            auto back = decode_png(*png);
            ASSERT_TRUE(back.has_value()) << back.error();
            EXPECT_EQ(back->width, w);
            EXPECT_EQ(back->height, h);
            EXPECT_EQ(back->pixels, img.pixels);
            uint32_t lw = 0, lh = 0;
            EXPECT_EQ(read_with_libpng(*png, &lw, &lh), img.pixels);
            EXPECT_EQ(lw, w);
            EXPECT_EQ(lh, h);
        }
    }
}

TEST(Png, WorkSplitOverManyPiecesStillRoundTrips) {
    // The rows are deflated in pieces of a few hundred KiB, each primed with the 32 KiB before
    // it: rows much shorter than that window (the dictionary reaches back over many rows and
    // pieces), a row longer than a whole piece, and a screen in many pieces with repeats that
    // reach across them.
    RgbaImage repeats = sample_image(1024, 700);
    for (uint32_t y = 350; y < 700; ++y)
        std::memcpy(&repeats.pixels[size_t(y) * 4096], &repeats.pixels[size_t(y - 350) * 4096], 4096);
    for (const RgbaImage& img : {sample_image(5, 60000), sample_image(70000, 4), repeats}) {
        for (PngSpeed speed : {PngSpeed::Fast, PngSpeed::Small}) {
            SCOPED_TRACE(testing::Message()
                         << img.width << "x" << img.height << (speed == PngSpeed::Fast ? " fast" : " small"));
            auto png = encode_png(img, speed);
            ASSERT_TRUE(png.has_value()) << png.error();
            // libpng reads sides past the program's own decoding limit.
            uint32_t lw = 0, lh = 0;
            EXPECT_EQ(read_with_libpng(*png, &lw, &lh), img.pixels);
            EXPECT_EQ(lw, img.width);
            EXPECT_EQ(lh, img.height);
        }
    }
}

TEST(Png, KeptWorkingMemoryGivesTheSameBytesAsFreshMemory) {
    // Workers keep their deflate state from image to image, and the helper threads stay for the
    // next image; a state kept from the other speed, or images encoded from several threads at
    // once (one holds the helpers, the others bring threads of their own), must still give
    // exactly what fresh memory gives.
    const RgbaImage img = sample_image(640, 900);  // several pieces
    release_png_memory();
    auto fresh_small = encode_png(img, PngSpeed::Small);
    release_png_memory();
    auto fresh_fast = encode_png(img, PngSpeed::Fast);
    ASSERT_TRUE(fresh_small && fresh_fast);
    for (PngSpeed speed : {PngSpeed::Small, PngSpeed::Fast, PngSpeed::Small, PngSpeed::Fast}) {
        auto png = encode_png(img, speed);
        ASSERT_TRUE(png.has_value()) << png.error();
        EXPECT_EQ(*png, speed == PngSpeed::Small ? *fresh_small : *fresh_fast);
    }
    constexpr int THREADS = 4, ROUNDS = 3;
    std::vector<uint8_t> at_once[THREADS][ROUNDS];
    {
        std::vector<std::jthread> callers;
        for (int t = 0; t < THREADS; ++t)
            callers.emplace_back([&, t] {
                for (int r = 0; r < ROUNDS; ++r)
                    at_once[t][r] = encode_png(img, (t + r) % 2 ? PngSpeed::Fast : PngSpeed::Small)
                                        .value_or(std::vector<uint8_t>{});
            });
    }
    for (int t = 0; t < THREADS; ++t)
        for (int r = 0; r < ROUNDS; ++r) EXPECT_EQ(at_once[t][r], (t + r) % 2 ? *fresh_fast : *fresh_small) << t << r;
    release_png_memory();
}

// Noise that deflate cannot shorten, except for one repeat that only a piece's dictionary can
// reach: 8 pixels a row (33-byte filtered lines) gives pieces of 7943 rows with 993 lead rows,
// and the second piece begins with the Up-filtered bytes of the row 900 rows up, so its
// deflated bytes change with that row and with the row above it.
RgbaImage planted_image() {
    constexpr uint32_t W = 8, H = 8043, PIECE = 7943, REACH = 900;
    std::vector<std::array<uint8_t, W * 4>> filtered(H);
    uint32_t seed = 99;
    for (auto& line : filtered)
        for (auto& b : line) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    filtered[PIECE] = filtered[PIECE - REACH];
    RgbaImage img{W, H, std::vector<uint8_t>(size_t(W) * H * 4)};
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t i = 0; i < W * 4; ++i)
            img.pixels[size_t(y) * W * 4 + i] = uint8_t(filtered[y][i] + (y ? img.pixels[size_t(y - 1) * W * 4 + i] : 0));
    return img;
}

TEST(Png, ADraftOfAnEarlierPictureGivesTheBytesOfAFreshEncode) {
    // A draft's pieces stand in for the new picture's only where every row they depend on is the
    // same: their own rows, the rows their dictionary reaches into, and the row above those,
    // which their Up filter subtracts.
    const RgbaImage earlier = planted_image();
    auto with_row = [&](uint32_t y) {
        RgbaImage img = earlier;
        for (uint32_t i = 0; i < 32; ++i) img.pixels[size_t(y) * 32 + i] += 1;
        return img;
    };
    RgbaImage one_pixel = earlier;
    one_pixel.pixels[size_t(8000) * 32 + 5] ^= 0x40;
    const RgbaImage screen = sample_image(640, 900);  // many pieces of compressible rows
    RgbaImage screen_changed = screen;
    std::memset(&screen_changed.pixels[size_t(400) * 640 * 4], 0, 640 * 4);
    struct Case {
        const char* name;
        const RgbaImage& before;
        RgbaImage after;
        PngSpeed draft_speed = PngSpeed::Small;
        bool stopped_before = false;
    } cases[] = {
        {"unchanged", earlier, earlier},
        {"one pixel inside a piece", earlier, one_pixel},
        {"a lead row of a piece", earlier, with_row(7943 - 900)},
        {"the row above that lead row", earlier, with_row(7943 - 900 - 1)},
        {"the row above a piece's lead rows", earlier, with_row(7943 - 993 - 1)},
        {"the first row", earlier, with_row(0)},
        {"the last row", earlier, with_row(8042)},
        {"a screen, unchanged", screen, screen},
        {"a screen, one row changed", screen, screen_changed},
        {"another size", screen, sample_image(640, 899)},
        {"a draft at the other speed", screen, screen, PngSpeed::Fast},
        {"a draft stopped before it began", screen, screen, PngSpeed::Small, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        PngDraft draft;
        if (c.stopped_before) draft.stop();
        draft.prepare(c.before, c.draft_speed);
        auto fresh = encode_png(c.after, PngSpeed::Small);
        auto drafted = encode_png(c.after, PngSpeed::Small, &draft);
        ASSERT_TRUE(fresh && drafted);
        EXPECT_EQ(*drafted, *fresh);
        // Used up: a second encode with the same draft deflates everything again.
        auto again = encode_png(c.after, PngSpeed::Small, &draft);
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *fresh);
    }
}

TEST(Png, EachPieceTakesItsDeflateEffortFromItsOwnRows) {
    // Small deflates noise-like pieces with less effort than pieces of flat areas and text. The
    // choice follows from each piece's own rows: the same rows give the same bytes whatever the
    // rest of the picture is, so a draft of a mostly flat screen still stands in for its flat
    // pieces once most of the others have turned to noise (a photograph opened over them).
    constexpr uint32_t W = 1024, H = 600, KEPT = 140;  // pieces of 63 rows: the first two are kept
    RgbaImage flat{W, H, std::vector<uint8_t>(size_t(W) * H * 4, 0xF0)};
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = y % 37; x < W; x += 37) flat.pixels[(size_t(y) * W + x) * 4 + 1] = uint8_t(x ^ y);
    RgbaImage noisy = flat;
    uint32_t seed = 7;
    for (size_t i = size_t(KEPT) * W * 4; i < noisy.pixels.size(); ++i)
        noisy.pixels[i] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    for (const RgbaImage* img : {&flat, &noisy}) {
        auto png = encode_png(*img, PngSpeed::Small);
        ASSERT_TRUE(png.has_value()) << png.error();
        uint32_t lw = 0, lh = 0;
        EXPECT_EQ(read_with_libpng(*png, &lw, &lh), img->pixels);
    }
    for (const auto& [before, after] : {std::pair{&flat, &noisy}, std::pair{&noisy, &flat}}) {
        PngDraft draft;
        draft.prepare(*before, PngSpeed::Small);
        auto drafted = encode_png(*after, PngSpeed::Small, &draft);
        auto fresh = encode_png(*after, PngSpeed::Small);
        ASSERT_TRUE(drafted && fresh);
        EXPECT_EQ(*drafted, *fresh);
    }
}

TEST(Png, NoiseThatRepeatsIsStillDeflatedWithMatches) {
    // Every filter leaves noise-like bytes in a tiled noise pattern (a dithered or textured
    // background), yet its repeats shorten it many times over: byte codes alone would keep it at
    // nearly its own size.
    constexpr uint32_t W = 1024, H = 600, TILE = 61;
    uint32_t seed = 11;
    std::vector<uint8_t> tile(TILE * 4);
    for (auto& b : tile) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    RgbaImage img{W, H, std::vector<uint8_t>(size_t(W) * H * 4)};
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            std::memcpy(&img.pixels[(size_t(y) * W + x) * 4], &tile[((x + 3 * y) % TILE) * 4], 4);
    auto png = encode_png(img, PngSpeed::Small);
    ASSERT_TRUE(png.has_value()) << png.error();
    EXPECT_LT(png->size(), img.pixels.size() / 20);
    uint32_t lw = 0, lh = 0;
    EXPECT_EQ(read_with_libpng(*png, &lw, &lh), img.pixels);
}

TEST(Png, SmallIsSmallerThanFastOnScreenLikeContent) {
    const RgbaImage img = sample_image(800, 600);
    auto fast = encode_png(img, PngSpeed::Fast);
    auto small = encode_png(img, PngSpeed::Small);
    ASSERT_TRUE(fast && small);
    EXPECT_LT(small->size(), fast->size());
    EXPECT_LT(fast->size(), img.pixels.size());
}

TEST(Png, EncodeFailuresCarryTheLibraryText) {
    RgbaImage short_buffer = sample_image(4, 4);
    short_buffer.pixels.resize(10);
    for (PngSpeed speed : {PngSpeed::Fast, PngSpeed::Small}) {
        auto empty = encode_png(RgbaImage{}, speed);
        ASSERT_FALSE(empty.has_value());
        EXPECT_EQ(empty.error(), spng_strerror(SPNG_EWIDTH));
        auto flat = encode_png(RgbaImage{5, 0, {}}, speed);
        ASSERT_FALSE(flat.has_value());
        EXPECT_EQ(flat.error(), spng_strerror(SPNG_EHEIGHT));
        EXPECT_FALSE(encode_png(short_buffer, speed).has_value());
    }
}

TEST(Png, DecodesOtherColourTypesToRgba) {
    // An 8-bit RGB file without alpha, as another program might write it.
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{2, 1, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    const uint8_t rgb[] = {1, 2, 3, 250, 251, 252};
    ASSERT_EQ(spng_encode_image(ctx, rgb, sizeof rgb, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    size_t len = 0;
    int err = 0;
    auto* buf = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
    spng_ctx_free(ctx);
    std::vector<uint8_t> bytes(buf, buf + len);
    free(buf);

    auto img = decode_png(bytes);
    ASSERT_TRUE(img.has_value()) << img.error();
    EXPECT_EQ(img->pixels, (std::vector<uint8_t>{1, 2, 3, 255, 250, 251, 252, 255}));
}

TEST(Png, DecodeRejectsDamagedInput) {
    auto png = encode_png(sample_image(50, 50), PngSpeed::Small);
    ASSERT_TRUE(png.has_value());
    const std::vector<uint8_t> truncated(png->begin(), png->begin() + ptrdiff_t(png->size() / 2));
    std::vector<uint8_t> corrupt_bytes = *png;
    corrupt_bytes[45] ^= 0xFF;  // inside IDAT: the checksum no longer matches
    const std::vector<uint8_t>& corrupt = corrupt_bytes;
    const std::vector<uint8_t> not_png = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0};
    for (const auto* bytes : {&truncated, &corrupt, &not_png}) {
        auto img = decode_png(*bytes);
        ASSERT_FALSE(img.has_value());
        EXPECT_FALSE(img.error().empty());
    }
    EXPECT_FALSE(decode_png({}).has_value());
}

TEST(Png, WriteFileCreatesOrTruncatesAndReportsTheSystemError) {
    const auto dir = temp_dir();
    const auto path = dir / "shot.png";
    {
        std::ofstream old(path, std::ios::binary);
        old << std::string(1 << 20, 'x');  // a longer old file must not leave a tail behind
    }
    const RgbaImage img = sample_image(30, 20);
    ASSERT_TRUE(write_png_file(path, img).has_value());
    const std::string text = test::read_file(path);
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    auto back = decode_png(bytes);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->pixels, img.pixels);

    auto missing = write_png_file(dir / "no_such_folder" / "shot.png", img);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), test::os_failure_text(test::OsFailure::NoSuchFolderOnTheWay));
    auto is_dir = write_png_file(dir, img);
    ASSERT_FALSE(is_dir.has_value());
    EXPECT_EQ(is_dir.error(), test::os_failure_text(test::OsFailure::IsAFolder));

    auto bad_image = write_png_file(dir / "empty.png", RgbaImage{});
    ASSERT_FALSE(bad_image.has_value());
    EXPECT_EQ(bad_image.error(), spng_strerror(SPNG_EWIDTH));
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.png"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qelvory

/*
 * Checks find_deflate_end and make_deflate_joinable against raw deflate streams written by zlib
 * and libdeflate. sample builds inputs, zlib_raw and libdeflate_raw compress them, and inflate_raw
 * reads the result back. Each compressed buffer keeps DEFLATE_JOIN_ROOM spare bytes after the
 * stream, and the tests pass the functions the stream's own size with that room still behind it.
 */
#include "media/png_deflate_end.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace qelvory {
namespace {

// Text-like bytes (matches near and far), noise that only stored blocks hold, and runs.
std::vector<uint8_t> sample(size_t n, int kind, uint32_t seed) {
    std::vector<uint8_t> out(n);
    const std::string words[] = {"screen", "capture ", "the ", "region\n", "saved ", "0x1F "};
    for (size_t i = 0; i < n;) {
        // Each step advances a 32-bit linear congruential generator, and its high bits pick the
        // content.
        seed = seed * 1664525u + 1013904223u;
        if (kind == 0) {
            const std::string& w = words[(seed >> 24) % 6];
            for (char c : w)
                if (i < n) out[i++] = uint8_t(c);
        } else if (kind == 1) {
            out[i++] = uint8_t(seed >> 24);
        } else {
            // A run is 1 to 300 bytes of one value from 0 to 3, cut to what is left of n.
            const size_t run = std::min<size_t>(n - i, 1 + (seed >> 20) % 300);
            std::memset(&out[i], int(seed >> 8) & 3, run);
            i += run;
        }
    }
    return out;
}

std::vector<uint8_t> zlib_raw(const std::vector<uint8_t>& in, int level, int strategy, int mem_level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, mem_level, strategy);
    // The room is added after the bound, and avail_out excludes it, so deflate never writes into
    // the spare bytes.
    std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())) + DEFLATE_JOIN_ROOM);
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size() - DEFLATE_JOIN_ROOM);
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // The vector ends at the stream plus the untouched room.
    out.resize(z.total_out + DEFLATE_JOIN_ROOM);
    deflateEnd(&z);
    return out;
}

std::vector<uint8_t> libdeflate_raw(const std::vector<uint8_t>& in, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, in.size()) + DEFLATE_JOIN_ROOM);
    // As with zlib, the compressor is given the buffer minus the room, and the room is appended
    // after the bytes it wrote.
    out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size() - DEFLATE_JOIN_ROOM) +
               DEFLATE_JOIN_ROOM);
    libdeflate_free_compressor(c);
    return out;
}

std::vector<uint8_t> inflate_raw(const std::vector<uint8_t>& in, size_t expected) {
    // There is one byte more than expected, so longer output still fits and fails the comparison
    // instead of the decompress call; any error gives an empty vector.
    std::vector<uint8_t> out(expected + 1);
    size_t got = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    const auto rc = libdeflate_deflate_decompress(d, in.data(), in.size(), out.data(), out.size(), &got);
    libdeflate_free_decompressor(d);
    if (rc != LIBDEFLATE_SUCCESS) return {};
    out.resize(got);
    return out;
}

TEST(DeflateEnd, StreamsMadeJoinableInflateToTheirInputsInOrder) {
    // Every kind of block (stored, fixed, dynamic, several in a stream) from both deflaters, and
    // end codes that leave every number of spare bits in the last byte: each stream is made the
    // front of the next, and the joined whole must inflate to the inputs one after another.
    struct Part {
        std::vector<uint8_t> raw, deflated;
    };
    std::vector<Part> parts;
    std::vector<int> spare_bits_seen(8, 0);
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        // n runs from 1 to 70000; seed 24 gives 24 * 997 % 70000 + 1 = 23929.
        const size_t n = seed * 997 % 70000 + 1;
        for (int kind = 0; kind < 3; ++kind) {
            const auto raw = sample(n, kind, seed);
            // libdeflate levels run from 1 to 12.
            parts.push_back({raw, libdeflate_raw(raw, int(seed % 12) + 1)});
            // zlib level 0 gives stored blocks, odd seeds force fixed Huffman codes, and memLevel
            // runs from 1 to 9.
            parts.push_back({raw, zlib_raw(raw, int(seed % 10), seed % 2 ? Z_FIXED : Z_DEFAULT_STRATEGY, 1 + seed % 9)});
        }
    }
    std::vector<uint8_t> joined, expected;
    for (size_t k = 0; k < parts.size(); ++k) {
        Part& p = parts[k];
        const size_t size = p.deflated.size() - DEFLATE_JOIN_ROOM;
        const auto end = find_deflate_end({p.deflated.data(), size});
        ASSERT_TRUE(end) << k;
        EXPECT_EQ(end->inflated_bytes, p.raw.size()) << k;
        // end_bit rounds up to the stream's byte count; end_bit 8001 needs 1001 bytes.
        EXPECT_EQ((end->end_bit + 7) / 8, size) << k;
        EXPECT_LT(end->last_block_bit, end->end_bit) << k;
        // The index is the number of unused bits in the last byte: end_bit 8001 leaves 7, and
        // end_bit 8000 leaves 0.
        ++spare_bits_seen[(8 - end->end_bit % 8) % 8];
        const bool last = k + 1 == parts.size();
        // The last part ends the joined stream, so it is used whole; every other part contributes
        // only the byte count that make_deflate_joinable returns.
        const auto joinable = last ? std::optional(size) : make_deflate_joinable(p.deflated.data(), size, p.raw.size());
        ASSERT_TRUE(joinable) << k;
        joined.insert(joined.end(), p.deflated.begin(), p.deflated.begin() + ptrdiff_t(*joinable));
        expected.insert(expected.end(), p.raw.begin(), p.raw.end());
    }
    // Every spare-bit count from 0 to 7 must have come up at least once.
    for (int spare = 0; spare < 8; ++spare) EXPECT_GT(spare_bits_seen[spare], 0) << spare;
    EXPECT_EQ(inflate_raw(joined, expected.size()), expected);
}

TEST(DeflateEnd, RejectsWhatIsNotExactlyOneWholeStream) {
    const auto raw = sample(5000, 0, 7);
    auto whole = libdeflate_raw(raw, 6);
    const size_t size = whole.size() - DEFLATE_JOIN_ROOM;
    EXPECT_FALSE(find_deflate_end({whole.data(), size / 2}));             // cut short
    EXPECT_FALSE(make_deflate_joinable(whole.data(), size, raw.size() + 1));  // another length
    std::vector<uint8_t> longer(whole.begin(), whole.begin() + ptrdiff_t(size));
    longer.insert(longer.end(), {0x12, 0x34});
    longer.resize(longer.size() + DEFLATE_JOIN_ROOM);
    EXPECT_FALSE(make_deflate_joinable(longer.data(), size + 2, raw.size()));  // bytes after its end
    const uint8_t reserved_type[] = {0x07, 0, 0, 0};  // a final block of type 3
    EXPECT_FALSE(find_deflate_end(reserved_type));
    // 0x01 is a final stored block; LEN is 5, but NLEN is 0xFFFB instead of 0xFFFA.
    const uint8_t bad_lengths[] = {0x01, 0x05, 0x00, 0xFB, 0xFF, 1, 2, 3, 4, 5};  // stored, NLEN not ~LEN
    EXPECT_FALSE(find_deflate_end(bad_lengths));
    EXPECT_FALSE(find_deflate_end({}));
}

}  // namespace
}  // namespace qelvory

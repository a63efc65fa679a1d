#include "media/png_byte_codes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/png_deflate_end.h"

namespace qelvory {
namespace {

std::vector<uint8_t> coded(const std::vector<uint8_t>& in, bool final) {
    std::vector<uint8_t> out(deflate_byte_codes_bound(in.size()));
    out.resize(deflate_byte_codes(in.data(), in.size(), final, out.data()));
    return out;
}

// zlib's inflate, which refuses incomplete and over-full codes; empty when it fails or the
// stream does not end exactly at the end of `in`.
std::vector<uint8_t> zlib_inflate(const std::vector<uint8_t>& in, size_t expected) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return {};
    std::vector<uint8_t> out(expected + 16);
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    return whole ? out : std::vector<uint8_t>{};
}

uint32_t next(uint32_t& seed) { return seed = seed * 1664525u + 1013904223u; }

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<Input> inputs() {
    std::vector<Input> all;
    uint32_t seed = 3;
    all.push_back({"nothing", {}});
    all.push_back({"one byte", {0x7F}});
    all.push_back({"one value only", std::vector<uint8_t>(100000, 0)});
    std::vector<uint8_t> uniform(100000), residuals(3 * BYTE_CODE_BLOCK + 7), steep, text;
    for (auto& b : uniform) b = uint8_t(next(seed) >> 24);
    all.push_back({"uniform noise", uniform});
    // Small differences of either sign, as filtered rows of a photograph leave them.
    for (auto& b : residuals) b = uint8_t(int((next(seed) >> 28) & 7) - int((next(seed) >> 28) & 7));
    all.push_back({"residuals over several blocks", residuals});
    // Frequencies rising as the Fibonacci numbers (1, 2, 3, 5, ...): an unbounded code would be 20
    // bits deep.
    for (uint32_t a = 1, b = 2, s = 0; s < 20; ++s, b += a, a = b - a) steep.insert(steep.end(), a, uint8_t(s * 11));
    for (size_t i = steep.size(); i > 1; --i) std::swap(steep[i - 1], steep[next(seed) % i]);
    all.push_back({"steeply falling frequencies", steep});
    const std::string words[] = {"screen ", "capture ", "saved\n"};
    while (text.size() < BYTE_CODE_BLOCK + 1) {
        const std::string& w = words[(next(seed) >> 24) % 3];
        text.insert(text.end(), w.begin(), w.end());
    }
    text.resize(BYTE_CODE_BLOCK + 1);
    all.push_back({"one byte past a block", text});
    text.resize(BYTE_CODE_BLOCK);
    all.push_back({"exactly one block", text});
    return all;
}

TEST(ByteCodes, InflateToTheirInputAloneAndAsTheFrontOfALongerStream) {
    const std::vector<uint8_t> tail = {'e', 'n', 'd'};
    const std::vector<uint8_t> tail_coded = coded(tail, true);
    for (const Input& input : inputs()) {
        SCOPED_TRACE(input.name);
        const std::vector<uint8_t>& in = input.bytes;
        const std::vector<uint8_t> whole = coded(in, true);
        EXPECT_EQ(zlib_inflate(whole, in.size()), in);
        const auto end = find_deflate_end(whole);
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(end->inflated_bytes, in.size());
        EXPECT_EQ((end->end_bit + 7) / 8, whole.size());
        EXPECT_LE(whole.size(), deflate_byte_codes_bound(in.size()));

        std::vector<uint8_t> joined = coded(in, false);
        EXPECT_LE(joined.size(), deflate_byte_codes_bound(in.size()));
        joined.insert(joined.end(), tail_coded.begin(), tail_coded.end());
        std::vector<uint8_t> both = in;
        both.insert(both.end(), tail.begin(), tail.end());
        EXPECT_EQ(zlib_inflate(joined, both.size()), both);
    }
}

TEST(ByteCodes, NoiseIsStoredAndSkewedBytesAreCodedNearTheirEstimate) {
    for (const Input& input : inputs()) {
        SCOPED_TRACE(input.name);
        const std::vector<uint8_t>& in = input.bytes;
        if (in.size() < 1000) continue;
        const size_t size = coded(in, true).size();
        if (input.name == "uniform noise") {
            // No code beats the bytes themselves: stored, 5 bytes a block more.
            EXPECT_LE(size, in.size() + (in.size() / BYTE_CODE_BLOCK + 1) * 5 + 1);
            continue;
        }
        // Each block's code costs its header (under 150 bytes) over the estimate of one code
        // for all the bytes, less what a code fitted to each block saves.
        const uint64_t estimate = (byte_code_bits(in.data(), in.size()) + 7) / 8;
        EXPECT_LT(size, estimate + (in.size() / BYTE_CODE_BLOCK + 1) * 150) << estimate;
        EXPECT_LT(size, in.size() / 2);
    }
}

}  // namespace
}  // namespace qelvory

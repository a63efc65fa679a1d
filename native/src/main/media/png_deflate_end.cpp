/*
 * Reads a raw deflate stream only far enough to learn where it ends and how many bytes it inflates
 * to, then uses that to make a whole stream the front of a longer one. BitReader hands out bits
 * low bit first and gives zeros past the end, so no read can fail; callers check overrun() after
 * each step instead. Huffman turns code lengths into a canonical decoder with one table look-up
 * for short codes. find_deflate_end walks block headers and symbols, adding up output lengths
 * without keeping any output, and make_deflate_joinable edits the stream at the bit positions it
 * reports.
 */
#include "media/png_deflate_end.h"

#include <array>
#include <cstring>

namespace qelvory {
namespace {

constexpr int MAX_BITS = 15;
constexpr int FAST_BITS = 10;  // codes up to this long are found in one look-up

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    // The next 57 bits (zeros past the end), low bit first.
    uint64_t peek() const {
        // The byte holding the next bit: one 8-byte load where it fits, else the remaining bytes
        // one by one; the shift of up to 7 still leaves 57 good bits.
        const size_t at = pos_ >> 3;
        uint64_t v = 0;
        if (at + 8 <= bytes_.size()) {
            std::memcpy(&v, bytes_.data() + at, 8);
        } else {
            for (size_t k = 0; at + k < bytes_.size(); ++k) v |= uint64_t(bytes_[at + k]) << (8 * k);
        }
        return v >> (pos_ & 7);
    }
    uint32_t take(int n) {
        // Every call in this file takes at most 16 bits, well inside what peek() gives.
        const uint32_t v = uint32_t(peek() & ((uint64_t(1) << n) - 1));
        pos_ += size_t(n);
        return v;
    }
    void skip(size_t n) { pos_ += n; }
    void align() { pos_ = (pos_ + 7) & ~size_t(7); }
    size_t pos() const { return pos_; }
    // Reads past the end return zeros, so this is what tells a truncated stream from one that
    // really holds zeros.
    bool overrun() const { return pos_ > bytes_.size() * 8; }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

// A canonical Huffman code: a table of the codes up to FAST_BITS long, indexed by the stream's
// next bits, and the counts and symbols for the longer ones, read bit by bit.
class Huffman {
public:
    // False when the lengths over-fill the code (an incomplete code is allowed, as deflate does).
    bool build(const uint8_t* lengths, int n) {
        counts_.fill(0);
        for (int s = 0; s < n; ++s) ++counts_[lengths[s]];
        counts_[0] = 0;
        // left is the number of codes still free at each length, doubling per length less those
        // taken. Example: three codes of length 1 give 2 - 3 = -1, too many.
        int left = 1;
        for (int len = 1; len <= MAX_BITS; ++len) {
            left = (left << 1) - counts_[len];
            if (left < 0) return false;
        }
        std::array<uint16_t, MAX_BITS + 2> offsets{};
        // offsets[len] is where that length's symbols start, so symbols_ ends up sorted by length
        // and then by symbol, the canonical order decode() counts through.
        for (int len = 1; len <= MAX_BITS; ++len) offsets[len + 1] = uint16_t(offsets[len] + counts_[len]);
        for (int s = 0; s < n; ++s)
            if (lengths[s]) symbols_[offsets[lengths[s]]++] = uint16_t(s);
        fast_.fill(0);
        uint32_t code = 0;
        int index = 0;
        for (int len = 1; len <= FAST_BITS; ++len) {
            for (int k = 0; k < counts_[len]; ++k, ++code, ++index) {
                uint32_t reversed = 0;
                // Deflate sends a code's first bit in the stream's low bit, so the table index is
                // the code reversed.
                for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
                const uint16_t entry = uint16_t(symbols_[index] << 4 | len);
                // Every index whose low len bits match gets the entry: a 3-bit code fills 1024 / 8
                // = 128 slots. len is at least 1, so an entry is never 0.
                for (uint32_t r = reversed; r < (1u << FAST_BITS); r += 1u << len) fast_[r] = entry;
            }
            code <<= 1;
        }
        return true;
    }
    // The next symbol, or -1 when the bits are no code.
    int decode(BitReader& in) const {
        const uint64_t bits = in.peek();
        if (const uint16_t entry = fast_[bits & ((1u << FAST_BITS) - 1)]) {
            in.skip(entry & 15);
            return entry >> 4;
        }
        // code gathers stream bits first bit highest; first is the first canonical code of this
        // length and index the start of its symbols, so a code of this length lies in [first,
        // first + count).
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= MAX_BITS; ++len) {
            code |= int((bits >> (len - 1)) & 1);
            const int count = counts_[len];
            if (code - count < first) {
                in.skip(size_t(len));
                return symbols_[index + (code - first)];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        // Possible only with an incomplete code, whose unused patterns match nothing.
        return -1;
    }

private:
    std::array<uint16_t, 1 << FAST_BITS> fast_{};  // symbol << 4 | length; 0 where longer
    // Codes per length; counts_[0] is kept 0 so that unused symbols take no code.
    std::array<uint16_t, MAX_BITS + 1> counts_{};
    // 288 holds the fixed literal code, the largest built here.
    std::array<uint16_t, 288> symbols_{};
};

// Symbols 257..285 give base plus the extra bits after them: symbol 265 is 11 plus one bit, so 11
// or 12 bytes.
constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The code lengths of a dynamic block's header, read into the two codes.
bool read_dynamic_codes(BitReader& in, Huffman& lengths, Huffman& distances) {
    static constexpr uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // Five bits give 257..288 literal and 1..32 distance codes, four bits give 4..19 code-length
    // codes; literal counts over 286 and distance counts over 30 are refused.
    const int nlen = int(in.take(5)) + 257, ndist = int(in.take(5)) + 1, ncode = int(in.take(4)) + 4;
    if (nlen > 286 || ndist > 30) return false;
    uint8_t code_lengths[19] = {};
    for (int k = 0; k < ncode; ++k) code_lengths[ORDER[k]] = uint8_t(in.take(3));
    Huffman code_code;
    if (!code_code.build(code_lengths, 19)) return false;
    uint8_t all[286 + 30] = {};
    for (int k = 0; k < nlen + ndist;) {
        const int sym = code_code.decode(in);
        if (sym < 0 || in.overrun()) return false;
        if (sym < 16) {
            all[k++] = uint8_t(sym);
            continue;
        }
        int repeat;
        uint8_t value = 0;
        if (sym == 16) {
            // 16 repeats the previous length, so it cannot come first; 17 and 18 write zeros,
            // 3..10 and 11..138 times.
            if (k == 0) return false;
            value = all[k - 1];
            repeat = 3 + int(in.take(2));
        } else if (sym == 17) {
            repeat = 3 + int(in.take(3));
        } else {
            repeat = 11 + int(in.take(7));
        }
        // A run may cross from the literal lengths into the distance lengths, which is why both
        // share one array, but not past its end.
        if (k + repeat > nlen + ndist) return false;
        while (repeat--) all[k++] = value;
    }
    if (all[256] == 0) return false;  // a block must be able to end
    return lengths.build(all, nlen) && distances.build(all + nlen, ndist);
}

}  // namespace

std::optional<DeflateEnd> find_deflate_end(std::span<const uint8_t> stream) {
    BitReader in(stream);
    Huffman lengths, distances;
    size_t inflated = 0;
    for (;;) {
        const size_t header = in.pos();
        const bool last = in.take(1);
        const uint32_t type = in.take(2);
        if (type == 0) {
            // Stored block: LEN and its complement NLEN start at the next byte boundary, then LEN
            // raw bytes.
            in.align();
            const uint32_t len = in.take(16), nlen = in.take(16);
            if ((len ^ 0xFFFF) != nlen) return std::nullopt;
            in.skip(size_t(len) * 8);
            inflated += len;
        } else if (type == 1 || type == 2) {
            if (type == 1) {
                // The fixed code's lengths: literals 0..143 of 8 bits, 144..255 of 9, 256..279 of
                // 7, 280..287 of 8, and 30 distances of 5.
                uint8_t fixed[288 + 30];
                std::memset(fixed, 8, 144);
                std::memset(fixed + 144, 9, 112);
                std::memset(fixed + 256, 7, 24);
                std::memset(fixed + 280, 8, 8);
                std::memset(fixed + 288, 5, 30);
                lengths.build(fixed, 288);
                distances.build(fixed + 288, 30);
            } else if (!read_dynamic_codes(in, lengths, distances)) {
                return std::nullopt;
            }
            for (;;) {
                const int sym = lengths.decode(in);
                if (sym < 0 || in.overrun()) return std::nullopt;
                if (sym < 256) {
                    ++inflated;
                } else if (sym == 256) {
                    break;
                } else {
                    // 286 and 287 have codes in the fixed code but no length.
                    if (sym > 285) return std::nullopt;
                    inflated += LENGTH_BASE[sym - 257] + in.take(LENGTH_EXTRA[sym - 257]);
                    const int dist = distances.decode(in);
                    if (dist < 0 || dist > 29) return std::nullopt;
                    // No copy is made, so a match adds only its length, and its distance's extra
                    // bits are skipped.
                    in.skip(DISTANCE_EXTRA[dist]);
                }
            }
        } else {
            return std::nullopt;
        }
        if (in.overrun()) return std::nullopt;
        // A header's first bit is the final flag, so header is also that flag's position.
        if (last) return DeflateEnd{header, in.pos(), inflated};
    }
}

std::optional<size_t> make_deflate_joinable(uint8_t* stream, size_t size, size_t inflated_bytes) {
    const std::optional<DeflateEnd> end = find_deflate_end({stream, size});
    // end_bit rounded up to whole bytes must be size, so no bytes trail the stream.
    if (!end || end->inflated_bytes != inflated_bytes || (end->end_bit + 7) / 8 != size) return std::nullopt;
    stream[end->last_block_bit / 8] &= uint8_t(~(1u << (end->last_block_bit % 8)));
    const unsigned used = unsigned(end->end_bit % 8);  // bits of the last byte in use
    // Clears the padding above the end code, where the stored block's header bits go.
    if (used) stream[size - 1] &= uint8_t((1u << used) - 1);
    // The stored block's 3 header bits (not final, type 0) are the zeros after the end code, in
    // that byte when they fit and in one more otherwise; then its lengths, 0 and ~0.
    if (used == 0 || used > 5) stream[size++] = 0;
    // LEN 0 and NLEN 0xFFFF. Example: used 3 puts the header in bits 3..5 and pads 6..7, adding 4
    // bytes; used 0, 6 or 7 needs one more byte, 5 in all, which is DEFLATE_JOIN_ROOM.
    for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) stream[size++] = b;
    return size;
}

}  // namespace qelvory

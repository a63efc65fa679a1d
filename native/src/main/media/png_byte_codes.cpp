#include "media/png_byte_codes.h"

#include <algorithm>

namespace qelvory {
namespace {

constexpr int LITERALS = 257;  // the byte values and the end of the block
constexpr int END_OF_BLOCK = 256;
constexpr int MAX_CODE_BITS = 15;
constexpr int MAX_LENGTH_CODE_BITS = 7;
constexpr int LENGTH_CODES = 19;
constexpr uint8_t LENGTH_CODE_ORDER[LENGTH_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// How often each byte value occurs, in four tables summed at the end (runs of one value would
// otherwise wait on the same counter byte after byte).
void count_bytes(const uint8_t* in, size_t n, uint32_t* freq) {
    uint32_t part[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++part[0][in[i]];
        ++part[1][in[i + 1]];
        ++part[2][in[i + 2]];
        ++part[3][in[i + 3]];
    }
    for (; i < n; ++i) ++part[0][in[i]];
    for (int v = 0; v < 256; ++v) freq[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
}

// Huffman code lengths for freq[0, n) (n <= LITERALS), none over `limit` bits; symbols of no
// frequency get none. At least two symbols get a code, so that every code is complete.
void code_lengths(const uint32_t* freq, int n, int limit, uint8_t* lengths) {
    std::fill(lengths, lengths + n, uint8_t(0));
    int order[LITERALS];
    int used = 0;
    for (int s = 0; s < n; ++s)
        if (freq[s]) order[used++] = s;
    if (used < 2) {
        const int only = used ? order[0] : 0;
        lengths[only] = 1;
        lengths[only == 0 ? 1 : 0] = 1;
        return;
    }
    std::sort(order, order + used, [&](int a, int b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
    uint64_t weight[2 * LITERALS];
    for (int i = 0; i < used; ++i) weight[i] = freq[order[i]];
    for (;;) {
        // Two queues, the leaves and the joined nodes, each in rising weight; a node is made
        // after both its children, so depths follow from the root backwards.
        int parent[2 * LITERALS];
        int next_leaf = 0, next_joined = used, made = used;
        const auto lightest = [&] {
            if (next_leaf < used && (next_joined == made || weight[next_leaf] <= weight[next_joined])) return next_leaf++;
            return next_joined++;
        };
        while (made < 2 * used - 1) {
            const int a = lightest(), b = lightest();
            weight[made] = weight[a] + weight[b];
            parent[a] = parent[b] = made;
            ++made;
        }
        int depth[2 * LITERALS];
        depth[made - 1] = 0;
        int deepest = 0;
        for (int i = made - 2; i >= 0; --i) {
            depth[i] = depth[parent[i]] + 1;
            if (i < used) deepest = std::max(deepest, depth[i]);
        }
        if (deepest <= limit) {
            for (int i = 0; i < used; ++i) lengths[order[i]] = uint8_t(depth[i]);
            return;
        }
        // Too deep (rare: frequencies that fall off steeply): the same with flatter frequencies.
        for (int i = 0; i < used; ++i) weight[i] = (weight[i] >> 1) | 1;
    }
}

// Canonical codes for the lengths, bit-reversed as deflate sends them (first bit lowest).
void codes_for(const uint8_t* lengths, int n, uint16_t* codes) {
    int count[MAX_CODE_BITS + 1] = {};
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    uint32_t next[MAX_CODE_BITS + 2] = {};
    for (int len = 1; len <= MAX_CODE_BITS; ++len) next[len + 1] = (next[len] + uint32_t(count[len])) << 1;
    for (int s = 0; s < n; ++s) {
        const int len = lengths[s];
        if (!len) continue;
        const uint32_t code = next[len]++;
        uint32_t reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        codes[s] = uint16_t(reversed);
    }
}

class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : start_(out), out_(out) {}
    void put(uint32_t value, int bits) {
        acc_ |= uint64_t(value) << count_;
        count_ += bits;
        if (count_ >= 32) {
            for (int k = 0; k < 4; ++k) *out_++ = uint8_t(acc_ >> (8 * k));
            acc_ >>= 32;
            count_ -= 32;
        }
    }
    // Two codes of up to MAX_CODE_BITS each, with one check for whole words between them.
    void put_two(uint32_t a, int a_bits, uint32_t b, int b_bits) {
        acc_ |= uint64_t(a) << count_;
        count_ += a_bits;
        acc_ |= uint64_t(b) << count_;
        count_ += b_bits;
        if (count_ >= 32) {
            for (int k = 0; k < 4; ++k) *out_++ = uint8_t(acc_ >> (8 * k));
            acc_ >>= 32;
            count_ -= 32;
        }
    }
    // To the next byte boundary, with zero bits; every whole byte written out.
    void align() {
        count_ = (count_ + 7) & ~7;
        while (count_ > 0) {
            *out_++ = uint8_t(acc_);
            acc_ >>= 8;
            count_ -= 8;
        }
        acc_ = 0;
        count_ = 0;
    }
    void copy(const uint8_t* bytes, size_t n) {  // after align()
        std::copy(bytes, bytes + n, out_);
        out_ += n;
    }
    // Bits written so far, modulo 8.
    int bit_phase() const { return count_ & 7; }
    size_t size() const { return size_t(out_ - start_); }

private:
    uint8_t* start_;
    uint8_t* out_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

void stored_block(BitWriter& w, const uint8_t* in, size_t n, bool last) {
    w.put(last ? 1 : 0, 3);  // type 0
    w.align();
    w.put(uint32_t(n), 16);
    w.put(uint32_t(n) ^ 0xFFFF, 16);
    w.align();
    w.copy(in, n);
}

struct LengthSymbol {
    uint8_t symbol, extra_bits, extra;
};

// The code lengths as the header sends them: runs of zeros (17, 18) and repeats of the length
// before (16) shortened.
int run_length_code(const uint8_t* lengths, int n, LengthSymbol* out) {
    int count = 0;
    for (int i = 0; i < n;) {
        const uint8_t len = lengths[i];
        int run = 1;
        while (i + run < n && lengths[i + run] == len) ++run;
        i += run;
        if (len == 0) {
            while (run >= 11) {
                const int take = std::min(run, 138);
                out[count++] = {18, 7, uint8_t(take - 11)};
                run -= take;
            }
            if (run >= 3) {
                out[count++] = {17, 3, uint8_t(run - 3)};
                run = 0;
            }
        } else {
            out[count++] = {len, 0, 0};
            --run;
            while (run >= 3) {
                const int take = std::min(run, 6);
                out[count++] = {16, 2, uint8_t(take - 3)};
                run -= take;
            }
        }
        while (run-- > 0) out[count++] = {len, 0, 0};
    }
    return count;
}

void block(BitWriter& w, const uint8_t* in, size_t n, bool last) {
    uint32_t freq[LITERALS];
    count_bytes(in, n, freq);
    freq[END_OF_BLOCK] = 1;
    // Literal codes, then two distance codes of one bit (none is used, but a decoder may ask for
    // a complete code of at least one).
    uint8_t lengths[LITERALS + 2];
    code_lengths(freq, LITERALS, MAX_CODE_BITS, lengths);
    lengths[LITERALS] = lengths[LITERALS + 1] = 1;
    LengthSymbol header[LITERALS + 2];
    const int header_count = run_length_code(lengths, LITERALS + 2, header);
    uint32_t length_freq[LENGTH_CODES] = {};
    for (int i = 0; i < header_count; ++i) ++length_freq[header[i].symbol];
    uint8_t length_lengths[LENGTH_CODES];
    code_lengths(length_freq, LENGTH_CODES, MAX_LENGTH_CODE_BITS, length_lengths);
    int sent_lengths = LENGTH_CODES;
    while (sent_lengths > 4 && length_lengths[LENGTH_CODE_ORDER[sent_lengths - 1]] == 0) --sent_lengths;

    uint64_t coded_bits = 3 + 5 + 5 + 4 + 3 * uint64_t(sent_lengths);
    for (int i = 0; i < header_count; ++i) coded_bits += length_lengths[header[i].symbol] + header[i].extra_bits;
    for (int s = 0; s < LITERALS; ++s) coded_bits += uint64_t(freq[s]) * lengths[s];
    const uint64_t stored_bits = 3 + uint64_t((8 - (w.bit_phase() + 3) % 8) % 8) + 32 + 8 * uint64_t(n);
    if (stored_bits <= coded_bits) {
        stored_block(w, in, n, last);
        return;
    }

    uint16_t length_codes[LENGTH_CODES] = {};
    codes_for(length_lengths, LENGTH_CODES, length_codes);
    uint16_t codes[LITERALS] = {};
    codes_for(lengths, LITERALS, codes);
    w.put((last ? 1 : 0) | 2u << 1, 3);  // dynamic codes
    w.put(LITERALS - 257, 5);
    w.put(2 - 1, 5);
    w.put(uint32_t(sent_lengths - 4), 4);
    for (int i = 0; i < sent_lengths; ++i) w.put(length_lengths[LENGTH_CODE_ORDER[i]], 3);
    for (int i = 0; i < header_count; ++i) {
        const LengthSymbol& h = header[i];
        w.put(length_codes[h.symbol], length_lengths[h.symbol]);
        if (h.extra_bits) w.put(h.extra, h.extra_bits);
    }
    size_t i = 0;
    for (; i + 1 < n; i += 2) w.put_two(codes[in[i]], lengths[in[i]], codes[in[i + 1]], lengths[in[i + 1]]);
    if (i < n) w.put(codes[in[i]], lengths[in[i]]);
    w.put(codes[END_OF_BLOCK], lengths[END_OF_BLOCK]);
}

}  // namespace

size_t deflate_byte_codes_bound(size_t n) {
    // At worst every block is stored (5 bytes ahead of its bytes), then the closing empty block.
    return n + (n / BYTE_CODE_BLOCK + 2) * 5 + 8;
}

size_t deflate_byte_codes(const uint8_t* in, size_t n, bool final, uint8_t* out) {
    BitWriter w(out);
    for (size_t at = 0; at < n; at += BYTE_CODE_BLOCK) {
        const size_t take = std::min(BYTE_CODE_BLOCK, n - at);
        block(w, in + at, take, final && at + take == n);
    }
    if (final && n == 0) stored_block(w, in, 0, true);
    if (!final) stored_block(w, in, 0, false);
    w.align();
    return w.size();
}

uint64_t byte_code_bits(const uint8_t* in, size_t n) {
    uint32_t freq[256];
    count_bytes(in, n, freq);
    uint32_t leaves[256];
    int symbols = 0;
    for (uint32_t f : freq)
        if (f) leaves[symbols++] = f;
    if (symbols < 2) return n;  // one symbol still takes a bit
    std::sort(leaves, leaves + symbols);
    // The code's cost is the sum of every joined node's weight.
    uint64_t joined[256];
    int next_leaf = 0, next_joined = 0, joined_count = 0;
    const auto lightest = [&]() -> uint64_t {
        if (next_leaf < symbols && (next_joined == joined_count || leaves[next_leaf] <= joined[next_joined]))
            return leaves[next_leaf++];
        return joined[next_joined++];
    };
    uint64_t bits = 0;
    for (int k = 1; k < symbols; ++k) {
        const uint64_t a = lightest(), b = lightest();
        joined[joined_count++] = a + b;
        bits += a + b;
    }
    return bits;
}

}  // namespace qelvory

/*
 * Encodes and decodes standard base64 with the "+/" alphabet and '=' padding. Every group except
 * the last is decoded in a fast loop that tests four lookups at once. The last group is checked
 * symbol by symbol, so its padding, length and unused bits are strictly validated. Errors are
 * texts that name the offending byte and its offset.
 */
#include "media/base64.h"

#include <array>

namespace qelvory {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t INVALID = 0xFF;
constexpr char PAD = '=';

// The 64 alphabet symbols map to their index and every other byte maps to INVALID. INVALID has its
// high bit set, so one OR over four lookups detects a bad symbol.
constexpr std::array<uint8_t, 256> make_decode_table() {
    std::array<uint8_t, 256> table{};
    for (auto& v : table) v = INVALID;
    for (uint8_t i = 0; i < 64; ++i) table[uint8_t(ALPHABET[i])] = i;
    return table;
}
constexpr auto DECODE = make_decode_table();

std::string invalid_symbol(uint8_t byte, size_t offset) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
    // The output is sized and filled with '=' up front: 4 input bytes take 8 characters, and the
    // last two stay '='.
    std::string out((bytes.size() + 2) / 3 * 4, PAD);
    const uint8_t* in = bytes.data();
    char* dst = out.data();
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, dst += 4) {
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        dst[0] = ALPHABET[v >> 18];
        dst[1] = ALPHABET[(v >> 12) & 63];
        dst[2] = ALPHABET[(v >> 6) & 63];
        dst[3] = ALPHABET[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // A one-byte tail fills two symbols and a two-byte tail fills three; the remaining
        // positions keep their '='.
        const uint32_t v = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
        dst[0] = ALPHABET[v >> 18];
        dst[1] = ALPHABET[(v >> 12) & 63];
        if (rest == 2) dst[2] = ALPHABET[(v >> 6) & 63];
    }
    return out;
}

// tail_start marks the last group: for n = 10 that group is the final 2 symbols (tail_start 8),
// and for n = 8 it is the final 4 (tail_start 4).
Result<std::vector<uint8_t>> base64_decode(std::string_view text) {
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    // The last group (the final 1 to 4 symbols) is the only place padding may stand.
    const size_t tail_start = n == 0 ? 0 : n - (n % 4 == 0 ? 4 : n % 4);

    std::vector<uint8_t> out;
    out.reserve(n / 4 * 3 + 3);
    for (size_t i = 0; i < tail_start; i += 4) {
        const uint8_t a = DECODE[in[i]], b = DECODE[in[i + 1]], c = DECODE[in[i + 2]], d = DECODE[in[i + 3]];
        // The slower scan runs only when some lookup is INVALID, and it reports the first bad
        // symbol's exact offset.
        if ((a | b | c | d) & 0x80) {
            for (size_t k = i; k < i + 4; ++k)
                if (DECODE[in[k]] == INVALID) return fail(invalid_symbol(in[k], k));
        }
        const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | d;
        out.push_back(uint8_t(v >> 16));
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    }

    uint32_t bits = 0;
    size_t symbols = 0, pads = 0, first_pad = 0;
    uint8_t last_symbol = 0;
    for (size_t k = tail_start; k < n; ++k) {
        const uint8_t byte = in[k];
        if (byte == PAD) {
            // Padding can only follow two or three symbols of the group.
            if (k % 4 < 2) return fail(invalid_symbol(byte, pads > 0 ? first_pad : k));
            if (pads++ == 0) first_pad = k;
            continue;
        }
        // Once padding has begun, any further symbol is an error, reported at the first '='.
        if (pads > 0) return fail(invalid_symbol(PAD, first_pad));
        const uint8_t value = DECODE[byte];
        if (value == INVALID) return fail(invalid_symbol(byte, k));
        bits |= uint32_t(value) << (18 - 6 * symbols);
        last_symbol = byte;
        ++symbols;
    }
    // A single leftover symbol carries six bits, too few for a byte. "QUJDR" has 5 symbols, so it
    // fails with length 5.
    if (symbols == 1) return fail("Invalid input length: " + std::to_string(tail_start + 1));
    // Symbols and padding together must fill the group, so "QQ" without "==" is refused.
    if ((symbols + pads) % 4 != 0) return fail("Invalid padding");

    const size_t data_bytes = symbols == 0 ? 0 : symbols - 1;  // 2 -> 1, 3 -> 2, 4 -> 3
    // The bits below the kept bytes must be zero. With 2 symbols one byte is kept and the low 16
    // of the 24 bits must be clear, so "QR==" fails while "QQ==" decodes to the single byte 0x41.
    const uint32_t unused_mask = 0xFFFFFFu >> (data_bytes * 8);
    if (bits & unused_mask)
        return fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                    std::to_string(tail_start + symbols - 1) + ".");
    // Takes the bytes from the top of the 24-bit group, most significant first.
    for (size_t b = 0; b < data_bytes; ++b) out.push_back(uint8_t(bits >> (16 - 8 * b)));
    return out;
}

}  // namespace qelvory

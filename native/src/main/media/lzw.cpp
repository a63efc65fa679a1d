#include "media/lzw.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace qelvory {
namespace {

constexpr int MAX_CODE_BITS = 12;
constexpr uint32_t MAX_CODES = 1u << MAX_CODE_BITS;

// Collects codes least significant bit first, as GIF packs them.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    void put(uint32_t code, int bits) {
        acc_ |= uint64_t(code) << count_;
        count_ += bits;
        while (count_ >= 8) {
            bytes_.push_back(uint8_t(acc_));
            acc_ >>= 8;
            count_ -= 8;
        }
    }
    void flush() {
        if (count_ > 0) bytes_.push_back(uint8_t(acc_));
        acc_ = 0;
        count_ = 0;
    }

private:
    std::vector<uint8_t>& bytes_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

// The string table as (prefix code, next index) -> code, open addressing; twice the code
// space keeps probe chains short.
class StringTable {
public:
    StringTable() { clear(); }
    void clear() { std::memset(keys_, 0xFF, sizeof keys_); }
    // Returns the code for the pair, or -1 with *slot set to where it would go.
    int find(uint32_t key, uint32_t* slot) const {
        uint32_t h = (key * 2654435761u) >> (32 - SLOT_BITS);
        while (keys_[h] != EMPTY) {
            if (keys_[h] == key) return codes_[h];
            h = (h + 1) & (SLOTS - 1);
        }
        *slot = h;
        return -1;
    }
    void insert(uint32_t slot, uint32_t key, uint16_t code) {
        keys_[slot] = key;
        codes_[slot] = code;
    }

private:
    static constexpr int SLOT_BITS = 13;
    static constexpr uint32_t SLOTS = 1u << SLOT_BITS;
    static constexpr uint32_t EMPTY = 0xFFFFFFFFu;
    uint32_t keys_[SLOTS];
    uint16_t codes_[SLOTS];
};

}  // namespace

void lzw_encode_gif(std::span<const uint8_t> indices, int min_code_size, std::vector<uint8_t>& out) {
    const uint32_t clear_code = 1u << min_code_size;
    const uint32_t end_code = clear_code + 1;
    const int initial_bits = min_code_size + 1;

    std::vector<uint8_t> stream;
    stream.reserve(indices.size() / 2 + 16);
    BitWriter bits(stream);
    auto table = std::make_unique_for_overwrite<StringTable>();
    table->clear();

    int code_bits = initial_bits;
    uint32_t next_code = end_code + 1;
    bits.put(clear_code, code_bits);

    if (!indices.empty()) {
        uint32_t prefix = indices[0];
        for (size_t i = 1; i < indices.size(); ++i) {
            const uint32_t byte = indices[i];
            const uint32_t key = prefix << 8 | byte;
            uint32_t slot = 0;
            const int found = table->find(key, &slot);
            if (found >= 0) {
                prefix = uint32_t(found);
                continue;
            }
            bits.put(prefix, code_bits);
            // The decoder learns each string one code later than the encoder, so the table is
            // reset just before it could need a 4096th entry.
            if (next_code == MAX_CODES - 1) {
                bits.put(clear_code, code_bits);
                table->clear();
                code_bits = initial_bits;
                next_code = end_code + 1;
            } else {
                table->insert(slot, key, uint16_t(next_code));
                if (next_code == (1u << code_bits) && code_bits < MAX_CODE_BITS) ++code_bits;
                ++next_code;
            }
            prefix = byte;
        }
        bits.put(prefix, code_bits);
    }
    bits.put(end_code, code_bits);
    bits.flush();

    out.push_back(uint8_t(min_code_size));
    for (size_t at = 0; at < stream.size(); at += 255) {
        const size_t n = std::min<size_t>(255, stream.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), stream.begin() + ptrdiff_t(at), stream.begin() + ptrdiff_t(at + n));
    }
    out.push_back(0);
}

}  // namespace qelvory

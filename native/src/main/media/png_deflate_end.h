#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qelvory {

// Where a whole raw deflate stream ends, in bits from its start (bit 0 is the low bit of byte
// 0): its last block's header, the bit after that block's end code, and the bytes it inflates to.
struct DeflateEnd {
    size_t last_block_bit;
    size_t end_bit;
    size_t inflated_bytes;
};

// Walks the stream's blocks and codes (nothing is inflated); nullopt when it is not a whole,
// well-formed stream.
std::optional<DeflateEnd> find_deflate_end(std::span<const uint8_t> stream);

}  // namespace qelvory

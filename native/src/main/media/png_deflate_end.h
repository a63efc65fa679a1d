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

// Makes the whole raw deflate stream in stream[0, size) the front of a longer one, in place: its
// final block made an ordinary one, then an empty stored block that ends on a byte boundary, where
// the next stream's blocks can follow. stream must have room for DEFLATE_JOIN_ROOM bytes more.
// The new size, or nullopt when the bytes are not exactly one well-formed stream of
// inflated_bytes.
constexpr size_t DEFLATE_JOIN_ROOM = 5;
std::optional<size_t> make_deflate_joinable(uint8_t* stream, size_t size, size_t inflated_bytes);

}  // namespace qelvory

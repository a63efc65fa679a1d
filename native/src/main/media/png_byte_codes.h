#pragma once
#include <cstddef>
#include <cstdint>

namespace qelvory {

// Raw deflate of bytes without matches: blocks of BYTE_CODE_BLOCK input bytes, each with a
// Huffman code of its own for its byte values (or stored, where that is shorter). For rows where
// deflate's matches cost more than they save (noise, photographs) this is the smaller stream, and
// several times faster to make. Written here because no library makes it at that speed: zlib's
// Huffman-only strategy gives the same size at a fifth of the speed, and libdeflate has no level
// without matches but the stored one.
constexpr size_t BYTE_CODE_BLOCK = size_t(32) << 10;

// Room that deflate_byte_codes needs for n bytes.
size_t deflate_byte_codes_bound(size_t n);

// Writes the blocks for in[0, n) to out and returns their size. With `final`, the last block is
// the stream's last; otherwise an empty stored block follows it, ending on a byte boundary, where
// another stream's blocks can follow.
size_t deflate_byte_codes(const uint8_t* in, size_t n, bool final, uint8_t* out);

// The bits that the bytes' frequencies take under a Huffman code of them (lengths unbounded): an
// estimate of a block's size, in integers so that the same bytes give the same answer anywhere.
uint64_t byte_code_bits(const uint8_t* in, size_t n);

}  // namespace qelvory

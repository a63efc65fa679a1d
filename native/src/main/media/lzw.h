#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace qelvory {

// GIF's variable-length LZW: appends the minimum code size byte, the code stream in data
// sub-blocks of at most 255 bytes, and the empty block that ends them. Every index must be
// below 1 << min_code_size, and min_code_size must be 2 to 8.
void lzw_encode_gif(std::span<const uint8_t> indices, int min_code_size, std::vector<uint8_t>& out);

}  // namespace qelvory

#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qelvory {

// Standard alphabet (RFC 4648), "=" padding, no line breaks.
std::string base64_encode(std::span<const uint8_t> bytes);

// Strict decoding of the same form: canonical padding, no white space, zero trailing bits.
// Errors: "Invalid symbol {byte}, offset {i}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {i}.", "Invalid padding".
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace qelvory

#pragma once
#include <string>
#include <string_view>

namespace qelvory {

// The text with each ill-formed UTF-8 sequence (its maximal subpart) replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace qelvory

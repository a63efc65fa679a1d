#pragma once
#include <string>
#include <string_view>

namespace qelvory {

// `text` as a JSON string, with only the escapes JSON requires; each ill-formed UTF-8 sequence
// becomes U+FFFD, so any bytes (a file name, a page's text) can be written and nothing throws.
std::string json_string(std::string_view text);
void append_json_string(std::string& out, std::string_view text);

}  // namespace qelvory

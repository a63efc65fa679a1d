#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qelvory {

// `text` as a JSON string, with only the escapes JSON requires; each ill-formed UTF-8 sequence
// becomes U+FFFD, so any bytes (a file name, a page's text) can be written and nothing throws.
std::string json_string(std::string_view text);
void append_json_string(std::string& out, std::string_view text);

// How deep a value from outside (a page's message) may nest, the outermost value counted as 1.
// Everything that walks a value (copies, comparisons, writers) recurses once per level.
inline constexpr int JSON_MAX_DEPTH = 64;

struct BoundedJson {
    nlohmann::json value;  // discarded when the text is no JSON
    // The member names down to the first array or object that lay deeper than the bound; that
    // value is left out of `value`. Array elements add no name.
    std::optional<std::vector<std::string>> cut_at;
};

// Parses without building anything nested deeper than max_depth levels; the parser itself keeps
// its levels on the heap, so no text can exhaust the stack.
BoundedJson parse_json_bounded(std::string_view text, int max_depth = JSON_MAX_DEPTH);

// A short text of a value for a message: at most max_chars characters (then "…"), and a
// non-empty array or object on the fourth level written as "[…]" or "{…}". Never throws, and
// never recurses deeper than that.
std::string json_excerpt(const nlohmann::json& value, std::size_t max_chars = 120);

}  // namespace qelvory

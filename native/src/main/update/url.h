#pragma once
// URLs go through libcurl's URL parser, the one the HTTP client itself uses.
#include <string>
#include <string_view>

#include "core/result.h"

namespace qelvory {

// The absolute URL in its normalised form; the error is the parser's own text.
Result<std::string> parse_url(std::string_view text);

}  // namespace qelvory

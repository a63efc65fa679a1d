#pragma once
// URLs go through the platform's own URL parser: libcurl's on Linux (the one its HTTP client
// uses), the system's on Windows (platform/windows/system/url_windows.cpp).
#include <string>
#include <string_view>

#include "core/result.h"

namespace qelvory {

// The absolute URL in its normalised form; the error is a readable text (libcurl's own on Linux).
Result<std::string> parse_url(std::string_view text);

}  // namespace qelvory

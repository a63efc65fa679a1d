#pragma once
#include <string_view>

#include "core/result.h"

namespace qelvory {

// Checks an RFC 3339 date-time ("2025-01-01T00:00:00Z", fractions and offsets allowed); the
// error names the part that is wrong.
Status check_rfc3339(std::string_view text);

}  // namespace qelvory

#pragma once
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace qelvory {

// Formats the local time of the reading. Understands %Y (four digits), %m, %d, %H, %M, %S
// (two digits each), %3f (milliseconds, truncated) and %%; everything else is copied as it is.
std::string format_local(const LocalTime& t, std::string_view pattern);

// RFC 3339 local time: "2024-05-04T09:07:03.045+02:00". The fraction has 3, 6 or 9 digits,
// the fewest that show it exactly, and is left out when it is zero.
std::string rfc3339(const LocalTime& t);

}  // namespace qelvory

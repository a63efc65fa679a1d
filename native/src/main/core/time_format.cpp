/*
 * Formats a LocalTime as local wall-clock text. to_civil shifts the instant by its UTC offset and
 * splits it into calendar fields. format_local fills a small %-pattern from those fields. rfc3339
 * builds on format_local, adding a trimmed fraction and the offset.
 */
#include "core/time_format.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace qelvory {
namespace {

using namespace std::chrono;

struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
    int64_t nanos;  // 0 .. 999'999'999
};

Civil to_civil(const LocalTime& t) {
    // The offset is added before flooring to days so that the date is the local one. Flooring
    // keeps instants before 1970 on the right day: -1 s falls at 23:59:59 of the previous day.
    auto local = time_point_cast<nanoseconds>(t.instant) + seconds(t.utc_offset_seconds);
    auto day = floor<days>(local);
    year_month_day ymd{day};
    auto in_day = local - day;
    auto secs = floor<seconds>(in_day);
    hh_mm_ss<seconds> hms{secs};
    return Civil{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                 unsigned(hms.hours().count()), unsigned(hms.minutes().count()),
                 unsigned(hms.seconds().count()), (in_day - secs).count()};
}

void put_number(std::string& out, long long value, int width) {
    char buf[32];
    // %0*lld zero-pads to at least width digits and never cuts, so year 12345 stays five digits.
    int n = std::snprintf(buf, sizeof buf, "%0*lld", width, value);
    out.append(buf, static_cast<size_t>(n));
}

}  // namespace

std::string format_local(const LocalTime& t, std::string_view pattern) {
    const Civil c = to_civil(t);
    std::string out;
    out.reserve(pattern.size() + 16);
    for (size_t i = 0; i < pattern.size(); ++i) {
        // A '%' that ends the pattern has no specifier, so it is copied as it is.
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        char spec = pattern[i + 1];
        switch (spec) {
            case 'Y': put_number(out, c.year, 4); break;
            case 'm': put_number(out, c.month, 2); break;
            case 'd': put_number(out, c.day, 2); break;
            case 'H': put_number(out, c.hour, 2); break;
            case 'M': put_number(out, c.minute, 2); break;
            case 'S': put_number(out, c.second, 2); break;
            case '%': out += '%'; break;
            // Only "%3f" is a fraction, and its extra ++i skips the 'f'. "%3" followed by anything
            // else is copied, like an unknown specifier.
            case '3':
                if (i + 2 < pattern.size() && pattern[i + 2] == 'f') {
                    put_number(out, c.nanos / 1'000'000, 3);
                    ++i;
                    break;
                }
                [[fallthrough]];
            default:
                out += '%';
                out += spec;
        }
        // Steps over the specifier; the loop's ++i then moves past it.
        ++i;
    }
    return out;
}

std::string rfc3339(const LocalTime& t) {
    std::string out = format_local(t, "%Y-%m-%dT%H:%M:%S");
    const int64_t nanos = to_civil(t).nanos;
    if (nanos != 0) {
        out += '.';
        // The fraction uses the fewest exact digits: 45'000'000 ns gives ".045", and 45'100'000 ns
        // gives ".045100".
        if (nanos % 1'000'000 == 0) put_number(out, nanos / 1'000'000, 3);
        else if (nanos % 1'000 == 0) put_number(out, nanos / 1'000, 6);
        else put_number(out, nanos, 9);
    }
    const int32_t offset = t.utc_offset_seconds;
    // The minutes come from the absolute value, so an offset of -16200 s prints "-04:30".
    const int32_t minutes = std::abs(offset) / 60;
    out += offset < 0 ? '-' : '+';
    put_number(out, minutes / 60, 2);
    out += ':';
    put_number(out, minutes % 60, 2);
    return out;
}

}  // namespace qelvory

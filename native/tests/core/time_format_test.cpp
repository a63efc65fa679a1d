#include "core/time_format.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qelvory {
namespace {

using namespace std::chrono;

// 2024-05-04 07:07:03 UTC plus a fraction, seen from the given offset.
LocalTime at(nanoseconds fraction, int32_t offset_seconds) {
    return LocalTime{sys_days{May / 4 / 2024} + hours(7) + minutes(7) + seconds(3) + fraction, offset_seconds};
}

TEST(Rfc3339, FractionHasTheFewestDigitsThatShowItExactlyAndTheOffsetIsSigned) {
    struct Case {
        LocalTime t;
        const char* expected;
    };
    const Case cases[] = {
        {at(0ns, 0), "2024-05-04T07:07:03+00:00"},
        {at(45ms, 2 * 3600), "2024-05-04T09:07:03.045+02:00"},
        {at(100ms, 0), "2024-05-04T07:07:03.100+00:00"},
        {at(45123us, 0), "2024-05-04T07:07:03.045123+00:00"},
        {at(45000001ns, 0), "2024-05-04T07:07:03.045000001+00:00"},
        {at(1ns, 0), "2024-05-04T07:07:03.000000001+00:00"},
        // West of UTC the local date can be the day before.
        {at(0ns, -(9 * 3600 + 30 * 60)), "2024-05-03T21:37:03-09:30"},
        {at(5us, 5 * 3600 + 45 * 60), "2024-05-04T12:52:03.000005+05:45"},
    };
    for (const auto& c : cases) EXPECT_EQ(rfc3339(c.t), c.expected);
}

TEST(FormatLocal, PatternsAndLiteralText) {
    const LocalTime t = at(999999999ns, 2 * 3600);  // 09:07:03.999999999 local
    EXPECT_EQ(format_local(t, "%Y-%m-%d_%H-%M-%S-%3f"), "2024-05-04_09-07-03-999");  // truncated, not rounded
    EXPECT_EQ(format_local(t, "%Y-%m"), "2024-05");
    EXPECT_EQ(format_local(t, "at %H:%M, 100%% %q %"), "at 09:07, 100% %q %");
    // Before 1970 the fraction still counts up from the whole second.
    LocalTime old{sys_days{December / 31 / 1969} + hours(23) + minutes(59) + seconds(59) + 250ms, 0};
    EXPECT_EQ(format_local(old, "%Y-%m-%d %H:%M:%S.%3f"), "1969-12-31 23:59:59.250");
    EXPECT_EQ(rfc3339(old), "1969-12-31T23:59:59.250+00:00");
}

}  // namespace
}  // namespace qelvory

// Hand-written: the standard library of our compiler has no chrono::parse, and the check is small.
#include "update/rfc3339.h"

#include <fmt/format.h>

namespace qelvory {
namespace {

// A cursor over the text. peek yields '\0' at the end, so a character test there fails instead of
// reading past the end.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}
    bool done() const { return i_ == s_.size(); }
    char peek() const { return done() ? '\0' : s_[i_]; }
    // Reads exactly n digits, then checks the range: for the month, "13" fails as out of range,
    // while "1-" fails as not parsed.
    Result<int> digits(size_t n, const char* part, int lo, int hi) {
        int v = 0;
        for (size_t k = 0; k < n; ++k) {
            if (done() || s_[i_] < '0' || s_[i_] > '9')
                return fail(fmt::format("the '{}' component could not be parsed", part));
            v = v * 10 + (s_[i_++] - '0');
        }
        if (v < lo || v > hi) return fail(fmt::format("the '{}' component is out of range", part));
        return v;
    }
    Status literal(char c, const char* what) {
        if (peek() != c) return fail(fmt::format("a character literal was not valid ({})", what));
        ++i_;
        return {};
    }
    void skip() { ++i_; }

private:
    std::string_view s_;
    size_t i_ = 0;
};

int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 1900 is not a leap year and 2000 is.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

}  // namespace

Status check_rfc3339(std::string_view text) {
    Reader r(text);
#define TAKE(var, expr) \
    auto var = (expr);  \
    if (!var) return fail(var.error())
#define EXPECT(expr) \
    if (auto ok_ = (expr); !ok_) return fail(ok_.error())
    TAKE(year, r.digits(4, "year", 0, 9999));
    EXPECT(r.literal('-', "after the year"));
    TAKE(month, r.digits(2, "month", 1, 12));
    EXPECT(r.literal('-', "after the month"));
    TAKE(day, r.digits(2, "day", 1, 31));
    // 2023-02-29 fails here and 2024-02-29 passes, since the day's range check alone allows 31.
    if (*day > days_in_month(*year, *month)) return fail("the 'day' component is out of range");
    if (r.peek() != 'T' && r.peek() != 't') return fail("a character literal was not valid (the date and time separator)");
    r.skip();
    TAKE(hour, r.digits(2, "hour", 0, 23));
    EXPECT(r.literal(':', "after the hour"));
    TAKE(minute, r.digits(2, "minute", 0, 59));
    EXPECT(r.literal(':', "after the minute"));
    // 60 is accepted for a leap second.
    TAKE(second, r.digits(2, "second", 0, 60));
    (void)hour; (void)minute; (void)second;
    if (r.peek() == '.') {
        r.skip();
        // At least one fraction digit is required after '.', and any number may follow.
        TAKE(first, r.digits(1, "subsecond", 0, 9));
        (void)first;
        while (r.peek() >= '0' && r.peek() <= '9') r.skip();
    }
    if (r.peek() == 'Z' || r.peek() == 'z') {
        r.skip();
    } else if (r.peek() == '+' || r.peek() == '-') {
        r.skip();
        TAKE(oh, r.digits(2, "offset hour", 0, 23));
        EXPECT(r.literal(':', "in the offset"));
        TAKE(om, r.digits(2, "offset minute", 0, 59));
        (void)oh; (void)om;
    } else {
        // A missing or unknown offset is reported as an unparsable offset hour.
        return fail("the 'offset hour' component could not be parsed");
    }
    // Text after a valid offset, such as a blank, fails the whole check.
    if (!r.done()) return fail("unexpected trailing characters; the end of input was expected");
#undef TAKE
#undef EXPECT
    return {};
}

}  // namespace qelvory

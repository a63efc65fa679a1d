// Hand-written: Debian carries no C++ semantic-version library, and the order here adds the build
// metadata as a last tie-break, which SemVer itself leaves out.
#include "update/semver.h"

#include <charconv>
#include <fmt/format.h>

#include "core/utf8.h"

namespace qelvory {
namespace {

// The character that starts at `at` as a reason shows it: whole, so that it is never cut in two
// (an ill-formed byte shows as U+FFFD), and a control character escaped, so that the reason stays
// one line of plain text.
std::string character_at(std::string_view s, size_t at) {
    // Four bytes are enough for any single UTF-8 character.
    const std::string text = utf8_lossy(s.substr(at, 4));
    const auto lead = static_cast<unsigned char>(text[0]);
    switch (lead) {
        case '\0': return "\\0";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\r': return "\\r";
        default:
            if (lead < 0x20 || lead == 0x7f) return fmt::format("\\u{{{:x}}}", lead);
    }
    // The lead byte gives the character's length: "é" (lead 0xC3) keeps 2 bytes, and a replacement
    // character keeps 3.
    return text.substr(0, lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4);
}

bool all_digits(std::string_view s) {
    // Empty counts as not numeric, so an empty identifier is never compared as a number.
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The leading-zero rule applies only to all-digit identifiers: with it, "01" fails while "0a" and
// "0" pass. Build metadata passes false and allows "01".
Status check_identifiers(std::string_view s, std::string_view what, bool no_leading_zero) {
    if (s.empty()) return fail(fmt::format("empty identifier segment in {}", what));
    size_t start = 0;
    for (;;) {
        const size_t dot = s.find('.', start);
        const std::string_view id = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // Catches a leading dot, a trailing dot and "1..2".
        if (id.empty()) return fail(fmt::format("empty identifier segment in {}", what));
        const size_t bad = id.find_first_not_of(
            "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-");
        if (bad != std::string_view::npos)
            return fail(fmt::format("unexpected character '{}' while parsing {}", character_at(id, bad), what));
        if (no_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0')
            return fail(fmt::format("invalid leading zero in {} identifier", what));
        if (dot == std::string_view::npos) return {};
        start = dot + 1;
    }
}

// Compares two dot-separated identifier lists: numeric ones numerically and below alphanumeric
// ones, alphanumeric ones in ASCII order, a shorter prefix list first.
int compare_identifiers(std::string_view a, std::string_view b) {
    size_t ia = 0, ib = 0;
    while (ia <= a.size() && ib <= b.size()) {
        const size_t da = a.find('.', ia), db = b.find('.', ib);
        const std::string_view x = a.substr(ia, da == std::string_view::npos ? da : da - ia);
        const std::string_view y = b.substr(ib, db == std::string_view::npos ? db : db - ib);
        const bool nx = all_digits(x), ny = all_digits(y);
        int c = 0;
        if (nx && ny) {
            // Equal numbers may differ in leading zeros (allowed in build metadata).
            const std::string_view tx = x.substr(std::min(x.find_first_not_of('0'), x.size()));
            const std::string_view ty = y.substr(std::min(y.find_first_not_of('0'), y.size()));
            c = tx.size() != ty.size() ? (tx.size() < ty.size() ? -1 : 1) : tx.compare(ty);
            if (c == 0 && x.size() != y.size()) c = x.size() < y.size() ? -1 : 1;
        } else if (nx != ny) {
            // A numeric identifier ranks below an alphanumeric one: "1" < "a".
            c = nx ? -1 : 1;
        } else {
            c = x.compare(y);
        }
        if (c != 0) return c < 0 ? -1 : 1;
        const bool ea = da == std::string_view::npos, eb = db == std::string_view::npos;
        // When one list runs out first, it ranks lower: "alpha" < "alpha.1".
        if (ea || eb) return ea == eb ? 0 : (ea ? -1 : 1);
        ia = da + 1;
        ib = db + 1;
    }
    return 0;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    if (text.empty()) return fail("empty string, expected a semver version");
    SemVer v;
    std::string_view rest = text;
    // Build metadata is split off first at the first '+', so a '-' inside it starts no
    // pre-release: "1.0.0+a-b" has build "a-b" and no pre-release.
    if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = std::string(rest.substr(plus + 1));
        if (auto ok = check_identifiers(v.build, "build metadata", false); !ok) return fail(ok.error());
        rest = rest.substr(0, plus);
    }
    // The first '-' starts the pre-release, so "1.0.0-rc-1" has the pre-release "rc-1".
    if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(rest.substr(dash + 1));
        if (auto ok = check_identifiers(v.pre, "pre-release identifier", true); !ok) return fail(ok.error());
        rest = rest.substr(0, dash);
    }
    static constexpr const char* names[] = {"major", "minor", "patch"};
    uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const size_t dot = rest.find('.');
        const std::string_view num = rest.substr(0, dot);
        if (num.empty()) return fail(fmt::format("unexpected end of input while parsing {} version number", names[i]));
        if (!all_digits(num))
            return fail(fmt::format("unexpected character '{}' while parsing {} version number",
                                    character_at(num, num.find_first_not_of("0123456789")), names[i]));
        // "0" passes, but "01" is refused.
        if (num.size() > 1 && num[0] == '0')
            return fail(fmt::format("invalid leading zero in {} version number", names[i]));
        const auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), *parts[i]);
        // from_chars reports result_out_of_range for a value above 2^64 - 1, which lands here.
        if (ec != std::errc() || end != num.data() + num.size())
            return fail(fmt::format("value of {} version number exceeds u64::MAX", names[i]));
        if (i < 2) {
            // "1.2" fails here as missing its patch number.
            if (dot == std::string_view::npos)
                return fail(fmt::format("unexpected end of input while parsing {} version number", names[i + 1]));
            rest = rest.substr(dot + 1);
        } else if (dot != std::string_view::npos) {
            return fail("unexpected character '.' after patch version number");
        }
    }
    return v;
}

std::string semver_text(const SemVer& v) {
    std::string out = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
    if (!v.pre.empty()) out += "-" + v.pre;
    if (!v.build.empty()) out += "+" + v.build;
    return out;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A release ranks above its own pre-releases: 1.0.0-rc.1 < 1.0.0.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    if (!a.pre.empty())
        if (int c = compare_identifiers(a.pre, b.pre)) return c;
    // A version without build metadata ranks below one with it: 1.0.0 < 1.0.0+b.
    if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
    if (!a.build.empty()) return compare_identifiers(a.build, b.build);
    return 0;
}

}  // namespace qelvory

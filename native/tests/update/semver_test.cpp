// The order of versions, and the reasons a text is none.
#include <gtest/gtest.h>

#include "update/semver.h"

namespace qelvory {
namespace {

// Records the parse error as a test failure, then returns a default SemVer so the calling test can
// go on.
SemVer v(const char* text) {
    auto r = parse_semver(text);
    EXPECT_TRUE(r) << text << ": " << r.error();
    return r.value_or(SemVer{});
}

TEST(UpdateVersionOrder, NewerThanTheRunningVersion) {
    const SemVer current = v("0.2.0");
    // "0.2.0+1" counts as newer, so build metadata takes part in the order, and "0.10.0" compares
    // its numbers as numbers, not as text.
    for (const char* newer : {"0.2.1", "0.3.0-beta", "0.2.0+1", "1.0.0", "0.10.0"})
        EXPECT_GT(compare_semver(v(newer), current), 0) << newer;
    // A pre-release of the running version orders below that version.
    for (const char* not_newer : {"0.2.0", "0.2.0-rc.1", "0.1.9", "0.0.99"})
        EXPECT_LE(compare_semver(v(not_newer), current), 0) << not_newer;
}

TEST(UpdateVersionOrder, PreReleaseAndBuildIdentifiers) {
    // SemVer's own example chain, ascending.
    const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+1", "1.0.0+2", "1.0.0+10", "1.0.0+a"};
    // Checks each neighbouring pair; past "1.0.0" the chain goes on with build identifiers, where
    // 2 < 10 numerically and the alphanumeric "a" comes after the numbers.
    for (size_t i = 0; i + 1 < std::size(chain); ++i)
        EXPECT_LT(compare_semver(v(chain[i]), v(chain[i + 1])), 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_EQ(compare_semver(v("1.2.3-x.7+b.5"), v("1.2.3-x.7+b.5")), 0);
    // Formatting gives back the parsed text unchanged.
    EXPECT_EQ(semver_text(v("1.2.3-x.7+b.5")), "1.2.3-x.7+b.5");
}

TEST(UpdateVersionOrder, RejectsWhatIsNotASemanticVersion) {
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "V1.2.3", "1.2.x",
                            "1.2.3-a..b", "99999999999999999999.0.0"}) {
        auto r = parse_semver(bad);
        EXPECT_FALSE(r) << bad;
        // error() is read only after a failed parse.
        if (!r) {
            EXPECT_FALSE(r.error().empty());
        }
    }
}

TEST(UpdateVersionOrder, AReasonNamesTheWholeCharacter) {
    // The reason reaches the page as text: a character outside ASCII is never cut in two.
    const std::pair<std::string_view, const char*> cases[] = {
        {"1.0.0-\xc3\xa9", "unexpected character '\xc3\xa9' while parsing pre-release identifier"},
        {"\xe2\x82\xac.0.0", "unexpected character '\xe2\x82\xac' while parsing major version number"},
        {"1.0.0+b.\xf0\x9f\x93\xb7", "unexpected character '\xf0\x9f\x93\xb7' while parsing build metadata"},
        {"1.\xff.0", "unexpected character '\xef\xbf\xbd' while parsing minor version number"},
        {"1.0.0-a\xc3", "unexpected character '\xef\xbf\xbd' while parsing pre-release identifier"},
        // A control character is written out, so the reason stays on one line.
        {"1.0.0-a\nb", "unexpected character '\\n' while parsing pre-release identifier"},
        {"1.0.0+\x1b[2J", "unexpected character '\\u{1b}' while parsing build metadata"},
        {std::string_view("1.\0.0", 5), "unexpected character '\\0' while parsing minor version number"},
    };
    // A whole UTF-8 sequence is quoted as one character; an invalid byte or a cut-off sequence
    // such as a final \xc3 becomes U+FFFD, and a control character is written as an escape.
    for (const auto& [text, reason] : cases) EXPECT_EQ(parse_semver(text).error(), reason) << text;
}

}  // namespace
}  // namespace qelvory

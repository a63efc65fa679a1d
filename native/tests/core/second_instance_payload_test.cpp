#include "core/second_instance_payload.h"

#include <gtest/gtest.h>

namespace qelvory {
namespace {

using namespace std::string_literals;

struct Decoded {
    std::string cwd;
    std::vector<std::string> args;
};

Decoded decode(std::string_view bytes) {
    Decoded d{"not cleared", {"not cleared"}};
    decode_second_instance_payload(bytes, d.cwd, d.args);
    return d;
}

TEST(SecondInstancePayload, EncodeJoinsCwdAndArgsWithBarsAndEndsInOneNul) {
    EXPECT_EQ(encode_second_instance_payload("/home/ann", {"/usr/bin/qelvory"}), "/home/ann|/usr/bin/qelvory\0"s);
    EXPECT_EQ(encode_second_instance_payload("/w", {"/bin/q", "--flag", "two words"}),
              "/w|/bin/q|--flag|two words\0"s);
    EXPECT_EQ(encode_second_instance_payload("", {"/bin/q"}), "|/bin/q\0"s);
    EXPECT_EQ(encode_second_instance_payload("/w", {}), "/w|\0"s);
}

TEST(SecondInstancePayload, DecodeSplitsAtEveryBar) {
    struct Case {
        std::string bytes;
        std::string cwd;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"/home/ann|/usr/bin/qelvory\0"s, "/home/ann", {"/usr/bin/qelvory"}},
        {"|/bin/q\0"s, "", {"/bin/q"}},                             // cwd could not be read
        {"/w|/bin/q|a|b|c\0"s, "/w", {"/bin/q", "a", "b", "c"}},    // a "|" inside an argument cuts it
        {"/a|b|/bin/q\0"s, "/a", {"b", "/bin/q"}},                  // ... and inside the cwd too
        {"/w|/bin/q||\0"s, "/w", {"/bin/q", "", ""}},
        {"/w|\0"s, "/w", {""}},
        {"/w\0"s, "/w", {}},
        {"\0"s, "", {}},
        {""s, "", {}},
        {"/w|/bin/q"s, "/w", {"/bin/q"}},                            // a missing NUL is tolerated
        {"/w|/bin/q\0|extra\0more"s, "/w", {"/bin/q"}},              // bytes after the first NUL are ignored
    };
    for (const auto& c : cases) {
        const Decoded d = decode(c.bytes);
        EXPECT_EQ(d.cwd, c.cwd) << c.bytes;
        EXPECT_EQ(d.args, c.args) << c.bytes;
    }
}

TEST(SecondInstancePayload, RoundTripsArgumentsWithoutBars) {
    const std::vector<std::string> args = {"/opt/Qelvory/qelvory", "--x=1", "Été €", "😀"};
    const Decoded d = decode(encode_second_instance_payload("/home/ann/Bilder", args));
    EXPECT_EQ(d.cwd, "/home/ann/Bilder");
    EXPECT_EQ(d.args, args);
}

TEST(SecondInstancePayload, InvalidUtf8BecomesOneReplacementPerMaximalBadSequence) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"caf\xC3\xA9", "caf\xC3\xA9"},                  // valid two-byte
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},        // valid four-byte
        {"\xFF", R},                                     // never a lead byte
        {"a\x80z", "a" + R + "z"},                       // stray continuation
        {"\xC0\xAF", R + R},                             // C0 is never valid, 80..BF alone neither
        {"\xE2\x82" "x", R + "x"},                       // truncated three-byte: one U+FFFD, x kept
        {"\xF0\x9F\x98", R},                             // truncated at the end
        {"\xE0\x80\x80", R + R + R},                     // overlong
        {"\xED\xA0\x80", R + R + R},                     // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},             // above U+10FFFF
        {"\xF5\x80", R + R},
        {"\xE2\x82\xC3\xA9", R + "\xC3\xA9"},            // the breaking byte starts a new sequence
    };
    for (const auto& c : cases) {
        const Decoded d = decode(c.bytes + "|arg\0"s);
        EXPECT_EQ(d.cwd, c.text) << testing::PrintToString(c.bytes);
        EXPECT_EQ(d.args, std::vector<std::string>{"arg"});
    }
    // A cut sequence right before a bar does not swallow the bar.
    const Decoded d = decode("/w\xF0\x9F|/bin/q\xC3|x\0"s);
    EXPECT_EQ(d.cwd, "/w" + R);
    EXPECT_EQ(d.args, (std::vector<std::string>{"/bin/q" + R, "x"}));
}

}  // namespace
}  // namespace qelvory

// The placeholders of the feed's address.
#include <gtest/gtest.h>

#include "update/updater.h"

namespace qelvory {
namespace {

// The version is percent-encoded: '+' becomes %2B, byte 0x01 becomes %01, and é's two UTF-8 bytes
// become %C3%A9. Every occurrence of a placeholder is replaced, its percent-encoded braces are
// recognised too, and an unset bundle type reads "unknown".
TEST(UpdatePlaceholders, ReplacedInOrderWithTheVersionEncoded) {
    UpdaterSettings s;
    s.version = "0.2.0+b\x01\xc3\xa9";
    s.target = "linux";
    s.arch = "x86_64";
    EXPECT_EQ(encode_version(s.version), "0.2.0%2Bb%01%C3%A9");
    EXPECT_EQ(substitute_placeholders("https://h/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}/{{target}}", s),
              "https://h/linux/x86_64/0.2.0%2Bb%01%C3%A9/unknown/linux");
    EXPECT_EQ(substitute_placeholders("https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D", s),
              "https://h/linux-x86_64?v=0.2.0%2Bb%01%C3%A9");
    EXPECT_EQ(substitute_placeholders("https://h/dl/latest.json", s), "https://h/dl/latest.json");
    EXPECT_EQ(platform_keys(s), std::vector<std::string>{"linux-x86_64"});
}

}  // namespace
}  // namespace qelvory

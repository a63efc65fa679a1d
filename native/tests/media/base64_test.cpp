/*
 * Tests the Base64 codec on the standard alphabet with padding. base64_decode returns either the
 * bytes or an error text, and the error tests fix that text exactly, including the offending
 * byte's decimal value and its zero-based offset. A length sweep checks that encoding and decoding
 * round-trip and that the output length fits the padded size.
 */
#include "media/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelvory {
namespace {

// Turns test text into bytes so it can be compared with the decoder's output.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(base64_encode(bytes_of(plain)), coded);
        auto back = base64_decode(coded);
        // ASSERT, not EXPECT, so that *back is never read when decoding failed.
        ASSERT_TRUE(back.has_value()) << coded << ": " << back.error();
        EXPECT_EQ(*back, bytes_of(plain));
    }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
    std::vector<uint8_t> data;
    for (int i = 0; i < 1000; ++i) data.push_back(uint8_t(i * 131 + (i >> 3)));
    // These lengths cover each remainder modulo 3, plus sizes around 255 and near the full 1000
    // bytes.
    for (size_t len : {0, 1, 2, 3, 4, 5, 254, 255, 256, 999, 1000}) {
        const std::vector<uint8_t> part(data.begin(), data.begin() + ptrdiff_t(len));
        const std::string text = base64_encode(part);
        // Every started group of three bytes takes four characters, so len 4 gives (4 + 2) / 3 * 4
        // = 8.
        EXPECT_EQ(text.size(), (len + 2) / 3 * 4);
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        auto back = base64_decode(text);
        ASSERT_TRUE(back.has_value()) << len;
        EXPECT_EQ(*back, part);
    }
    // FB FF BF splits into the 6-bit values 62, 63, 62, 63, the two symbols outside the letters
    // and digits.
    EXPECT_EQ(base64_encode(std::vector<uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(Base64, DecodeErrorsNameTheFault) {
    // A length of 1 mod 4 reports the length, while 2 or 3 mod 4 reports missing padding. "Zh=="
    // fails because h adds the bits 0001 past the one byte that "Zh" encodes, and those bits must
    // be zero.
    const std::pair<const char*, const char*> cases[] = {
        {"Zm9v!mFy", "Invalid symbol 33, offset 4."},
        {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
        {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
        {"Zm-v", "Invalid symbol 45, offset 2."},      // URL-safe alphabet is not accepted
        {"Zg==Zm9v", "Invalid symbol 61, offset 2."},  // padding before the end
        {"Zm9=v", "Invalid symbol 61, offset 3."},
        {"Z===", "Invalid symbol 61, offset 1."},
        {"====", "Invalid symbol 61, offset 0."},
        {"Zg=A", "Invalid symbol 61, offset 2."},  // symbol after padding
        {"Z", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zm9vYmFyZ", "Invalid input length: 9"},
        {"Zg", "Invalid padding"},
        {"Zm8", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm9vYg=", "Invalid padding"},
        {"Zh==", "Invalid last symbol 104, offset 1."},  // bits beyond the one byte set
        {"Zm9=", "Invalid last symbol 57, offset 2."},
    };
    for (const auto& [text, error] : cases) {
        auto r = base64_decode(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error(), error) << text;
    }
    // A full last group needs no zero bits, so "/" there is data, not a fault.
    EXPECT_TRUE(base64_decode("Zm9vYmF/").has_value());
}

}  // namespace
}  // namespace qelvory

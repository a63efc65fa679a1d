// Absolute URLs and their normalised form.
#include <gtest/gtest.h>

#include "update/url.h"

namespace qelvory {
namespace {

// Parsing lower-cases the scheme, gives an empty path as "/" and resolves ".." segments; relative
// text, free text and an address without a host are refused.
TEST(UpdateUrls, AbsoluteUrlsInTheirNormalisedForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://127.0.0.1:47613/dl/latest.json", "https://127.0.0.1:47613/dl/latest.json"},
        {"https://updates.qelvory.app/dl/latest.json?x=1", "https://updates.qelvory.app/dl/latest.json?x=1"},
        {"HTTPS://updates.qelvory.app", "https://updates.qelvory.app/"},
        {"http://h.example/a/../b", "http://h.example/b"},
    };
    for (const auto& [text, normalised] : cases) {
        auto r = parse_url(text);
        ASSERT_TRUE(r) << text << ": " << r.error();
        EXPECT_EQ(*r, normalised) << text;
    }
    for (const char* bad : {"", "dl/latest.json", "not a url", "https://"}) {
        auto r = parse_url(bad);
        // The message, which dereferences r, is built only when the assertion fails, that is when
        // parsing unexpectedly succeeded.
        ASSERT_FALSE(r) << bad << " gave " << *r;
        EXPECT_FALSE(r.error().empty()) << bad;
    }
}

}  // namespace
}  // namespace qelvory

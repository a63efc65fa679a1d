#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/shell_rules.h"

namespace qelvory::shell_rules {

TEST(ShellRules, PageAddressesLieInTheOneOrigin) {
    EXPECT_EQ(page_address("index.html"), "qelvory://app/index.html");
    EXPECT_EQ(page_address("/editor.html"), "qelvory://app/editor.html");
    // Query and fragment are dropped from the path, and a bare origin with no path answers "/".
    EXPECT_EQ(page_path("qelvory://app/main.js?v=2#top"), "/main.js");
    EXPECT_EQ(page_path("qelvory://app"), "/");
    // Any other host or scheme gives nullopt rather than a path.
    EXPECT_EQ(page_path("qelvory://other/main.js"), std::nullopt);
    EXPECT_EQ(page_path("qelvory-file://localhost/main.js"), std::nullopt);
}

TEST(ShellRules, OnlyTheExactOriginIsLocal) {
    struct Case {
        const char* uri;
        bool local;
    };
    const Case cases[] = {
        {"qelvory://app/index.html", true},
        {"qelvory://app", true},
        {"qelvory://app?x", true},
        {"qelvory://app#x", true},
        {"qelvory://app.evil.com/index.html", false},
        {"qelvory://app@evil.com/", false},
        {"qelvory://app:8080/index.html", false},
        {"qelvory://APP/index.html", false},
        {"qelvoryx://app/index.html", false},
        {"qelvory:app/index.html", false},
        {"qelvory-file://localhost/tmp/a.png", false},
        {"https://app/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_local_origin(c.uri), c.local) << c.uri;
}

TEST(ShellRules, FileUrlPathIsDecodedPerSegment) {
    // The form bridge.fileUrl writes: encodeURIComponent of each segment.
    EXPECT_EQ(file_url_path("qelvory-file://localhost/home/ann/Pictures/Qelvory/2024-05/snap_1.png"),
              "/home/ann/Pictures/Qelvory/2024-05/snap_1.png");
    // Each %XX becomes its byte, so an escaped '#', '?' or '%' stays in the file name instead of
    // ending the path.
    EXPECT_EQ(file_url_path("qelvory-file://localhost/tmp/a%20b%23%3F%25.png"), "/tmp/a b#?%.png");
    // Multi-byte UTF-8 escapes decode byte by byte: %C3%A9 gives the two bytes of 'é'.
    EXPECT_EQ(file_url_path("qelvory-file://localhost/tmp/%C3%A9t%C3%A9.png"), "/tmp/été.png");
    // An empty host is taken like "localhost".
    EXPECT_EQ(file_url_path("qelvory-file:///tmp/x.png"), "/tmp/x.png");
    // Query and fragment are not part of the path (a page may add one to force a reload).
    EXPECT_EQ(file_url_path("qelvory-file://localhost/tmp/x.png?t=5#f"), "/tmp/x.png");
}

TEST(ShellRules, FileUrlRefusesWhatNamesNoAbsoluteFile) {
    // Each entry fails for the reason beside it. A bad escape is refused rather than passed
    // through, and a decoded NUL is refused too.
    const char* refused[] = {
        "qelvory-file://localhost",           // no path
        "qelvory-file://localhost/tmp/%",      // cut escape
        "qelvory-file://localhost/tmp/%4",     // cut escape
        "qelvory-file://localhost/tmp/%zz",    // not hex
        "qelvory-file://localhost/a%00b.png",  // NUL would cut the path short
        "qelvory-file://evil/tmp/x.png",       // another host
        "qelvory://app/tmp/x.png",             // another scheme
        "file:///etc/passwd",
    };
    for (const char* uri : refused) EXPECT_EQ(file_url_path(uri), std::nullopt) << uri;
}

TEST(ShellRules, ImageContentTypeByExtension) {
    EXPECT_EQ(image_content_type("/a/snap.png"), "image/png");
    // The extension is compared without regard to case.
    EXPECT_EQ(image_content_type("/a/snap.GIF"), "image/gif");
    EXPECT_EQ(image_content_type("/a/x.jpeg"), "image/jpeg");
    EXPECT_EQ(image_content_type("/a/x.JPG"), "image/jpeg");
    EXPECT_EQ(image_content_type("/a/x.webp"), "image/webp");
    // Only the last segment's extension counts, so ".png" on a folder name gives the generic type.
    EXPECT_EQ(image_content_type("/a.png/readme"), "application/octet-stream");
    EXPECT_EQ(image_content_type("/a/x.txt"), "application/octet-stream");
}

TEST(ShellRules, EventNames) {
    // The accepted names mix ASCII letters, digits and ':', '-', '/' and '_'.
    for (const char* ok : {"qelvory:start", "qelvory:new-snap", "qelvory:gif-live", "a/b_c"})
        EXPECT_TRUE(is_valid_event_name(ok)) << ok;
    // Empty names, spaces, quotes, non-ASCII bytes and control characters are all refused.
    for (const char* bad : {"", "qelvory new", "x');alert(1);('", "qelvory:é", "a\nb"})
        EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}

TEST(ShellRules, OpenableUrlsAreTheFourSchemes) {
    // Exactly http, https, mailto and tel are openable.
    for (const char* ok : {"https://i.example/x", "http://a", "mailto:a@b.c", "tel:+123"})
        EXPECT_TRUE(is_openable_url(ok)) << ok;
    // "httpx" shows that a scheme which merely starts with "http" is not enough.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "httpx://a", "qelvory://app/"})
        EXPECT_FALSE(is_openable_url(bad)) << bad;
}

TEST(ShellRules, JsStringLiteralRoundTripsAnyText) {
    // Every escape the literal uses is also JSON, so a JSON reader gives the text back.
    const std::string texts[] = {
        "",
        R"({"data_url":"data:image/png;base64,iVBOR+/=","width":1920})",
        "quote \" backslash \\ slash / newline \n cr \r tab \t",
        std::string("nul \0 bell \x07 esc \x1b", 18),
        "line sep \xE2\x80\xA8 para sep \xE2\x80\xA9 euro \xE2\x82\xAC e-acute \xC3\xA9",
        "</script><script>alert(1)</script>",
        "ends with e2 \xE2",
    };
    for (const std::string& text : texts) {
        const std::string literal = js_string_literal(text);
        ASSERT_GE(literal.size(), 2u);
        EXPECT_EQ(literal.front(), '"');
        EXPECT_EQ(literal.back(), '"');
        // Reading bytes as unsigned keeps UTF-8 bytes of 0x80 and above from comparing as
        // negative.
        for (unsigned char c : literal) EXPECT_GE(c, 0x20) << "raw control character in " << literal;
        // The raw bytes of U+2028 and U+2029 must not appear; they must be escaped like the other
        // line breaks.
        EXPECT_EQ(literal.find("\xE2\x80\xA8"), std::string::npos);
        EXPECT_EQ(literal.find("\xE2\x80\xA9"), std::string::npos);
        if (text != "ends with e2 \xE2") {  // not UTF-8: nothing to compare through JSON
            EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), text) << literal;
        }
    }
    std::string out = "f(";
    // The append form adds the literal after what the string already holds instead of replacing
    // it.
    append_js_string_literal(out, "a\"b");
    EXPECT_EQ(out, R"(f("a\"b")");
}

}  // namespace qelvory::shell_rules

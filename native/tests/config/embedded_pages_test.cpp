/*
 * Checks the page set compiled into the program: each page is stored brotli-compressed under its
 * file name with a leading slash, and it decodes to its source file with the build settings
 * written in. Local helpers rebuild that expected text from the source tree and make brotli
 * streams. With them the tests also build small EmbeddedPages tables of their own, to probe
 * exact-path lookup, the rejection of damaged streams and outputs far larger than their input.
 * content_type_for is checked against file extensions.
 */
#include "config/embedded_pages.h"

#include <fstream>
#include <iterator>

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace qelvory {
namespace {

// Listed in the order the built-in table must hold them; the first test walks both lists in step.
const char* const PAGE_NAMES[] = {"index.html",   "main.js",    "styles.css", "overlay.html",
                                  "overlay.js",   "editor.html", "editor.js"};

// The search resumes after the inserted text, so a replacement that contains the marker is not
// replaced again: replacing "@A@" with "x@A@" in "@A@" gives "x@A@", then at is 4, the search
// finds nothing and the loop stops.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

// The page file as the program serves it: the build settings written in place of their markers.
std::vector<uint8_t> source_file(const std::string& name) {
    // The source-dir macro expands to a string literal, and adjacent-literal concatenation joins
    // it with the subfolder.
    std::ifstream in(std::string(QELVORY_SOURCE_DIR "/src/") + name, std::ios::binary);
    // EXPECT, not ASSERT: a missing file yields empty text, so the caller's comparison fails too,
    // with the page name already reported.
    EXPECT_TRUE(in) << name;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    replace_all(text, "@QELVORY_DEFAULT_UPLOAD_URL@", QELVORY_DEFAULT_UPLOAD_URL);
    replace_all(text, "@QELVORY_PLATFORM@", QELVORY_PAGE_PLATFORM);
    return {text.begin(), text.end()};
}

std::vector<uint8_t> brotli(std::string_view text) {
    // The buffer takes the encoder's worst-case size for this input; BrotliEncoderCompress writes
    // the real size into size, and that size trims the buffer.
    std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    size_t size = out.size();
    // Quality 5 and window bits 22, a 2^22-byte (4 MiB) window, in generic mode.
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

TEST(EmbeddedPages, EveryPageFileIsStoredAsBrotliAndDecodesToItsSource) {
    const EmbeddedPages& pages = EmbeddedPages::builtin();
    // The built-in table must hold exactly the listed pages and nothing more.
    ASSERT_EQ(pages.list().size(), std::size(PAGE_NAMES));
    for (size_t i = 0; i < std::size(PAGE_NAMES); ++i) {
        const EmbeddedEntry& e = pages.list()[i];
        const std::string path = std::string("/") + PAGE_NAMES[i];
        EXPECT_EQ(e.path, path);
        ASSERT_FALSE(e.data.empty()) << path;
        EXPECT_EQ(e.data[0], 0x1b) << path << ": stream declares a 4 MiB window";
        std::optional<std::vector<uint8_t>> got = pages.get(path);
        ASSERT_TRUE(got) << path;
        // Comparing against the substituted source checks the decoding and the build-time
        // replacement together.
        EXPECT_EQ(*got, source_file(PAGE_NAMES[i])) << path;
    }
    const std::vector<uint8_t> index = *pages.get("/index.html");
    // Reads the first 15 bytes, which is the length of the doctype text.
    EXPECT_EQ(std::string(index.begin(), index.begin() + 15), "<!doctype html>");
    const std::vector<uint8_t> script = *pages.get("/main.js");
    const std::string main_js(script.begin(), script.end());
    // The upload URL from the build must appear inside the script's constant as a single-quoted
    // string.
    EXPECT_NE(main_js.find(std::string("const DEFAULT_UPLOAD_URL = '") + QELVORY_DEFAULT_UPLOAD_URL + "';"), std::string::npos);
    for (const char* name : PAGE_NAMES) {
        const std::vector<uint8_t> page = *pages.get(std::string("/") + name);
        // A surviving marker prefix means some page missed a substitution.
        EXPECT_EQ(std::string(page.begin(), page.end()).find("@QELVORY_"), std::string::npos) << name << ": a marker is left";
    }
}

TEST(EmbeddedPages, FindsOnlyTheExactPath) {
    const EmbeddedPages& pages = EmbeddedPages::builtin();
    // No normalising is done: a missing or doubled slash, other letter case, a trailing slash, a
    // leading space, the bare root, the empty path, an unknown name and a source-tree path all
    // miss.
    for (const char* miss : {"index.html", "/Index.html", "/INDEX.HTML", "//index.html", "/index.html/",
                             " /index.html", "/", "", "/missing.html", "/src/index.html"})
        EXPECT_FALSE(pages.get(miss)) << '"' << miss << '"';
}

TEST(EmbeddedPages, DamagedStreamsCountAsMissing) {
    const std::string text = "<!doctype html><p>a page long enough to be worth compressing, "
                             "a page long enough to be worth compressing</p>";
    const std::vector<uint8_t> whole = brotli(text);
    // Each variant damages the good stream in a different way: the last byte dropped, a zero byte
    // after the end, only the first half, and bytes that begin with the same first byte as the
    // built-in pages.
    const std::vector<uint8_t> cut(whole.begin(), whole.end() - 1);
    std::vector<uint8_t> trailing = whole;
    trailing.push_back(0);
    const std::vector<uint8_t> half(whole.begin(), whole.begin() + whole.size() / 2);
    const std::vector<uint8_t> garbage = {0x1b, 0xff, 0xff, 0xff, 0xff, 0x00, 0x12};

    const EmbeddedEntry entries[] = {
        {"/whole.html", whole}, {"/cut.html", cut},     {"/trailing.html", trailing},
        {"/half.html", half},   {"/garbage.html", garbage}, {"/empty.html", {}},
    };
    const EmbeddedPages pages(entries);

    std::optional<std::vector<uint8_t>> ok = pages.get("/whole.html");
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::string(ok->begin(), ok->end()), text);
    // A damaged or empty entry must give no value at all, not a partial page.
    for (const char* bad : {"/cut.html", "/trailing.html", "/half.html", "/garbage.html", "/empty.html"})
        EXPECT_FALSE(pages.get(bad)) << bad;
}

TEST(EmbeddedPages, DecodesOutputMuchLargerThanTheStream) {
    const std::string text(1 << 20, 'q');  // 1 MiB from a stream of a few bytes: the buffer must grow
    const std::vector<uint8_t> stream = brotli(text);
    // Guards the premise: if the stream were not tiny, the test would not exercise buffer growth.
    ASSERT_LT(stream.size(), 100u);
    const EmbeddedEntry entries[] = {{"/big.js", stream}};
    std::optional<std::vector<uint8_t>> got = EmbeddedPages(entries).get("/big.js");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), text.size());
    // The size is checked first, so equal compares ranges of the same length.
    EXPECT_TRUE(std::equal(got->begin(), got->end(), text.begin()));
}

TEST(ContentType, FollowsTheExtension) {
    // Only .html, .js and .css map to text types; .json, a name without a dot, a last extension of
    // .map and the empty path all fall back to application/octet-stream.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},      {"/main.js", "text/javascript"},
        {"/styles.css", "text/css"},       {"/a.json", "application/octet-stream"},
        {"/html", "application/octet-stream"}, {"/x.js.map", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace qelvory

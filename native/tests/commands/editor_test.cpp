/*
 * Tests the editor commands: save_edited, open_editor, close_editor, and edited_image_bytes, which
 * pulls the image bytes out of a data URL. Helpers build PNGs from a pattern or noise, wrap them
 * as data URLs, and grow a PNG to an exact size with a padding chunk that carries a correct CRC,
 * so the size limit can be hit to the byte. EditorTest writes a capture file before each test and
 * dispatches as the "editor" window. It turns the fake shell's recorded calls into "what:label
 * payload" strings, so the order of requests can be compared. The save tests check that the bytes
 * and mode are replaced, links are followed, no temporary file stays behind, and a refused or
 * failed save leaves the old file as it was.
 */
#include "commands/editor.h"

#include <gtest/gtest.h>

#include <csignal>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/resource.h>
#endif
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "commands/dispatch.h"
#include "core/os_error.h"
#include "media/base64.h"
#include "media/png.h"
#include "test_support.h"

namespace qelvory {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Fills w×h RGBA pixels from seed, either a regular pattern or mt19937 noise; noise compresses
// poorly, so its PNG is large.
std::vector<uint8_t> png_of(uint32_t w, uint32_t h, uint32_t seed, bool noise = false) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    // The size_t cast keeps w*h*4 from overflowing 32 bits.
    img.pixels.resize(size_t(w) * h * 4);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = noise ? uint8_t(rng()) : uint8_t(i * 7 + seed);
    auto png = encode_png(img, PngSpeed::Fast);
    EXPECT_TRUE(png.has_value());
    return *png;
}

std::string data_url(std::span<const uint8_t> bytes) { return "data:image/png;base64," + base64_encode(bytes); }

std::vector<uint8_t> bytes_of(const fs::path& p) {
    const std::string s = test::read_file(p);
    return {s.begin(), s.end()};
}

// Truncates, so an existing file is fully replaced.
void put_file(const fs::path& p, std::span<const uint8_t> bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Bitwise reflected CRC-32, the checksum a PNG chunk ends with. 0u - (c & 1u) is all ones when the
// low bit is set, which XORs in the polynomial without a branch.
uint32_t crc32_of(std::span<const uint8_t> bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A real PNG grown to exactly `total` bytes by a private ancillary chunk before IEND.
std::vector<uint8_t> png_of_size(size_t total) {
    std::vector<uint8_t> png = png_of(4, 4, 1);
    constexpr size_t IEND_SIZE = 12, CHUNK_OVERHEAD = 12;
    // Example: a 100-byte base PNG and a total of 1000 give 888 data bytes, and 100 + 12 + 888 =
    // 1000.
    const size_t data = total - png.size() - CHUNK_OVERHEAD;
    // A 4-byte big-endian length, then the chunk type.
    std::vector<uint8_t> chunk = {uint8_t(data >> 24), uint8_t(data >> 16), uint8_t(data >> 8), uint8_t(data),
                                  'p', 'a', 'd', 'x'};
    chunk.resize(chunk.size() + data, 0);
    // The CRC covers type and data but not the length, hence subspan(4).
    const uint32_t crc = crc32_of(std::span(chunk).subspan(4));
    for (int s = 24; s >= 0; s -= 8) chunk.push_back(uint8_t(crc >> s));
    // The chunk goes in before the 12-byte IEND, which stays last.
    png.insert(png.end() - IEND_SIZE, chunk.begin(), chunk.end());
    EXPECT_EQ(png.size(), total);
    return png;
}

class EditorTest : public test::AppFixture {
protected:
    fs::path capture = tmp.path() / "snap_a.png";
    std::vector<uint8_t> old_png = png_of(8, 6, 3);

    // Writes the capture fresh before each test.
    void SetUp() override { put_file(capture, old_png); }

    // Dispatches from the editor window and returns whatever respond stored; the commands here
    // answer before dispatch returns.
    Result<std::string> call(const std::string& name, json args) {
        Result<std::string> answer = fail("no answer");
        // Aggregate order: name, window label, payload, respond.
        CommandCall c{name, "editor", std::move(args), [&](Result<std::string> r) { answer = std::move(r); }};
        EXPECT_TRUE(dispatch_command(fx.ctx, std::move(c))) << name;
        return answer;
    }
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        // The payload is added only when there is one, e.g. "show:editor" or "emit:qelvory:edit
        // {...}".
        for (const auto& c : fx.shell.calls) out.push_back(c.what + ":" + c.label + (c.payload.empty() ? "" : " " + c.payload));
        return out;
    }
};

TEST(EditedImageBytes, TakesTheSecondPieceAsStrictBase64) {
    struct Case {
        const char* url;
        Result<std::vector<uint8_t>> want;
    };
    // The URL is split on commas and only the second piece is decoded. No comma gives "bad image
    // data", and an empty piece gives empty bytes. Decoder errors pass through with offsets
    // counted within the piece, and a newline, a bad length, or a last symbol whose unused bits
    // are set is refused.
    const Case cases[] = {
        {"data:image/png;base64,AAAA", std::vector<uint8_t>{0, 0, 0}},
        {"x,AAAA,BBBB", std::vector<uint8_t>{0, 0, 0}},  // further pieces are ignored
        {",Zm8=", std::vector<uint8_t>{'f', 'o'}},
        {"x,", std::vector<uint8_t>{}},
        {"AAAA", fail("bad image data")},
        {"", fail("bad image data")},
        {"x,AAA", fail("Invalid padding")},
        {"data:image/png;base64,AA!A", fail("Invalid symbol 33, offset 2.")},  // offset within the piece
        {"x,AAAA\n", fail("Invalid symbol 10, offset 4.")},
        {"x,AAAAA", fail("Invalid input length: 5")},
        {"x,AB==", fail("Invalid last symbol 66, offset 1.")},
    };
    for (const auto& c : cases) EXPECT_EQ(edited_image_bytes(c.url), c.want) << c.url;
}

TEST_F(EditorTest, SaveReplacesTheFileWithThePngAndTellsTheMainPage) {
#ifndef _WIN32  // Windows files have no mode bits to keep
    // A mode that is not the default, so keeping it is visible after the save.
    fs::permissions(capture, fs::perms(0640));
#endif
    const auto new_png = png_of(8, 6, 9);
    ASSERT_EQ(call("save_edited", {{"path", capture.string()}, {"dataUrl", data_url(new_png)}}), "null");
    EXPECT_EQ(bytes_of(capture), new_png);
#ifndef _WIN32
    EXPECT_EQ(fs::status(capture).permissions() & fs::perms::all, fs::perms(0640));
#endif
    // The one shell request is the edited event carrying the path as JSON.
    EXPECT_EQ(requests(), std::vector<std::string>{"emit:qelvory:edited " + json({{"path", capture.string()}}).dump()});
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST_F(EditorTest, SaveCreatesAMissingFileAndNeedsNoMainWindow) {
    // With no main window the save still succeeds and no event goes out.
    fx.shell.windows = {"editor"};
    const fs::path gone = tmp.path() / "new.gif";  // the extension is not examined
    const auto png = png_of(3, 3, 1);
    ASSERT_EQ(call("save_edited", {{"path", gone.string()}, {"dataUrl", data_url(png)}}), "null");
    EXPECT_EQ(bytes_of(gone), png);
    EXPECT_TRUE(fx.shell.emitted().empty());

    fx.shell.windows = {"main"};
    fx.shell.fail_emit = "event failed";
    // With a main window whose emit fails, the save still answers null.
    EXPECT_EQ(call("save_edited", {{"path", gone.string()}, {"dataUrl", data_url(png)}}), "null");
}

// A capture reached through links (a link to a link, relative and absolute): the file at the end
// gets the edit, in its own folder, and every link stays a link.
TEST_F(EditorTest, SaveThroughALinkWritesTheFileItLeadsTo) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
    const fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path target = elsewhere / "real.png";
    put_file(target, old_png);
    const fs::path hop = elsewhere / "hop.png";
    // link points by absolute path to hop, and hop points by relative path to real.png in
    // elsewhere.
    fs::create_symlink("real.png", hop);
    const fs::path link = tmp.path() / "link.png";
    fs::create_symlink(hop, link);
    const auto png = png_of(5, 4, 2);
    ASSERT_EQ(call("save_edited", {{"path", link.string()}, {"dataUrl", data_url(png)}}), "null");
    EXPECT_EQ(bytes_of(target), png);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), hop);
    EXPECT_TRUE(fs::is_symlink(hop));
    // Only real.png and hop.png remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 2);  // no temporary left
    // A dangling link makes the file it names; a loop is the system's error.
    fs::remove(target);
    ASSERT_EQ(call("save_edited", {{"path", link.string()}, {"dataUrl", data_url(png)}}), "null");
    EXPECT_EQ(bytes_of(target), png);
    const fs::path loop = tmp.path() / "loop.png";
    // A link to itself; the save fails with the system's ELOOP text.
    fs::create_symlink("loop.png", loop);
    EXPECT_EQ(call("save_edited", {{"path", loop.string()}, {"dataUrl", data_url(png)}}),
              fail("save failed: " + os_error_text(ELOOP)));
#endif
}

TEST_F(EditorTest, SizeLimitCountsDecodedBytes) {
    // Exactly EDITED_IMAGE_MAX_BYTES passes even though its base64 text is about a third longer.
    const auto at_limit = png_of_size(EDITED_IMAGE_MAX_BYTES);
    ASSERT_EQ(call("save_edited", {{"path", capture.string()}, {"dataUrl", data_url(at_limit)}}), "null");
    EXPECT_EQ(fs::file_size(capture), EDITED_IMAGE_MAX_BYTES);

    put_file(capture, old_png);
    fx.shell.calls.clear();
    // One byte over is refused, with the old file kept and no event sent.
    const auto over = png_of_size(EDITED_IMAGE_MAX_BYTES + 1);
    EXPECT_EQ(call("save_edited", {{"path", capture.string()}, {"dataUrl", data_url(over)}}),
              fail("edited image too large"));
    EXPECT_EQ(bytes_of(capture), old_png);
    EXPECT_TRUE(fx.shell.emitted().empty());
}

TEST_F(EditorTest, RefusedDataLeavesTheOldFile) {
    // Cutting 20 bytes removes IEND and part of the data before it.
    auto truncated = png_of(8, 6, 9);
    truncated.resize(truncated.size() - 20);
    // The first two fail while the URL is split and decoded. The others decode to bytes that are
    // no PNG, so only the "bad image data: " prefix is fixed and the decoder's detail follows it.
    const std::pair<std::string, std::string> cases[] = {
        {"no comma at all", "bad image data"},
        {"data:image/png;base64,AAA", "Invalid padding"},
        {"data:image/png;base64,AAAA", "bad image data: "},  // three zero bytes are no image
        {data_url(truncated), "bad image data: "},
        {"data:text/plain;base64," + base64_encode(std::vector<uint8_t>{'h', 'i', '!'}), "bad image data: "},
    };
    for (const auto& [url, error] : cases) {
        auto r = call("save_edited", {{"path", capture.string()}, {"dataUrl", url}});
        ASSERT_FALSE(r.has_value()) << url.substr(0, 40);
        EXPECT_EQ(r.error().substr(0, error.size()), error) << url.substr(0, 40);
        EXPECT_EQ(bytes_of(capture), old_png);
    }
    // No refused save made any shell request.
    EXPECT_TRUE(fx.shell.calls.empty());
}

TEST_F(EditorTest, AFailedWriteNamesTheSystemErrorAndKeepsTheOldFile) {
    const auto png = png_of(3, 3, 1);
    // The parent folder is missing, and the error text is the system's for that case.
    EXPECT_EQ(call("save_edited", {{"path", (tmp.path() / "no-dir" / "a.png").string()}, {"dataUrl", data_url(png)}}),
              fail("save failed: " + test::os_failure_text(test::OsFailure::NoSuchFolderOnTheWay)));
    EXPECT_TRUE(fx.shell.calls.empty());
}

// A write that stops part-way (a full disk, the file size limit) must not cost the old file.
TEST_F(EditorTest, AWriteThatFailsPartWayKeepsTheOldFileWhole) {
    // Larger than both the 256k tmpfs and the 64 KiB limit below, so each write must stop
    // part-way.
    const auto big = png_of(400, 400, 5, true);  // noise: about 640 KB
    ASSERT_GT(big.size(), 512u * 1024);
#ifdef _WIN32
    GTEST_SKIP() << "a full disk and a file size limit are made with POSIX calls";
#else
    // A real full disk: a small tmpfs (needs the right to mount).
    const fs::path disk = tmp.path() / "disk";
    fs::create_directories(disk);
    // Mounting needs privilege; without it the test records a failure and goes on to the size
    // limit alone.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") == 0) {
        const fs::path file = disk / "snap.png";
        put_file(file, old_png);
        EXPECT_EQ(call("save_edited", {{"path", file.string()}, {"dataUrl", data_url(big)}}),
                  fail("save failed: " + os_error_text(ENOSPC)));
        EXPECT_EQ(bytes_of(file), old_png);
        // Only the old file is on the disk, with no temporary left.
        EXPECT_EQ(std::distance(fs::directory_iterator(disk), fs::directory_iterator()), 1);
        ::umount(disk.c_str());
    } else {
        ADD_FAILURE() << "cannot mount a tmpfs here (" << os_error_text(errno) << "); only the size limit is tried";
    }

    // The file size limit stops the write after the first 64 KiB.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignored, the write
    // fails with EFBIG.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = call("save_edited", {{"path", capture.string()}, {"dataUrl", data_url(big)}});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(r, fail("save failed: " + os_error_text(EFBIG)));
    EXPECT_EQ(bytes_of(capture), old_png);
    EXPECT_TRUE(fx.shell.emitted().empty());
#endif
}

TEST_F(EditorTest, SaveArgumentsAreTextsDecodedInOrder) {
    // Arguments are decoded in order: a missing path is named first, then a null dataUrl; neither
    // changes the file.
    auto r = call("save_edited", {{"dataUrl", data_url(old_png)}});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("`path`"), std::string::npos) << r.error();
    r = call("save_edited", {{"path", capture.string()}, {"dataUrl", nullptr}});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("`dataUrl`"), std::string::npos) << r.error();
    EXPECT_EQ(bytes_of(capture), old_png);
}

TEST_F(EditorTest, OpenShowsFocusesThenSendsThePath) {
    // The path goes out exactly as received, also a folder's.
    for (const std::string& path : {capture.string(), tmp.path().string() + "/./snap_a.png", tmp.path().string()}) {
        fx.shell.calls.clear();
        ASSERT_EQ(call("open_editor", {{"path", path}}), "null") << path;
        // The order is always show, focus, then the event.
        EXPECT_EQ(requests(), (std::vector<std::string>{"show:editor", "focus:editor",
                                                        "emit:qelvory:edit " + json({{"path", path}}).dump()}));
    }
}

TEST_F(EditorTest, OpenFailures) {
    struct Case {
        std::string path;
        std::string fail_request;
        bool fail_emit;
        std::string error;
        std::vector<std::string> requests;
    };
    const std::string missing = (tmp.path() / "deleted.png").string();
    const std::string event = "emit:qelvory:edit " + json({{"path", capture.string()}}).dump();
    // A missing file or an empty path fails before any request. Otherwise each step's failure
    // becomes the answer and stops the steps after it, e.g. a failed focus leaves only show
    // recorded.
    const Case cases[] = {
        {missing, "", false, "file no longer exists", {}},
        {"", "", false, "file no longer exists", {}},
        {capture.string(), "show:editor", false, "show failed", {}},
        {capture.string(), "focus:editor", false, "focus failed", {"show:editor"}},
        {capture.string(), "", true, "emit failed", {"show:editor", "focus:editor"}},
    };
    for (const auto& c : cases) {
        fx.shell.calls.clear();
        fx.shell.fail_request.clear();
        // Maps a request such as "focus:editor" to the error "focus failed".
        if (!c.fail_request.empty()) fx.shell.fail_request[c.fail_request] = c.fail_request.substr(0, c.fail_request.find(':')) + " failed";
        fx.shell.fail_emit = c.fail_emit ? std::optional<std::string>("emit failed") : std::nullopt;
        EXPECT_EQ(call("open_editor", {{"path", c.path}}), fail(c.error)) << c.path << " " << c.fail_request;
        EXPECT_EQ(requests(), c.requests) << c.error;
    }
}

// A window closed through its frame is gone; the next opening creates it again.
TEST_F(EditorTest, OpenCreatesAClosedEditorAgain) {
    // The editor is not among the windows, so it is created before it is shown.
    fx.shell.windows = {"main", "overlay"};
    ASSERT_EQ(call("open_editor", {{"path", capture.string()}}), "null");
    EXPECT_EQ(requests(), (std::vector<std::string>{"create:editor", "show:editor", "focus:editor",
                                                    "emit:qelvory:edit " + json({{"path", capture.string()}}).dump()}));

    fx.shell.windows = {"main"};
    fx.shell.calls.clear();
    // A failed create is the answer, and nothing is recorded.
    fx.shell.fail_request["create:editor"] = "window not configured: editor";
    EXPECT_EQ(call("open_editor", {{"path", capture.string()}}), fail("window not configured: editor"));
    EXPECT_TRUE(fx.shell.calls.empty());
}

TEST_F(EditorTest, CloseAlwaysSucceeds) {
    // Hides the editor and answers null.
    EXPECT_EQ(call("close_editor", json::object()), "null");
    EXPECT_EQ(requests(), std::vector<std::string>{"hide:editor"});

    fx.shell.calls.clear();
    fx.shell.fail_request["hide:editor"] = "hide failed";
    // A failing hide and a null payload still answer null.
    EXPECT_EQ(call("close_editor", nullptr), "null");

    // With no editor window there is nothing to hide, so no request is made.
    fx.shell.windows = {"main"};
    EXPECT_EQ(call("close_editor", json::object()), "null");
    EXPECT_TRUE(fx.shell.calls.empty());
}

}  // namespace
}  // namespace qelvory

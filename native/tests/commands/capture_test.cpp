/*
 * Tests the capture commands against the fixture's fake monitors, clipboard, shell, notifier,
 * clock and history store. The tests cover monitor choice by the selection's centre, cropping and
 * its 32-bit wrap, size limits, and the order of hide, pause, save, clipboard, history row and
 * event. They also cover how each failure is reported and what it leaves behind. expect_pattern
 * decodes the saved PNG, compares nine sample pixels with the screen pattern at the selection's
 * virtual position, and checks that the clipboard got the same pixels. The start_selection tests
 * read the frozen picture sent to the overlay page and the one handed to the shell.
 */
#include "commands/capture.h"

#include "core/path_text.h"

#include <gtest/gtest.h>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "commands/history.h"
#include "media/base64.h"
#include "media/png.h"
#include "test_support.h"

namespace qelvory {
namespace {

using test::read_file;

class CaptureTest : public test::AppFixture {
protected:
    // No save_dir, so the default save folder is used.
    SelectionRect rect(int32_t x, int32_t y, uint32_t w, uint32_t h) { return {x, y, w, h, std::nullopt}; }

    // Checks the saved file against the fake screen's pattern at virtual position (vx, vy).
    void expect_pattern(const SnapRecord& r, int32_t vx, int32_t vy) {
        auto bytes = read_file(r.path);
        auto img = decode_png(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(img) << img.error();
        ASSERT_EQ(img->width, r.width);
        ASSERT_EQ(img->height, r.height);
        // Three rows by three columns: the edges and the middle. For a 300×200 image the samples
        // are x 0, 150, 299 and y 0, 100, 199.
        for (uint32_t y : {0u, r.height / 2, r.height - 1})
            for (uint32_t x : {0u, r.width / 2, r.width - 1}) {
                uint8_t want[4];
                fake::FakeMonitor::pattern_pixel(vx + static_cast<int32_t>(x), vy + static_cast<int32_t>(y), want);
                // Pixels are 4 bytes each, in rows of img->width.
                const uint8_t* got = &img->pixels[(static_cast<size_t>(y) * img->width + x) * 4];
                ASSERT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(want, want + 4))
                    << "pixel " << x << "," << y;
            }
        // Exactly one clipboard image per capture, so callers clear the list before each one.
        ASSERT_EQ(fx.clipboard.images.size(), 1u);
        EXPECT_EQ(fx.clipboard.images[0].pixels, img->pixels);
    }
};

TEST_F(CaptureTest, PicksTheMonitorUnderTheCentreAndCropsFromIt) {
    two_monitors();
    struct Case {
        SelectionRect r;
        int32_t vx, vy;  // where the saved image starts in virtual-screen pixels
        uint32_t w, h;
        int monitor;
    } cases[] = {
        {rect(2000, 100, 300, 200), 2000, 100, 300, 200, 1},
        {rect(1800, 100, 300, 200), 1920, 100, 300, 200, 1},  // centre on B; origin moved onto B, size kept
        {rect(1700, 100, 200, 200), 1700, 100, 200, 200, 0},
        {rect(100, 2000, 100, 100), 0, 0, 0, 0, 0},            // centre on no monitor: first one, then outside
    };
    for (const auto& c : cases) {
        fx.clipboard.images.clear();
        // The centre decides the monitor. 2000 + 300/2 = 2150 and 1800 + 150 = 1950 lie on B. 1700
        // + 100 = 1800 lies on A. A centre y of 2050 lies on no monitor, so the first one is
        // picked and the selection falls outside it.
        auto picked = pick_monitor(fx.ctx, c.r.x, c.r.y, c.r.w, c.r.h);
        ASSERT_TRUE(picked);
        EXPECT_EQ(picked->get(), fx.screen.list[c.monitor].get());
        auto r = finish_selection(fx.ctx, c.r);
        if (c.w == 0) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), TEXT_OUTSIDE_MONITOR);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->width, c.w);
        EXPECT_EQ(r->height, c.h);
        expect_pattern(*r, c.vx, c.vy);
    }
}

TEST_F(CaptureTest, PickMonitorWrapsIn32Bits) {
    two_monitors();
    // 2147483647 + 100/2 wraps to a negative centre: on no monitor, so the first one.
    auto m = pick_monitor(fx.ctx, 2147483647, 0, 100, 100);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->get(), fx.screen.list[0].get());
    // w taken as signed: 4294967294 / 2 is -1, so the centre of (1921, 10, 4294967294, 2) is x 1920: monitor B.
    m = pick_monitor(fx.ctx, 1921, 10, 4294967294u, 2);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->get(), fx.screen.list[1].get());
    // A failed read counts as 0: A's width fails so A holds nothing; B's x fails so B starts at 0.
    fx.screen.list[0]->fail_read = "width";
    fx.screen.list[1]->fail_read = "x";
    m = pick_monitor(fx.ctx, 100, 100, 10, 10);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->get(), fx.screen.list[1].get());
}

TEST_F(CaptureTest, SizeLimits) {
    one_monitor();
    // 1919 + 100: centre off the monitor, first monitor taken, rw = 1: rejected.
    auto r = finish_selection(fx.ctx, rect(1919, 0, 100, 100));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), TEXT_OUTSIDE_MONITOR);

    // 2×2 is accepted and saved at that size.
    auto two = finish_selection(fx.ctx, rect(10, 10, 2, 2));
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ(two->width, 2u);
    EXPECT_EQ(two->height, 2u);

    const int captures = fx.screen.list[0]->captures;
    testing::internal::CaptureStderr();
    // Each side must be at least 2, so 500×1 fails on its height alone. None of these selections
    // captures, logs anything, or skips the final hide.
    for (auto small : {rect(10, 10, 1, 1), rect(10, 10, 0, 0), rect(10, 10, 500, 1)}) {
        auto s = finish_selection(fx.ctx, small);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), TEXT_TOO_SMALL);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fx.screen.list[0]->captures, captures) << "no capture for a too-small selection";
    EXPECT_EQ(fx.shell.calls.back().what, "hide");
}

TEST_F(CaptureTest, SuccessOrderLogAndRecord) {
    one_monitor();
    testing::internal::CaptureStderr();
    auto r = finish_selection(fx.ctx, rect(200, 150, 400, 300));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    const auto month = tmp.path() / "Pictures" / "Qelvory" / "2024-05";
    // The file name comes from the fixture clock: the month folder, then the stamp to the
    // millisecond.
    EXPECT_EQ(r->path, (month / "snap_2024-05-04_11-07-03-245.png").string());
    // Two log lines: the selection, then the saved path.
    EXPECT_EQ(err, "[qelvory] selection x=200 y=150 w=400 h=300\n[qelvory] saved " + r->path + "\n");
    EXPECT_TRUE(r->clipboard);
    EXPECT_FALSE(r->remote_url);
    // Exactly one pause, of the overlay hide delay.
    EXPECT_EQ(fx.clock.sleeps, std::vector<uint32_t>{OVERLAY_HIDE_DELAY_MS});
    // The overlay is hidden before the pause; the new snap goes to main after the row is in.
    ASSERT_GE(fx.shell.calls.size(), 2u);
    EXPECT_EQ(fx.shell.calls[0].what, "hide");
    EXPECT_EQ(fx.shell.calls[0].label, "overlay");
    auto events = fx.shell.emitted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, "qelvory:new-snap");
    // The event carries the record's own JSON.
    EXPECT_EQ(events[0].payload, snap_record_to_json(*r));
    auto rows = get_history(fx.ctx, 3);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].path, r->path);
    EXPECT_EQ((*rows)[0].width, 400u);
}

TEST_F(CaptureTest, WorkDoneAheadDuringThePauseSavesTheScreenAsItIsAfterIt) {
    // Half-way through a real pause the selection is captured and deflated ahead; the file is
    // still the capture taken after the pause, whether the screen moved meanwhile or the early
    // capture failed.
    struct SleepingClock : fake::FakeClock {
        // The clock really sleeps, so the work started during the pause has time to run before the
        // pause ends.
        void sleep_ms(uint32_t ms) override {
            FakeClock::sleep_ms(ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    } clock;
    clock.current = fx.clock.current;
    // The same fixture parts as fx.ctx, with the sleeping clock instead of the fixture clock.
    AppContext ctx{fx.shell,     fx.screen, fx.clipboard, fx.notifier, fx.folders, fx.opener, fx.hotkey,
                   fx.autostart, fx.store,  clock,        fx.tray,     &config,    &fx.launcher, {}};
    one_monitor();
    fake::FakeMonitor& screen = *fx.screen.list[0];
    struct Case {
        const char* name;
        bool moving;
        std::vector<int> failing;
    } cases[] = {{"still screen", false, {}}, {"moving screen", true, {}}, {"early capture fails", false, {0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx.clipboard.images.clear();
        screen.captures = 0;
        screen.animate = c.moving;
        screen.fail_capture_at = c.failing;
        testing::internal::CaptureStderr();
        auto r = finish_selection(ctx, rect(30, 20, 1800, 1000));
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r) << r.error();
        // Every case captures twice, once early and once after the pause, even when
        // fail_capture_at {0} makes the early capture fail.
        EXPECT_EQ(screen.captures, 2);
        expect_pattern(*r, c.moving ? 31 : 30, 20);  // a moving screen is one pixel further on the second time
        clock.current.instant += std::chrono::seconds(1);  // a new file name
    }
}

TEST_F(CaptureTest, TheClipboardIsOfferedTheSavedFileItself) {
    one_monitor();
    auto r = finish_selection(fx.ctx, rect(200, 150, 400, 300));
    ASSERT_TRUE(r) << r.error();
    const std::string file = read_file(r->path);
    ASSERT_EQ(fx.clipboard.pngs.size(), 1u);
    // The clipboard's PNG bytes equal the file's bytes exactly.
    EXPECT_EQ(std::string(fx.clipboard.pngs[0].begin(), fx.clipboard.pngs[0].end()), file);
    expect_pattern(*r, 200, 150);
}

TEST_F(CaptureTest, FailuresStopBeforeClipboardHistoryAndEvent) {
    one_monitor();
    // A file where the month folder should go: the save folder resolves but the month folder fails.
    std::filesystem::create_directories(tmp.path() / "Pictures" / "Qelvory");
    { std::ofstream(tmp.path() / "Pictures" / "Qelvory" / "2024-05") << "x"; }
    auto r = finish_selection(fx.ctx, rect(0, 0, 50, 50));
    ASSERT_FALSE(r);
    // The month folder's failure carries the OS error text.
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();

    // A given folder that cannot be created: no fallback to the default.
    { std::ofstream(tmp.path() / "blocker") << "x"; }
    SelectionRect bad = rect(0, 0, 50, 50);
    // A save_dir under a file fails as not writable, and the default folder is not used.
    bad.save_dir = (tmp.path() / "blocker" / "sub").string();
    r = finish_selection(fx.ctx, bad);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("save folder not writable: ")) << r.error();

    // A capture failure's text is returned unchanged.
    fx.screen.list[0]->fail_capture = "capture broke";
    r = finish_selection(fx.ctx, rect(0, 0, 50, 50));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "capture broke");

    // With no monitors the error is TEXT_NO_MONITORS.
    fx.screen.list.clear();
    r = finish_selection(fx.ctx, rect(0, 0, 50, 50));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), TEXT_NO_MONITORS);

    // None of the four failures reached the clipboard, the event or the history.
    EXPECT_TRUE(fx.clipboard.images.empty());
    EXPECT_TRUE(fx.shell.emitted().empty());
    auto rows = get_history(fx.ctx, 10);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
}

TEST_F(CaptureTest, PngWriteFailureTouchesNothingElse) {
    one_monitor();
    // A folder where the file must go (its stamp: local time after the 200 ms pause): no rights
    // bypass that.
    const auto month = tmp.path() / "Pictures" / "Qelvory" / "2024-05";
    std::filesystem::create_directories(month / "snap_2024-05-04_11-07-03-245.png");
    auto r = finish_selection(fx.ctx, rect(0, 0, 50, 50));
    ASSERT_FALSE(r);
    // The error names the failing path inside "save failed (".
    EXPECT_TRUE(r.error().starts_with("save failed (" + (month / "snap_").string())) << r.error();
    EXPECT_TRUE(fx.clipboard.images.empty());
    EXPECT_TRUE(fx.shell.emitted().empty());
}

// The overlay is gone when a save fails, so its answer alone would go unseen.
TEST_F(CaptureTest, FailedSaveIsNotifiedLoggedAndLeavesNoFile) {
    one_monitor();
    const auto blocker = tmp.path() / "blocker";
    { std::ofstream(blocker) << "a file, not a folder"; }
    const auto month = tmp.path() / "Pictures" / "Qelvory" / "2024-05";
    struct Case {
        std::optional<std::string> save_dir;
        bool block_file;  // a folder stands where the file must go
        std::string error_start;
    } cases[] = {
        {(blocker / "shots").string(), false, "save folder not writable: "},
        {std::nullopt, true, "save failed (" + (month / "snap_2024-05-04_11-07-03-245.png").string() + "): "},
    };
    const auto start = fx.clock.current.instant;
    for (const auto& c : cases) {
        fx.notifier.shown.clear();
        // The clock is reset for each case, so the second case's file name is the one blocked by
        // the folder.
        fx.clock.current.instant = start;
        if (c.block_file) std::filesystem::create_directories(month / "snap_2024-05-04_11-07-03-245.png");
        SelectionRect sel = rect(0, 0, 30, 30);
        sel.save_dir = c.save_dir;
        testing::internal::CaptureStderr();
        auto r = finish_selection(fx.ctx, sel);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
        ASSERT_EQ(fx.notifier.shown.size(), 1u);
        EXPECT_EQ(fx.notifier.shown[0].first, "Qelvory");
        // The same error reaches the notification ("Capture not saved: ") and the log ("capture
        // not saved: ").
        EXPECT_EQ(fx.notifier.shown[0].second, "Capture not saved: " + r.error());
        EXPECT_NE(err.find("[qelvory] capture not saved: " + r.error() + "\n"), std::string::npos) << err;
        EXPECT_TRUE(fx.clipboard.images.empty());
        EXPECT_TRUE(fx.shell.emitted().empty());
    }
    // Nothing but the blocking folder in the month folder: no partial or temporary file.
    std::vector<std::string> left;
    // Only the blocking folder is left, so neither failing case left a partial or temporary file.
    for (const auto& e : std::filesystem::directory_iterator(month)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"snap_2024-05-04_11-07-03-245.png"});
    EXPECT_TRUE(std::filesystem::is_directory(month / left[0]));
}

TEST_F(CaptureTest, ClipboardFailureStillSaves) {
    one_monitor();
    // A clipboard failure is logged and marked false in the record; the file and the event still
    // happen.
    fx.clipboard.fail_with = "clipboard is held by another program";
    testing::internal::CaptureStderr();
    auto r = finish_selection(fx.ctx, rect(0, 0, 50, 40));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->clipboard);
    EXPECT_TRUE(std::filesystem::exists(r->path));
    EXPECT_NE(err.find("[qelvory] clipboard copy failed: clipboard is held by another program\n"), std::string::npos);
    EXPECT_EQ(fx.shell.emitted().size(), 1u);
}

TEST_F(CaptureTest, MissingMainWindowOrBrokenHistoryStillReturnsTheRecord) {
    one_monitor();
    // Without a main window the record is still returned, and no event is sent.
    fx.shell.windows = {"overlay"};
    auto r = finish_selection(fx.ctx, rect(0, 0, 20, 20));
    ASSERT_TRUE(r);
    EXPECT_TRUE(fx.shell.emitted().empty());

    fx.shell.windows = {"main", "overlay"};
    std::filesystem::create_directories(tmp.path() / "data" / "Qelvory");
    { std::ofstream(tmp.path() / "data" / "Qelvory" / "history.db") << "this is not a database, just text"; }
    fx.clock.current.instant += std::chrono::milliseconds(1);  // a new file name
    testing::internal::CaptureStderr();
    r = finish_selection(fx.ctx, rect(0, 0, 20, 20));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
    EXPECT_EQ(fx.shell.emitted().size(), 1u);
    // The file stays; the missing row is told.
    EXPECT_TRUE(std::filesystem::exists(r->path));
    EXPECT_NE(err.find("[qelvory] history row not written for " + r->path +
                       ": the history database is damaged (file is not a database)"),
              std::string::npos)
        << err;
    // Told where the user looks: the notification, and the page through the event.
    const std::string reason = "the history database is damaged (file is not a database) and is left as it is: " +
                               path_to_text(std::filesystem::absolute(tmp.path() / "data" / "Qelvory" / "history.db"));
    ASSERT_EQ(fx.notifier.shown.size(), 1u);
    EXPECT_EQ(fx.notifier.shown[0].first, "Qelvory");
    // The notification gives the size with "×", the path and the reason; the event payload carries
    // the same reason under history_error.
    EXPECT_EQ(fx.notifier.shown[0].second, "Saved 20\u00d720 to " + r->path + " \u2014 not added to the history: " + reason);
    const auto payload = nlohmann::json::parse(fx.shell.emitted()[0].payload);
    EXPECT_EQ(payload["history_error"], reason);
    EXPECT_EQ(payload["path"], r->path);
}

TEST_F(CaptureTest, StartSelectionSendsTheFrozenFirstMonitor) {
    two_monitors();
    // The first three shell calls are show, focus, then the frozen event with the first monitor's
    // size and its PNG as a data URL.
    ASSERT_TRUE(start_selection(fx.ctx));
    ASSERT_GE(fx.shell.calls.size(), 3u);
    EXPECT_EQ(fx.shell.calls[0].what, "show");
    EXPECT_EQ(fx.shell.calls[1].what, "focus");
    const auto& ev = fx.shell.calls[2];
    EXPECT_EQ(ev.label, "qelvory:frozen");
    auto j = nlohmann::json::parse(ev.payload);
    EXPECT_EQ(j["width"], 1920);
    EXPECT_EQ(j["height"], 1080);
    const std::string url = j["data_url"];
    ASSERT_TRUE(url.starts_with("data:image/png;base64,"));
    // 22 is the length of "data:image/png;base64,".
    auto png = base64_decode(std::string_view(url).substr(22));
    ASSERT_TRUE(png);
    auto img = decode_png(*png);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 1920u);
    uint8_t want[4];
    fake::FakeMonitor::pattern_pixel(5, 7, want);
    // The first byte of pixel (5, 7) is at (7 × 1920 + 5) × 4.
    EXPECT_EQ(img->pixels[(7 * 1920 + 5) * 4], want[0]);

    ASSERT_TRUE(start_gif_selection(fx.ctx));
    EXPECT_EQ(fx.shell.emitted().back().label, "qelvory:gif-start");
}

// The shell gets the same picture the page is sent, and where on the screen it was taken, to paint
// while the page decodes its copy; a position it cannot read leaves only the pixels.
TEST_F(CaptureTest, StartSelectionHandsTheShellTheFrozenPictureAndItsOrigin) {
    // The first listed monitor is the 640×480 one at (1920, 0), so the picture, its origin and the
    // page's copy all come from it.
    fx.screen.list.push_back(std::make_shared<fake::FakeMonitor>(1920, 0, 640, 480));
    fx.screen.list.push_back(std::make_shared<fake::FakeMonitor>(0, 0, 1920, 1080));
    ASSERT_TRUE(start_selection(fx.ctx));
    ASSERT_EQ(fx.shell.covers.size(), 1u);
    const auto& [label, picture] = fx.shell.covers[0];
    EXPECT_EQ(label, "overlay");
    ASSERT_TRUE(picture.pixels);
    ASSERT_EQ(picture.origin, (std::pair<int32_t, int32_t>{1920, 0}));
    const std::string url = nlohmann::json::parse(fx.shell.emitted().back().payload)["data_url"];
    auto sent = decode_png(*base64_decode(std::string_view(url).substr(22)));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->width, picture.pixels->width);
    EXPECT_EQ(sent->height, 480u);
    EXPECT_EQ(sent->pixels, picture.pixels->pixels);

    auto& first = static_cast<fake::FakeMonitor&>(*fx.screen.list[0]);
    // When its y cannot be read, the shell still gets the pixels but no origin.
    first.fail_read = "y";
    ASSERT_TRUE(start_gif_selection(fx.ctx));
    ASSERT_EQ(fx.shell.covers.size(), 2u);
    EXPECT_TRUE(fx.shell.covers[1].second.pixels);
    EXPECT_FALSE(fx.shell.covers[1].second.origin);
    EXPECT_EQ(fx.shell.emitted().back().label, "qelvory:gif-start");

    // A refused capture falls back to the live selection: no picture for the shell, and a
    // "qelvory:start" event.
    first.fail_capture = "capture refused";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(start_selection(fx.ctx));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fx.shell.covers.size(), 2u) << "no picture on the live fallback";
    EXPECT_EQ(fx.shell.emitted().back().label, "qelvory:start");
}

TEST_F(CaptureTest, StartSelectionFallsBackToLiveAndReportsRequestFailures) {
    testing::internal::CaptureStderr();
    // With no monitors both starts still succeed through the live fallback, logging one line each.
    // The still start sends "null", and the gif start sends "qelvory:gif-live".
    ASSERT_TRUE(start_selection(fx.ctx));  // no monitors
    ASSERT_TRUE(start_gif_selection(fx.ctx));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[qelvory] frozen capture failed, live fallback: no monitors found\n"
              "[qelvory] frozen capture failed, live fallback: no monitors found\n");
    auto events = fx.shell.emitted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].label, "qelvory:start");
    EXPECT_EQ(events[0].payload, "null");
    EXPECT_EQ(events[1].label, "qelvory:gif-live");

    // A refused focus fails start_selection with that text, and no event is sent.
    fx.shell.fail_request["focus:overlay"] = "focus refused";
    testing::internal::CaptureStderr();
    auto s = start_selection(fx.ctx);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "focus refused");
    EXPECT_EQ(fx.shell.emitted().size(), 2u) << "no event after a failed request";
}

}  // namespace
}  // namespace qelvory

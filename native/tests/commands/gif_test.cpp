/*
 * Exercises finish_gif, which records a GIF of a selected screen region, against the AppFixture's
 * fake screen, clock, clipboard, shell and notifier. Each test sets up one monitor, runs
 * finish_gif on a SelectionRect, and checks four things: the returned result, the log captured
 * from stderr, the written file read back through giflib, and the effects on the fakes. Those
 * effects are capture and sleep counts, clipboard images, history rows and emitted events. The
 * failure paths covered are a selection that is too small or off the monitor, dropped or failed
 * frames, a clipboard error, an unwritable save folder, and passing failures on to the main page.
 */
#include "commands/gif.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <fstream>

#include "commands/capture.h"
#include "commands/history.h"
#include "test_support.h"

namespace qelvory {
namespace {

class GifTest : public test::AppFixture {
protected:
    // Builds a selection from a position and a size, leaving the trailing optional member empty.
    SelectionRect rect(int32_t x, int32_t y, uint32_t w, uint32_t h) { return {x, y, w, h, std::nullopt}; }
};

// Holds only what the tests compare: the number of frames and the logical screen size.
struct GifFile {
    int frames = 0, width = 0, height = 0;
};

// Opens and decodes the file with giflib. If opening fails, the EXPECT records the failure and a
// zero-filled GifFile comes back, so the later frame and size checks fail instead of crashing.
GifFile read_gif(const std::string& path) {
    int err = 0;
    GifFileType* g = DGifOpenFileName(path.c_str(), &err);
    EXPECT_NE(g, nullptr);
    if (!g) return {};
    // DGifSlurp reads every image, so ImageCount afterwards holds the real frame count.
    EXPECT_EQ(DGifSlurp(g), GIF_OK);
    GifFile out{g->ImageCount, g->SWidth, g->SHeight};
    DGifCloseFile(g, &err);
    return out;
}

// A 1000x700 selection is expected to come out at 480x336, and 700 * 480 / 1000 = 336, so the
// aspect ratio is kept.
TEST_F(GifTest, RecordsThirtyFramesOfTheRegion) {
    one_monitor();
    fx.screen.list[0]->animate = true;
    // Log lines go to stderr; capturing them lets the test check the announced region and frame
    // count.
    testing::internal::CaptureStderr();
    auto r = finish_gif(fx.ctx, rect(100, 50, 1000, 700));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->width, 480u);
    EXPECT_EQ(r->height, 336u);
    EXPECT_TRUE(r->path.ends_with("snap_2024-05-04_11-07-06-245.gif")) << r->path;
    EXPECT_TRUE(err.starts_with("[qelvory] gif x=100 y=50 w=1000 h=700\n[qelvory] gif 30 frames, ")) << err;
    // A successful recording writes no "saved" line; the not-saved wording appears only on the
    // failure path.
    EXPECT_EQ(err.find("saved"), std::string::npos);
    auto gif = read_gif(r->path);
    EXPECT_EQ(gif.frames, 30);
    EXPECT_EQ(gif.width, 480);
    EXPECT_EQ(gif.height, 336);
    // The warm-up capture plus thirty frames; 200 ms, then 100 ms after each frame.
    EXPECT_EQ(fx.screen.list[0]->captures, 31);
    // The last sleep, at index 30, follows the thirtieth frame, so the frame interval is slept
    // after the final capture too.
    ASSERT_EQ(fx.clock.sleeps.size(), 31u);
    EXPECT_EQ(fx.clock.sleeps[0], OVERLAY_HIDE_DELAY_MS);
    EXPECT_EQ(fx.clock.sleeps[30], GIF_FRAME_INTERVAL_MS);
    // Exactly one image is copied, at the scaled width of 480 rather than the selection's 1000.
    ASSERT_EQ(fx.clipboard.images.size(), 1u);
    EXPECT_EQ(fx.clipboard.images[0].width, 480u);
    // A limit of 5 is enough to show that the recording added exactly one history row.
    auto rows = get_history(fx.ctx, 5);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].width, 480u);
    // A successful recording emits a single event.
    EXPECT_EQ(fx.shell.emitted().size(), 1u);
}

// A selection under 10 px on either side is refused before any capture, the overlay is hidden and
// the error is emitted. 10x10 is accepted.
TEST_F(GifTest, SmallSelectionsAndRegionClamps) {
    one_monitor(200, 100);
    for (auto small : {rect(0, 0, 9, 50), rect(0, 0, 50, 9)}) {
        auto r = finish_gif(fx.ctx, small);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), TEXT_TOO_SMALL);
        ASSERT_GE(fx.shell.calls.size(), 2u);
        // end()[-2] is the second-to-last call, so "hide" must come directly before "emit".
        EXPECT_EQ(fx.shell.calls.end()[-2].what, "hide");
        EXPECT_EQ(fx.shell.calls.back().what, "emit");  // told to the main page
    }
    // Neither refused selection took a capture.
    EXPECT_EQ(fx.screen.list[0]->captures, 0);

    testing::internal::CaptureStderr();
    auto ten = finish_gif(fx.ctx, rect(5, 5, 10, 10));
    ASSERT_TRUE(ten) << ten.error();
    EXPECT_EQ(ten->width, 10u);
    EXPECT_EQ(ten->height, 10u);
    // Past the right edge only the part on the monitor is kept, and a sliver is stretched to 10.
    auto edge = finish_gif(fx.ctx, rect(195, 0, 60, 40));
    ASSERT_TRUE(edge) << edge.error();
    // The monitor is 200 wide, so only x 195..199, which is 5 px, lies on it, and the expected
    // width of 10 is twice that.
    EXPECT_EQ(edge->width, 10u);
    EXPECT_EQ(edge->height, 40u);
    // Wholly outside the first monitor (centre on no monitor): rejected like a still capture.
    auto outside = finish_gif(fx.ctx, rect(300, 0, 50, 50));
    // Stderr is read here only to end the capture; the log is not checked.
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), TEXT_OUTSIDE_MONITOR);
}

// Failed frames are skipped and logged while the GIF keeps the rest; when every frame fails, the
// command fails and leaves no file behind.
TEST_F(GifTest, DroppedFramesAreLoggedAndAllDroppedFails) {
    one_monitor(64, 64);
    auto& m = *fx.screen.list[0];
    m.fail_capture_at = {1, 2, 30};  // index 0 is the warm-up
    testing::internal::CaptureStderr();
    auto r = finish_gif(fx.ctx, rect(0, 0, 32, 32));
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    // Frames count from 0 and captures count from the warm-up, so frame n is capture n+1.
    EXPECT_NE(err.find("[qelvory] gif frame 0 dropped: capture 1 failed\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[qelvory] gif frame 1 dropped: capture 2 failed\n"), std::string::npos);
    EXPECT_NE(err.find("[qelvory] gif frame 29 dropped: capture 30 failed\n"), std::string::npos);
    // Thirty frames minus the three failures leaves 27.
    EXPECT_NE(err.find("[qelvory] gif 27 frames, "), std::string::npos);
    EXPECT_EQ(read_gif(r->path).frames, 27);

    // Resetting the counter restarts the fake's capture numbering, so the failure indices line up
    // with this next recording.
    m.captures = 0;
    m.fail_capture_at.clear();
    // Captures 1 to 30 fail, which is every frame, while the warm-up at 0 still succeeds.
    for (int i = 1; i <= 30; ++i) m.fail_capture_at.push_back(i);
    // Counting every file under the temp folder before and after shows that the failed recording
    // wrote nothing, not even a partial GIF.
    const auto files_before = std::distance(std::filesystem::recursive_directory_iterator(tmp.path()),
                                            std::filesystem::recursive_directory_iterator());
    testing::internal::CaptureStderr();
    auto all = finish_gif(fx.ctx, rect(0, 0, 32, 32));
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), TEXT_RECORDING_FAILED);
    EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(tmp.path()),
                            std::filesystem::recursive_directory_iterator()),
              files_before);

    m.captures = 0;
    m.fail_capture_at.clear();
    // The text of the failing capture comes back unchanged as the command's error.
    m.fail_capture = "warm-up broke";
    auto warm = finish_gif(fx.ctx, rect(0, 0, 32, 32));
    ASSERT_FALSE(warm);
    EXPECT_EQ(warm.error(), "warm-up broke");
}

// A failed copy is logged and reported as clipboard false, yet the command succeeds and the GIF
// stays on disk.
TEST_F(GifTest, ClipboardFailureKeepsTheFile) {
    one_monitor(64, 64);
    fx.clipboard.fail_with = "no clipboard";
    testing::internal::CaptureStderr();
    auto r = finish_gif(fx.ctx, rect(0, 0, 20, 20));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->clipboard);
    EXPECT_TRUE(std::filesystem::exists(r->path));
    EXPECT_NE(err.find("[qelvory] clipboard copy failed: no clipboard\n"), std::string::npos);
}

TEST_F(GifTest, FailedSaveIsNotifiedAndLogged) {
    one_monitor(64, 64);
    // A regular file standing where a folder must be created makes the save folder impossible to
    // create.
    const auto blocker = tmp.path() / "blocker";
    { std::ofstream(blocker) << "a file, not a folder"; }
    SelectionRect sel = rect(0, 0, 20, 20);
    sel.save_dir = (blocker / "gifs").string();
    testing::internal::CaptureStderr();
    auto r = finish_gif(fx.ctx, sel);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    // The OS message is wrapped as "save folder not writable"; the same text then appears in the
    // notification and in the log.
    EXPECT_EQ(r.error(), "save folder not writable: Not a directory (os error 20)");
    ASSERT_EQ(fx.notifier.shown.size(), 1u);
    EXPECT_EQ(fx.notifier.shown[0].first, "Qelvory");
    EXPECT_EQ(fx.notifier.shown[0].second, "Capture not saved: " + r.error());
    EXPECT_NE(err.find("[qelvory] capture not saved: " + r.error() + "\n"), std::string::npos) << err;
    // Nothing reaches the clipboard when the file could not be saved.
    EXPECT_TRUE(fx.clipboard.images.empty());
}

// The main page said "recording" when its button was pressed; every failure after that reaches
// it, since the overlay that shows the failure is hidden by then.
TEST_F(GifTest, AFailedRecordingIsToldToTheMainPage) {
    one_monitor(64, 64);
    // Gathers the payloads of gif-failed events; the payloads are JSON strings, hence the quotes
    // in the expected values.
    const auto failures = [this] {
        std::vector<std::string> out;
        for (const auto& e : fx.shell.emitted())
            if (e.label == "qelvory:gif-failed") out.push_back(e.payload);
        return out;
    };
    // A successful recording sends no failure event.
    ASSERT_TRUE(finish_gif(fx.ctx, rect(0, 0, 20, 20)));
    EXPECT_TRUE(failures().empty());
    fx.screen.list[0]->fail_capture = "warm-up broke";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(finish_gif(fx.ctx, rect(0, 0, 20, 20)));
    // A 1x1 selection fails the size check, and its message follows the capture failure in order.
    EXPECT_FALSE(finish_gif(fx.ctx, rect(0, 0, 1, 1)));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(failures(), (std::vector<std::string>{"\"warm-up broke\"", "\"selection too small \u2014 drag a bigger area\""}));
    // Without the main window nothing is sent, and the command's answer is the same.
    fx.shell.windows = {"overlay"};
    EXPECT_EQ(finish_gif(fx.ctx, rect(0, 0, 20, 20)).error(), "warm-up broke");
    // Still two: the third failure was not sent.
    EXPECT_EQ(failures().size(), 2u);
}

}  // namespace
}  // namespace qelvory

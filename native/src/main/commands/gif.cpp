/*
 * Records a screen region as a GIF. It checks the size, hides the overlay, picks the monitor and
 * takes a warm-up shot to learn the image size. It then grabs GIF_FRAME_COUNT shots at fixed
 * intervals, crops and resizes each one, encodes them, and saves the file like a still capture.
 * finish_gif also tells the main page of any failure.
 */
#include "commands/gif.h"

#include <fmt/format.h>

#include "commands/capture.h"
#include "commands/history.h"
#include "commands/page_names.h"
#include "commands/save_folders.h"
#include "commands/windows.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/file_write.h"
#include "media/gif_encoder.h"
#include "media/gif_size.h"
#include "media/resize.h"

namespace qelvory {
// frames.front() needs a non-empty vector; record_gif calls this only after its empty check.
Status copy_first_frame_to_clipboard(AppContext& app, const std::vector<RgbaImage>& frames) {
    return app.clipboard.set_image(frames.front());
}

namespace {

Result<SnapRecord> record_gif(AppContext& app, const SelectionRect& rect) {
    // A side that is too small cancels the selection before the overlay is hidden or any screen is
    // read.
    if (rect.w < GIF_MIN_SIDE || rect.h < GIF_MIN_SIDE) {
        cancel_selection(app);
        return fail(TEXT_TOO_SMALL);
    }
    log_line(fmt::format("gif x={} y={} w={} h={}", rect.x, rect.y, rect.w, rect.h));
    auto monitor = hide_overlay_and_pick_monitor(app, rect);
    if (!monitor) return fail(monitor.error());
    Monitor& screen = *monitor->monitor;
    // This first shot only supplies the image's width and height; its pixels never become a frame.
    auto warm = screen.capture();
    if (!warm) return fail(warm.error());
    const uint32_t W = warm->width, H = warm->height;

    const auto [rx, ry] = region_origin(rect, *monitor);
    // A region that starts at or beyond the image's edge would record only empty frames.
    if (rx >= W || ry >= H) return fail(TEXT_OUTSIDE_MONITOR);
    // The size is clamped to what lies inside the image but never goes below GIF_MIN_SIDE: with
    // W=1920, rx=1900 and rect.w=300, min(20,300) gives 20, which is then raised to GIF_MIN_SIDE
    // if that is larger.
    const uint32_t rw = std::max(std::min(W - rx, rect.w), GIF_MIN_SIDE);
    const uint32_t rh = std::max(std::min(H - ry, rect.h), GIF_MIN_SIDE);
    const auto [out_w, out_h] = gif_output_size(rw, rh);

    std::vector<RgbaImage> frames;
    frames.reserve(GIF_FRAME_COUNT);
    for (int i = 0; i < GIF_FRAME_COUNT; ++i) {
        auto shot = screen.capture();
        if (!shot) {
            log_line(fmt::format("gif frame {} dropped: {}", i, shot.error()));
        } else {
            // A later shot may be smaller than the warm-up shot, so the origin and size are
            // clamped again to each shot to keep the crop inside it.
            const uint32_t x0 = std::min(rx, shot->width), y0 = std::min(ry, shot->height);
            RgbaImage part = crop(*shot, x0, y0, std::min(shot->width - x0, rw), std::min(shot->height - y0, rh));
            if (auto frame = resize_triangle(part, out_w, out_h))
                frames.push_back(std::move(*frame));
            else
                log_line(fmt::format("gif frame {} dropped: {}", i, frame.error()));
        }
        // The pause also follows a dropped frame, so the recording keeps its pace whatever fails.
        app.clock.sleep_ms(GIF_FRAME_INTERVAL_MS);
    }
    if (frames.empty()) return fail(TEXT_RECORDING_FAILED);

    auto gif = encode_gif(frames, GIF_QUANTIZE_SPEED);
    if (!gif) return fail(gif.error());
    log_line(fmt::format("gif {} frames, {}KB", frames.size(), gif->size() / 1024));

    auto path = new_capture_path(app, rect.save_dir, "gif");
    // The recording is done and the overlay is hidden, so a failure to save is reported through
    // report_not_saved's notification.
    if (!path) return report_not_saved(app, path.error());
    if (auto written = write_whole_file(*path, *gif); !written)
        return report_not_saved(app, save_failed_message(*path, written.error()));
    // The clipboard gets the first frame. Its status goes to record_capture, which logs a failed
    // copy rather than failing the command.
    return record_capture(app, *path, out_w, out_h, copy_first_frame_to_clipboard(app, frames));
}

}  // namespace

Result<SnapRecord> finish_gif(AppContext& app, const SelectionRect& rect) {
    auto record = record_gif(app, rect);
    // The main page's GIF button left its hint in the status line; the overlay that shows the
    // failure is hidden by now.
    if (!record) (void)app.events.send(EVENT_GIF_FAILED, json_string(record.error()));
    return record;
}

}  // namespace qelvory

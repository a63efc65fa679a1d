#include "commands/capture.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "commands/history.h"
#include "commands/page_names.h"
#include "commands/save_folders.h"
#include "commands/windows.h"
#include "core/file_write.h"
#include "core/log.h"
#include "core/time_format.h"
#include "media/base64.h"
#include "media/png.h"
#include "media/png_frame.h"

namespace qelvory {
namespace {

Result<std::vector<std::shared_ptr<Monitor>>> list_monitors(AppContext& app) {
    auto list = app.screen.monitors();
    if (!list) return fail(list.error());
    if (list->empty()) return fail(TEXT_NO_MONITORS);
    return list;
}

// 32-bit wrapping arithmetic, as the overlay's coordinates are plain 32-bit values.
int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The first monitor's picture, and the screen point it starts at when the monitor tells it.
Result<RgbaImage> capture_first_monitor(AppContext& app, std::optional<std::pair<int32_t, int32_t>>* origin = nullptr) {
    auto monitors = list_monitors(app);
    if (!monitors) return fail(monitors.error());
    const auto& first = monitors->front();
    auto image = first->capture();
    if (image && origin) {
        auto x = first->x();
        auto y = first->y();
        if (x && y) *origin = std::pair{*x, *y};
    }
    return image;
}

Result<FrozenFrame> frozen_frame_of(const RgbaImage& image) {
    auto png = encode_frame_png(image);
    if (!png) return fail(png.error());
    FrozenFrame frame;
    frame.data_url = "data:image/png;base64," + base64_encode(*png);
    frame.width = image.width;
    frame.height = image.height;
    return frame;
}

// as_loaded: the page takes the frame in the mode it loads in.
Status open_overlay_with(AppContext& app, const PageEvent& frozen_event, const PageEvent& live_event, bool as_loaded) {
    std::optional<std::pair<int32_t, int32_t>> origin;
    auto image = capture_first_monitor(app, &origin);
    if (!image) log_line(fmt::format("frozen capture failed, live fallback: {}", image.error()));
    if (!app.shell.has_window(OVERLAY_WINDOW)) return {};
    if (!image) {
        if (auto s = show_and_focus(app, OVERLAY_WINDOW); !s) return s;
        return app.events.send_to_shown(live_event, "null");
    }
    auto picture = std::make_shared<const RgbaImage>(std::move(*image));
    // The PNG and its event are made on a worker, so the main loop is free to paint the window
    // the moment the window manager maps it. The encoding starts now, beside the cover and the
    // window requests (the page's frame, which the whole overlay waits for, follows from it); the
    // event goes once both the frame and the shown window are there, from whichever comes second.
    // A later press supersedes a frame still being made.
    static std::atomic<unsigned> latest{0};
    const unsigned press = ++latest;
    // The shell and its event sink live as long as the program; the context may not.
    Shell& shell = app.shell;
    auto send = [events = app.events, press, frozen_event, live_event](Result<FrozenFrame> frame) {
        if (press != latest) return;
        Status sent;
        if (frame) {
            sent = events.send_to_shown(frozen_event, frozen_frame_to_json(*frame));
        } else {
            log_line(fmt::format("frozen capture failed, live fallback: {}", frame.error()));
            sent = events.send_to_shown(live_event, "null");
        }
        if (!sent) log_line(fmt::format("overlay event not sent: {}", sent.error()));
    };
    struct Meeting {
        std::mutex mutex;
        bool shown = false, shown_ok = false;
        std::optional<Result<FrozenFrame>> frame;
    };
    auto meeting = std::make_shared<Meeting>();
    shell.run_async([meeting, picture, send] {
        auto frame = frozen_frame_of(*picture);
        std::unique_lock lock(meeting->mutex);
        if (!meeting->shown) {
            meeting->frame = std::move(frame);
            return;
        }
        if (!meeting->shown_ok) return;
        lock.unlock();
        send(std::move(frame));
    });
    // The shell paints the picture as the window shows; the page draws the same a while later.
    app.shell.cover_until_drawn(OVERLAY_WINDOW, ScreenPicture{picture, origin, as_loaded});
    const Status s = show_and_focus(app, OVERLAY_WINDOW);
    std::optional<Result<FrozenFrame>> frame;
    {
        std::lock_guard lock(meeting->mutex);
        meeting->shown = true;
        meeting->shown_ok = s.has_value();
        frame = std::move(meeting->frame);
    }
    if (!s) return s;
    if (frame) send(std::move(*frame));
    return {};
}

}  // namespace

Result<FrozenFrame> capture_frozen_frame(AppContext& app) {
    auto image = capture_first_monitor(app);
    if (!image) return fail(image.error());
    return frozen_frame_of(*image);
}

Status start_selection(AppContext& app) { return open_overlay_with(app, EVENT_FROZEN, EVENT_START, true); }

Status start_gif_selection(AppContext& app) { return open_overlay_with(app, EVENT_GIF_START, EVENT_GIF_LIVE, false); }

void cancel_selection(AppContext& app) {
    if (app.shell.has_window(OVERLAY_WINDOW)) (void)app.shell.hide(OVERLAY_WINDOW);
}

Result<std::shared_ptr<Monitor>> pick_monitor(AppContext& app, int32_t x, int32_t y, uint32_t w, uint32_t h) {
    auto monitors = list_monitors(app);
    if (!monitors) return fail(monitors.error());
    const int32_t cx = wrap_add(x, static_cast<int32_t>(w) / 2);
    const int32_t cy = wrap_add(y, static_cast<int32_t>(h) / 2);
    for (const auto& m : *monitors) {
        const int32_t mx = m->x().value_or(0);
        const int32_t my = m->y().value_or(0);
        const auto mw = static_cast<int32_t>(m->width().value_or(0));
        const auto mh = static_cast<int32_t>(m->height().value_or(0));
        if (mx <= cx && cx < wrap_add(mx, mw) && my <= cy && cy < wrap_add(my, mh)) return m;
    }
    return monitors->front();
}

Status copy_image_to_clipboard(AppContext& app, const RgbaImage& image) { return app.clipboard.set_image(image); }

Status copy_image_to_clipboard(AppContext& app, RgbaImage image, std::vector<uint8_t> png) {
    return app.clipboard.set_image_and_png(std::move(image), std::move(png));
}

namespace {

Result<ChosenMonitor> choose_monitor(AppContext& app, const SelectionRect& rect) {
    auto monitor = pick_monitor(app, rect.x, rect.y, rect.w, rect.h);
    if (!monitor) return fail(monitor.error());
    auto mx = (*monitor)->x();
    if (!mx) return fail(mx.error());
    auto my = (*monitor)->y();
    if (!my) return fail(my.error());
    return ChosenMonitor{std::move(*monitor), *mx, *my};
}

// The selection cut out of the chosen monitor's capture: its origin moved onto the monitor, its
// size clipped to the image. storage: memory for the cut-out, as crop takes it.
Result<RgbaImage> capture_selection(const SelectionRect& rect, const ChosenMonitor& monitor,
                                    std::vector<uint8_t> storage = {}) {
    auto shot = monitor.monitor->capture();
    if (!shot) return fail(shot.error());
    const auto [rx, ry] = region_origin(rect, monitor);
    const uint32_t rw = std::min(rect.w, rx >= shot->width ? 0u : shot->width - rx);
    const uint32_t rh = std::min(rect.h, ry >= shot->height ? 0u : shot->height - ry);
    if (rw < SNAP_MIN_SIDE || rh < SNAP_MIN_SIDE) return fail(TEXT_OUTSIDE_MONITOR);
    return crop(*shot, rx, ry, rw, rh, std::move(storage));
}

// The user waits for the file from the end of the pause, and most of that wait is deflating it.
// Most of the screen is as it will be at the end by the pause's second half, so the selection is
// captured then and deflated ahead; after the pause only the pieces whose rows changed meanwhile
// are deflated again (PngDraft compares them), and the file is byte for byte what the later
// capture alone gives. The early picture goes nowhere else. The memory the later cut-out goes
// into is made ready in the pause too: fresh pages cost a fault each, and a whole screen's worth
// is most of a millisecond, or tens of them where the system has lent its idle memory away.
class EncodeAhead {
public:
    EncodeAhead(AppContext& app, const SelectionRect& rect) {
        try {
            thread_ = std::thread([this, &app, rect] { run(app, rect); });
        } catch (const std::system_error&) {
            // no thread to spare: the file is deflated whole after the pause, as without this
        }
    }
    ~EncodeAhead() { finish(); }
    EncodeAhead(const EncodeAhead&) = delete;
    EncodeAhead& operator=(const EncodeAhead&) = delete;

    // Memory for the cut-out after the pause, the size of the early one (empty when none).
    std::vector<uint8_t> take_storage() { return std::move(storage_); }

    // Ends the work ahead (the pieces under way are finished) and gives what it made.
    PngDraft& finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        woken_.notify_all();
        draft_.stop();
        if (thread_.joinable()) thread_.join();
        return draft_;
    }

private:
    // Late enough for the windows under the overlay to have drawn themselves, early enough for
    // a 1080p deflate on a few slow cores to end within the pause.
    static constexpr auto START_AFTER = std::chrono::milliseconds(OVERLAY_HIDE_DELAY_MS * 3 / 5);
    static constexpr size_t STORAGE_STEP_BYTES = size_t(256) << 10;

    bool done() {
        std::lock_guard lock(mutex_);
        return done_;
    }

    void run(AppContext& app, SelectionRect rect) {
        {
            std::unique_lock lock(mutex_);
            // Real time, whatever clock the command pauses on: a pause that ends sooner ends this.
            if (woken_.wait_for(lock, START_AFTER, [this] { return done_; })) return;
        }
        try {
            auto monitor = choose_monitor(app, rect);
            if (!monitor) return;
            auto region = capture_selection(rect, *monitor);
            if (!region) return;
            const size_t bytes = region->pixels.size();
            draft_.prepare(std::move(*region), PngSpeed::Small);
            // In steps, so that the end of the pause is not held up by it: the crop makes the rest.
            storage_.reserve(bytes);
            while (storage_.size() < bytes && !done())
                storage_.resize(std::min(bytes, storage_.size() + STORAGE_STEP_BYTES));
        } catch (...) {
            // out of memory, or a failure carried from the main thread: nothing made ahead
        }
    }

    PngDraft draft_;
    std::vector<uint8_t> storage_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool done_ = false;
    std::thread thread_;  // last: started once the rest is made
};

}  // namespace

Result<ChosenMonitor> hide_overlay_and_pick_monitor(AppContext& app, const SelectionRect& rect,
                                                   const std::function<void()>& during_pause) {
    cancel_selection(app);
    if (during_pause) during_pause();
    app.clock.sleep_ms(OVERLAY_HIDE_DELAY_MS);
    return choose_monitor(app, rect);
}

std::pair<uint32_t, uint32_t> region_origin(const SelectionRect& rect, const ChosenMonitor& m) {
    const int32_t dx = wrap_add(rect.x, static_cast<int32_t>(0u - static_cast<uint32_t>(m.x)));
    const int32_t dy = wrap_add(rect.y, static_cast<int32_t>(0u - static_cast<uint32_t>(m.y)));
    return {dx > 0 ? static_cast<uint32_t>(dx) : 0u, dy > 0 ? static_cast<uint32_t>(dy) : 0u};
}

Result<std::filesystem::path> new_capture_path(AppContext& app, const std::optional<std::string>& save_dir,
                                               std::string_view extension) {
    const std::string stamp = format_local(app.clock.now(), SNAP_STAMP_FORMAT);
    auto base = resolve_save_dir(app, save_dir);
    if (!base) return fail(base.error());
    auto month = month_subfolder(app, *base);
    if (!month) return fail(month.error());
    return *month / fmt::format("snap_{}.{}", stamp, extension);
}

std::unexpected<std::string> report_not_saved(AppContext& app, std::string text) {
    log_line(fmt::format("capture not saved: {}", text));
    if (auto shown = app.notifier.show(NOTIFY_TITLE, fmt::format(TEXT_NOT_SAVED, text)); !shown)
        log_line(fmt::format("notification failed: {}", shown.error()));
    return fail(std::move(text));
}

SnapRecord record_capture(AppContext& app, const std::filesystem::path& path, uint32_t width, uint32_t height,
                          const Status& copied) {
    if (!copied) log_line(fmt::format("clipboard copy failed: {}", copied.error()));
    SnapRecord record;
    record.path = path_to_text(path);
    record.created_at = rfc3339(app.clock.now());
    record.width = width;
    record.height = height;
    record.clipboard = copied.has_value();
    // The overlay is gone and the page may be hidden: a capture missing from the history is told.
    auto write_row = [record](AppContext& owner) {
        if (auto recorded = record_snap(owner, record); !recorded) {
            const std::string text =
                fmt::format(TEXT_SAVED_NOT_IN_HISTORY, record.width, record.height, record.path, recorded.error());
            if (auto shown = owner.notifier.show(NOTIFY_TITLE, text); !shown)
                log_line(fmt::format("notification failed: {}", shown.error()));
        }
    };
    // The row may wait for seconds on a database another program holds; the capture's answer, and
    // what was held behind it, do not. The history commands queue behind the row, and the main
    // page hears of it once it is in.
    if (app.history_work) {
        AppContext& owner = app.owner ? *app.owner : app;
        app.history_work->post([&owner, write_row] { write_row(owner); });
    } else {
        write_row(app);
    }
    return record;
}

Result<SnapRecord> finish_selection(AppContext& app, const SelectionRect& rect) {
    if (rect.w < SNAP_MIN_SIDE || rect.h < SNAP_MIN_SIDE) {
        cancel_selection(app);
        return fail(TEXT_TOO_SMALL);
    }
    log_line(fmt::format("selection x={} y={} w={} h={}", rect.x, rect.y, rect.w, rect.h));
    std::optional<EncodeAhead> ahead;
    auto monitor = hide_overlay_and_pick_monitor(app, rect, [&] { ahead.emplace(app, rect); });
    PngDraft& draft = ahead->finish();
    if (!monitor) return fail(monitor.error());
    auto selected = capture_selection(rect, *monitor, ahead->take_storage());
    if (!selected) return fail(selected.error());
    RgbaImage region = std::move(*selected);

    auto path = new_capture_path(app, rect.save_dir, "png");
    if (!path) return report_not_saved(app, path.error());
    // Encoded once: the same bytes go to the file and, after it is written, to the clipboard.
    auto png = encode_png(region, PngSpeed::Small, &draft);
    if (!png) return report_not_saved(app, save_failed_message(*path, png.error()));
    if (auto written = write_whole_file(*path, *png); !written)
        return report_not_saved(app, save_failed_message(*path, written.error()));
    log_line(fmt::format("saved {}", path_to_text(*path)));
    const uint32_t width = region.width, height = region.height;
    const Status copied = copy_image_to_clipboard(app, std::move(region), std::move(*png));
    return record_capture(app, *path, width, height, copied);
}

}  // namespace qelvory

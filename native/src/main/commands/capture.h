#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "commands/app_context.h"
#include "core/records.h"

namespace qelvory {

inline constexpr uint32_t SNAP_MIN_SIDE = 2;
inline constexpr uint32_t OVERLAY_HIDE_DELAY_MS = 200;

inline constexpr const char* TEXT_TOO_SMALL = "selection too small \u2014 drag a bigger area";
inline constexpr const char* TEXT_OUTSIDE_MONITOR = "selection outside monitor (spanning monitors is a v0 limit)";
inline constexpr const char* TEXT_NO_MONITORS = "no monitors found";

Result<FrozenFrame> capture_frozen_frame(AppContext& app);
Status start_selection(AppContext& app);
Status start_gif_selection(AppContext& app);
void cancel_selection(AppContext& app);
// The first monitor whose area holds the rectangle's centre, else the first monitor.
Result<std::shared_ptr<Monitor>> pick_monitor(AppContext& app, int32_t x, int32_t y, uint32_t w, uint32_t h);
Result<SnapRecord> finish_selection(AppContext& app, const SelectionRect& rect);
Status copy_image_to_clipboard(AppContext& app, const RgbaImage& image);
// The same, handing over the pixels and their PNG encoding (offered as the PNG form).
Status copy_image_to_clipboard(AppContext& app, RgbaImage image, std::vector<uint8_t> png);

// Steps shared by the still capture and the GIF recording.
struct ChosenMonitor {
    std::shared_ptr<Monitor> monitor;
    int32_t x = 0;
    int32_t y = 0;
};
// Hides the overlay, waits OVERLAY_HIDE_DELAY_MS, then picks the monitor and reads its position.
// during_pause runs once the overlay is hidden, before the pause.
Result<ChosenMonitor> hide_overlay_and_pick_monitor(AppContext& app, const SelectionRect& rect,
                                                   const std::function<void()>& during_pause = {});
// The selection's top-left corner inside the monitor's image (32-bit arithmetic, never negative).
std::pair<uint32_t, uint32_t> region_origin(const SelectionRect& rect, const ChosenMonitor& monitor);
// Takes the stamp, resolves the save and month folders: the path of a new "snap_<stamp>.<ext>".
Result<std::filesystem::path> new_capture_path(AppContext& app, const std::optional<std::string>& save_dir,
                                               std::string_view extension);
// A capture that could not be saved: the overlay is gone, so the user is told by a notification
// and a log line as well as by the command's answer. Returns the text as the command's failure.
inline constexpr const char* NOTIFY_TITLE = "Qelvory";
inline constexpr const char* TEXT_NOT_SAVED = "Capture not saved: {}";
std::unexpected<std::string> report_not_saved(AppContext& app, std::string text);
inline constexpr const char* TEXT_SAVED_NOT_IN_HISTORY = "Saved {}\u00d7{} to {} \u2014 not added to the history: {}";
// After the file is written: logs a failed clipboard copy, records the snap and returns its record.
// A row that could not be written is told by a notification as well.
SnapRecord record_capture(AppContext& app, const std::filesystem::path& path, uint32_t width, uint32_t height,
                          const Status& copied);

}  // namespace qelvory

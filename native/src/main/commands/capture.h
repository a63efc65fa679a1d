#pragma once
#include <memory>

#include "app/app_context.h"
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

}  // namespace qelvory

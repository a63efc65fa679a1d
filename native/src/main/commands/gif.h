#pragma once
#include <vector>

#include "commands/app_context.h"
#include "core/records.h"
#include "media/gif_size.h"

namespace qelvory {

inline constexpr int GIF_FRAME_COUNT = 30;
inline constexpr uint32_t GIF_FRAME_INTERVAL_MS = 100;
inline constexpr int GIF_QUANTIZE_SPEED = 10;

inline constexpr const char* TEXT_RECORDING_FAILED = "screen recording failed";

// Records the region as a looping GIF of up to 30 frames and saves it like a still capture; a
// failed recording is told to the main page too (EVENT_GIF_FAILED).
Result<SnapRecord> finish_gif(AppContext& app, const SelectionRect& rect);
Status copy_first_frame_to_clipboard(AppContext& app, const std::vector<RgbaImage>& frames);

}  // namespace qelvory

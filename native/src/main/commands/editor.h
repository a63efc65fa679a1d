#pragma once
// The annotation editor's commands: open it on a capture, hide it, write the edited image back.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_context.h"

namespace qelvory {

// The largest decoded image save_edited writes: 12 MiB.
inline constexpr size_t EDITED_IMAGE_MAX_BYTES = 12 * 1024 * 1024;

// The image bytes of a data URL: its second ","-separated piece, decoded as strict base64.
// Further pieces are ignored. Errors: "bad image data" (no ","), or the base64 decoder's text.
Result<std::vector<uint8_t>> edited_image_bytes(std::string_view data_url);

// Shows and focuses the editor (creating it again when it was closed) and sends it
// qelvory:edit with the path. A path whose metadata cannot be read fails "file no longer exists".
Status open_editor(AppContext& app, const std::string& path);

// Hides the editor when it exists; never fails.
void close_editor(AppContext& app);

// Replaces the file at path with the data URL's PNG, whole or not at all, and tells the main page.
Status save_edited(AppContext& app, const std::string& path, std::string_view data_url);

}  // namespace qelvory

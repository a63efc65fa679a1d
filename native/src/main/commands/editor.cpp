/*
 * Opens the annotation editor on a capture, hides it, and writes its edited image back.
 * open_editor checks that the path's metadata can be read, builds the window again if it was
 * closed, shows it and then sends EVENT_EDIT. save_edited decodes the data URL, limits its size
 * and requires a whole PNG before writing the file, then sends EVENT_EDITED.
 */
#include "commands/editor.h"

#include <filesystem>
#include <system_error>

#include "commands/page_names.h"
#include "commands/windows.h"
#include "core/file_write.h"
#include "core/path_text.h"
#include "core/records.h"
#include "media/base64.h"
#include "media/png.h"

namespace qelvory {
namespace {

constexpr const char* FILE_GONE = "file no longer exists";
constexpr const char* BAD_IMAGE_DATA = "bad image data";
constexpr const char* IMAGE_TOO_LARGE = "edited image too large";

}  // namespace

Result<std::vector<uint8_t>> edited_image_bytes(std::string_view data_url) {
    const size_t comma = data_url.find(',');
    if (comma == std::string_view::npos) return fail(BAD_IMAGE_DATA);
    std::string_view piece = data_url.substr(comma + 1);
    // Only the text between the first comma and any second comma is decoded:
    // "data:image/png;base64,AAA" gives "AAA", and "a,B,C" gives "B".
    piece = piece.substr(0, piece.find(','));
    return base64_decode(piece);
}

Status open_editor(AppContext& app, const std::string& path) {
    std::error_code ec;
    (void)std::filesystem::status(path_from_text(path), ec);  // follows links; a folder passes
    if (ec) return fail(FILE_GONE);
    // A window closed through its frame is gone; the next opening builds it again.
    if (!app.shell.has_window(EDITOR_WINDOW)) {
        if (auto s = app.shell.create_window(EDITOR_WINDOW); !s) return s;
    }
    if (auto s = show_and_focus(app, EDITOR_WINDOW); !s) return s;
    // Sent after show_and_focus so that the event's target window exists when send looks it up; a
    // failed send becomes the command's answer.
    return app.events.send(EVENT_EDIT, path_payload_to_json(path));
}

void close_editor(AppContext& app) {
    if (app.shell.has_window(EDITOR_WINDOW)) (void)app.shell.hide(EDITOR_WINDOW);
}

Status save_edited(AppContext& app, const std::string& path, std::string_view data_url) {
    auto bytes = edited_image_bytes(data_url);
    if (!bytes) return fail(bytes.error());
    if (bytes->size() > EDITED_IMAGE_MAX_BYTES) return fail(IMAGE_TOO_LARGE);
    // Only a whole image may replace a capture: anything else would leave it unreadable.
    if (auto image = decode_png(*bytes); !image) return fail(std::string(BAD_IMAGE_DATA) + ": " + image.error());
    if (auto s = write_whole_file(path_from_text(path), *bytes); !s) return fail("save failed: " + s.error());
    (void)app.events.send(EVENT_EDITED, path_payload_to_json(path));
    return {};
}

}  // namespace qelvory

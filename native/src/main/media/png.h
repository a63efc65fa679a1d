#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "core/result.h"
#include "media/image.h"

namespace qelvory {

// Fast: the frozen overlay frame, encoded while the user waits for the overlay.
// Small: files that are kept.
enum class PngSpeed { Fast, Small };

// The deflated pieces of an earlier picture of the same area, made ahead while the user waits
// for something else. encode_png with a draft deflates only the pieces whose rows differ from
// the draft's picture (and the rows their compression looks back on) and takes the rest from
// the draft: the bytes are the same as encode_png's without one.
class PngDraft {
public:
    PngDraft();
    ~PngDraft();
    PngDraft(const PngDraft&) = delete;
    PngDraft& operator=(const PngDraft&) = delete;

    // Deflates img (kept) at speed, until every piece is done or stop() is called. Pieces it did
    // not make, or could not, are deflated by the encode. Once per draft.
    void prepare(RgbaImage img, PngSpeed speed);
    // From any thread: prepare() returns once the pieces under way are done.
    void stop();

private:
    friend Result<std::vector<uint8_t>> encode_png(const RgbaImage&, PngSpeed, PngDraft*);
    struct Data;
    std::unique_ptr<Data> data_;
};

// An 8-bit RGBA PNG of img; a failure carries the image library's text. With a draft, the
// pieces that are unchanged from it are taken from it, and it is used up.
Result<std::vector<uint8_t>> encode_png(const RgbaImage& img, PngSpeed speed, PngDraft* draft = nullptr);

// Encoding keeps its working memory (about 2 MiB a core) for the next image, so that a
// run of captures does not pay for fresh pages each time; this gives it back. Any thread.
void release_png_memory();

// Encodes Small and writes the file, creating or truncating it. The error is the image
// library's text or the system's ("Permission denied (os error 13)").
Status write_png_file(const std::filesystem::path& path, const RgbaImage& img);

// Any PNG the image library reads, converted to 8-bit RGBA.
Result<RgbaImage> decode_png(std::span<const uint8_t> bytes);

}  // namespace qelvory

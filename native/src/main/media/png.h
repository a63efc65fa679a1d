#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/result.h"
#include "media/image.h"

namespace qelvory {

// Fast: the frozen overlay frame, encoded while the user waits for the overlay.
// Small: files that are kept.
enum class PngSpeed { Fast, Small };

// An 8-bit RGBA PNG of img; a failure carries the image library's text.
Result<std::vector<uint8_t>> encode_png(const RgbaImage& img, PngSpeed speed);

// Encoding keeps its working memory (a few hundred KiB a core) for the next image, so that a
// run of captures does not pay for fresh pages each time; this gives it back. Any thread.
void release_png_memory();

// Encodes Small and writes the file, creating or truncating it. The error is the image
// library's text or the system's ("Permission denied (os error 13)").
Status write_png_file(const std::filesystem::path& path, const RgbaImage& img);

// Any PNG the image library reads, converted to 8-bit RGBA.
Result<RgbaImage> decode_png(std::span<const uint8_t> bytes);

}  // namespace qelvory

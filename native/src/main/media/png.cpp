#include "media/png.h"

#include "core/os_error.h"

#include <spng.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace qelvory {
namespace {

struct SpngCtxDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngCtxDeleter>;

struct EncodeSettings {
    int level;
    int strategy;
    int filters;
};

EncodeSettings settings_for(PngSpeed speed) {
    switch (speed) {
    case PngSpeed::Fast:
        // Up-filtered rows of a screen are mostly zero runs; run-length matching finds them at
        // a fraction of the cost of a full match search.
        return {1, Z_RLE, SPNG_FILTER_CHOICE_UP};
    case PngSpeed::Small:
        break;
    }
    return {6, Z_FILTERED, SPNG_FILTER_CHOICE_ALL};
}

std::string spng_text(int code) { return spng_strerror(code); }

// Writes the whole buffer, creating or truncating the file.
Status write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return fail(os_error_text(errno));
    errno = 0;
    size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
    int write_error = written == bytes.size() ? 0 : (errno ? errno : EIO);
    if (std::fclose(file) != 0 && write_error == 0) write_error = errno ? errno : EIO;
    if (write_error != 0) return fail(os_error_text(write_error));
    return {};
}

}  // namespace

Result<std::vector<uint8_t>> encode_png(const RgbaImage& img, PngSpeed speed) {
    SpngCtx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return fail("out of memory");
    const EncodeSettings settings = settings_for(speed);

    spng_ihdr ihdr{};
    ihdr.width = img.width;
    ihdr.height = img.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;

    int rc = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (rc == 0) rc = spng_set_ihdr(ctx.get(), &ihdr);
    if (rc == 0) rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, settings.level);
    if (rc == 0) rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, settings.strategy);
    if (rc == 0) rc = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, settings.filters);
    if (rc == 0)
        rc = spng_encode_image(ctx.get(), img.pixels.data(), img.pixels.size(), SPNG_FMT_PNG,
                               SPNG_ENCODE_FINALIZE);
    if (rc != 0) return fail(spng_text(rc));

    size_t length = 0;
    int error = 0;
    void* buffer = spng_get_png_buffer(ctx.get(), &length, &error);
    if (!buffer) return fail(spng_text(error ? error : SPNG_EINTERNAL));
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    std::vector<uint8_t> out(bytes, bytes + length);
    std::free(buffer);
    return out;
}

Status write_png_file(const std::filesystem::path& path, const RgbaImage& img) {
    auto png = encode_png(img, PngSpeed::Small);
    if (!png) return fail(std::move(png.error()));
    return write_whole_file(path, *png);
}

Result<RgbaImage> decode_png(std::span<const uint8_t> bytes) {
    // Decoded images are bounded so that a hostile file cannot demand gigabytes.
    constexpr uint32_t MAX_SIDE = 32768;
    constexpr size_t MAX_DECODED_BYTES = size_t(1) << 30;

    SpngCtx ctx(spng_ctx_new(0));
    if (!ctx) return fail("out of memory");
    int rc = spng_set_image_limits(ctx.get(), MAX_SIDE, MAX_SIDE);
    if (rc == 0) rc = spng_set_chunk_limits(ctx.get(), 16u << 20, 64u << 20);
    if (rc == 0) rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    if (rc == 0) rc = spng_get_ihdr(ctx.get(), &ihdr);
    size_t size = 0;
    if (rc == 0) rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
    if (rc != 0) return fail(spng_text(rc));
    if (size > MAX_DECODED_BYTES) return fail(spng_text(SPNG_EOVERFLOW));

    RgbaImage img;
    img.width = ihdr.width;
    img.height = ihdr.height;
    img.pixels.resize(size);
    rc = spng_decode_image(ctx.get(), img.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (rc != 0) return fail(spng_text(rc));
    return img;
}

}  // namespace qelvory

#include "media/png.h"

#include "core/file_write.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>

namespace qelvory {
namespace {

struct SpngCtxDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngCtxDeleter>;

std::string spng_text(int code) { return spng_strerror(code); }

// ---- Both speeds compress strips of rows on all cores, since the user waits for both (the
// frozen frame before the overlay shows, the saved file before the clipboard is set). Each strip
// is its own run of deflate blocks ended on a byte boundary; the strips joined in order are one
// zlib stream, and the checksums combine. Rows are Up-filtered, which turns a screen's flat areas
// into runs of zeros. Fast uses zlib's fastest level with run-length matching only; Small uses
// full matching at a middle level for a file of sensible size.

constexpr uint32_t MIN_STRIP_ROWS = 64;
constexpr size_t MAX_IDAT_BYTES = size_t(1) << 23;
constexpr uint8_t FILTER_UP = 2;

struct Strip {
    std::vector<uint8_t> deflated;
    uLong adler = 1;
    size_t raw_bytes = 0;
    bool ok = false;
    bool out_of_memory = false;
};

struct StripSettings {
    int level;
    int strategy;
    uint8_t zlib_flags;  // the second header byte, naming the level for readers that care
};
constexpr StripSettings FAST_SETTINGS{1, Z_RLE, 0x01};
constexpr StripSettings SMALL_SETTINGS{6, Z_DEFAULT_STRATEGY, 0x9C};

void deflate_strip(const RgbaImage& img, uint32_t row0, uint32_t row1, bool last, const StripSettings& settings,
                   Strip& strip) {
    const size_t row_bytes = size_t(img.width) * 4;
    z_stream z{};
    if (deflateInit2(&z, settings.level, Z_DEFLATED, -MAX_WBITS, 8, settings.strategy) != Z_OK) return;
    strip.raw_bytes = (row_bytes + 1) * (row1 - row0);
    strip.deflated.resize(deflateBound(&z, strip.raw_bytes) + 16);
    z.next_out = strip.deflated.data();
    z.avail_out = uInt(strip.deflated.size());
    std::vector<uint8_t> line(row_bytes + 1);
    line[0] = FILTER_UP;
    uLong adler = adler32(0, nullptr, 0);
    bool ok = true;
    for (uint32_t y = row0; y < row1 && ok; ++y) {
        const uint8_t* cur = img.pixels.data() + size_t(y) * row_bytes;
        if (y == 0) {
            std::copy(cur, cur + row_bytes, line.begin() + 1);
        } else {
            const uint8_t* above = cur - row_bytes;
            for (size_t i = 0; i < row_bytes; ++i) line[i + 1] = uint8_t(cur[i] - above[i]);
        }
        adler = adler32(adler, line.data(), uInt(line.size()));
        z.next_in = line.data();
        z.avail_in = uInt(line.size());
        const int flush = y + 1 < row1 ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
        const int rc = deflate(&z, flush);
        ok = flush == Z_FINISH ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    }
    strip.deflated.resize(z.total_out);
    strip.adler = adler;
    strip.ok = ok;
    deflateEnd(&z);
}

void put32be(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t n) {
    put32be(out, uint32_t(n));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + n);
    put32be(out, uint32_t(crc32(0, out.data() + start, uInt(n + 4))));
}

Result<std::vector<uint8_t>> encode_png_strips(const RgbaImage& img, const StripSettings& settings) {
    if (img.width == 0) return fail(spng_text(SPNG_EWIDTH));
    if (img.height == 0) return fail(spng_text(SPNG_EHEIGHT));
    if (img.width > 0x7FFFFFFFu / 4 || img.height > 0x7FFFFFFFu || img.width * 4 + 1 > (1u << 30))
        return fail(spng_text(SPNG_EOVERFLOW));
    if (img.pixels.size() != size_t(img.width) * img.height * 4) return fail(spng_text(SPNG_EBUFSIZ));

    // One strip per core, none shorter than MIN_STRIP_ROWS unless a strip would pass 1 GiB,
    // which keeps every zlib length within its 32 bits.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const uint64_t raw_bytes = (uint64_t(img.width) * 4 + 1) * img.height;
    uint64_t strips_wanted = std::max<uint64_t>(1, std::min<uint64_t>(cores, img.height / MIN_STRIP_ROWS));
    strips_wanted = std::min<uint64_t>(img.height, std::max(strips_wanted, (raw_bytes >> 30) + 1));
    std::vector<Strip> strips(strips_wanted);
    auto row_of = [&](uint32_t k) { return uint32_t(uint64_t(img.height) * k / strips.size()); };
    auto run = [&](uint32_t k) {
        try {
            deflate_strip(img, row_of(k), row_of(k + 1), k + 1 == strips.size(), settings, strips[k]);
        } catch (const std::bad_alloc&) {
            strips[k].out_of_memory = true;
        }
    };
    {
        std::vector<std::jthread> pool;
        uint32_t k = 1;
        try {
            pool.reserve(strips.size());
            for (; k < strips.size(); ++k) pool.emplace_back(run, k);
        } catch (const std::exception&) {
            for (; k < strips.size(); ++k) run(k);  // no more threads: the rest here
        }
        run(0);
    }

    std::vector<uint8_t> zlib_stream = {0x78, settings.zlib_flags};  // deflate, 32 KiB window
    uLong adler = adler32(0, nullptr, 0);
    size_t total = 2 + 4;
    for (const Strip& s : strips) {
        if (s.out_of_memory) return fail(spng_text(SPNG_EMEM));
        if (!s.ok) return fail(spng_text(SPNG_EZLIB));
        total += s.deflated.size();
    }
    zlib_stream.reserve(total);
    for (const Strip& s : strips) {
        zlib_stream.insert(zlib_stream.end(), s.deflated.begin(), s.deflated.end());
        adler = adler32_combine(adler, s.adler, z_off_t(s.raw_bytes));
    }
    put32be(zlib_stream, uint32_t(adler));

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.reserve(total + 64 + total / MAX_IDAT_BYTES * 12);
    std::vector<uint8_t> ihdr;
    put32be(ihdr, img.width);
    put32be(ihdr, img.height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, adaptive filters, no interlace
    put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
    for (size_t at = 0; at < zlib_stream.size(); at += MAX_IDAT_BYTES)
        put_chunk(out, "IDAT", zlib_stream.data() + at, std::min(MAX_IDAT_BYTES, zlib_stream.size() - at));
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace

Result<std::vector<uint8_t>> encode_png(const RgbaImage& img, PngSpeed speed) {
    try {
        return encode_png_strips(img, speed == PngSpeed::Fast ? FAST_SETTINGS : SMALL_SETTINGS);
    } catch (const std::bad_alloc&) {
        return fail(spng_text(SPNG_EMEM));
    }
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
    if (!ctx) return fail(spng_text(SPNG_EMEM));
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

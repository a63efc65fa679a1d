/*
 * Encodes an RGBA image as a PNG. Rows are Up-filtered into pieces of whole rows;
 * FrameEncoder::work runs on the calling thread and on helpers, takes piece indices from a shared
 * atomic counter, and raw-deflates each piece with its own z_stream, primed with the filtered rows
 * just before it. encode_frame_png joins the helpers, then lays the pieces end to end behind a
 * zlib header. It appends the Adler-32 combined from the pieces' sums and wraps the stream in IDAT
 * chunks between IHDR and IEND.
 */
#include "media/png_frame.h"
#include "media/png_filter.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace qelvory {
namespace {

// Pieces of about this many bytes of rows: many more than cores, so a busy core holds no one up.
constexpr size_t PIECE_BYTES = size_t(256) << 10;
// Each piece looks back on the rows before it, as one stream would: the cut costs a few bytes.
constexpr size_t WINDOW_BYTES = size_t(32) << 10;
constexpr size_t MAX_IDAT_BYTES = size_t(1) << 23;

// Only the thread that took this piece's index writes it. done is set last, so a piece that any
// failure leaves undone fails the whole encode.
struct Piece {
    std::vector<uint8_t> deflated;
    uLong adler = 1;
    size_t raw_bytes = 0;
    bool done = false;
};

void put32be(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t n) {
    put32be(out, uint32_t(n));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (n) out.insert(out.end(), data, data + n);
    put32be(out, uint32_t(crc32(0, out.data() + start, uInt(n + 4))));
}

class FrameEncoder {
public:
    // At 1920 pixels wide a line is 7681 bytes (filter byte first), so a piece holds 262144 / 7681
    // = 34 rows, and 1080 rows make 32 pieces, the last of 26 rows.
    explicit FrameEncoder(const RgbaImage& img)
        : img_(img), row_bytes_(size_t(img.width) * 4), line_bytes_(row_bytes_ + 1),
          rows_per_piece_(uint32_t(std::clamp<size_t>(PIECE_BYTES / line_bytes_, 1, img.height))),
          pieces_((img.height + rows_per_piece_ - 1) / rows_per_piece_) {}

    std::vector<Piece>& pieces() { return pieces_; }

    void work() {
        std::vector<uint8_t> lines;
        z_stream z{};
        // Raw deflate at level 1, because the zlib header and checksum are written once for all
        // pieces; a thread whose init fails takes no piece.
        if (deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
        try {
            for (size_t k; (k = next_.fetch_add(1)) < pieces_.size();) deflate_piece(k, z, lines);
        } catch (const std::bad_alloc&) {
            // the pieces left undone fail the encode
        }
        deflateEnd(&z);
    }

private:
    void deflate_piece(size_t k, z_stream& z, std::vector<uint8_t>& lines) {
        const uint32_t row0 = uint32_t(k * rows_per_piece_);
        const uint32_t row1 = std::min(img_.height, row0 + rows_per_piece_);
        // These are the rows before the piece that fill the 32 KiB window, rounded up: 5 rows of
        // 7681 bytes, whose last 32768 bytes become the dictionary. The first piece has none.
        const uint32_t lead = std::min<uint32_t>(row0, uint32_t((WINDOW_BYTES + line_bytes_ - 1) / line_bytes_));
        lines.resize(size_t(row1 - row0 + lead) * line_bytes_);
        uint8_t* out = lines.data();
        for (uint32_t y = row0 - lead; y < row1; ++y, out += line_bytes_) {
            const uint8_t* cur = img_.pixels.data() + size_t(y) * row_bytes_;
            // Lead rows get the same filter, so the dictionary holds the very bytes the decoder
            // will have inflated just before this piece.
            filter_row(PngFilter::Up, cur, y ? cur - row_bytes_ : nullptr, row_bytes_, out);
        }
        const size_t lead_bytes = size_t(lead) * line_bytes_;
        const uint8_t* raw = lines.data() + lead_bytes;
        Piece& piece = pieces_[k];
        piece.raw_bytes = lines.size() - lead_bytes;
        piece.adler = adler32(adler32(0, nullptr, 0), raw, uInt(piece.raw_bytes));
        if (deflateReset(&z) != Z_OK) return;
        const size_t dictionary = std::min(lead_bytes, WINDOW_BYTES);
        if (dictionary && deflateSetDictionary(&z, raw - dictionary, uInt(dictionary)) != Z_OK) return;
        // The 16 spare bytes make room for the sync flush's empty stored block.
        piece.deflated.resize(deflateBound(&z, uLong(piece.raw_bytes)) + 16);
        z.next_in = const_cast<uint8_t*>(raw);
        z.avail_in = uInt(piece.raw_bytes);
        z.next_out = piece.deflated.data();
        z.avail_out = uInt(piece.deflated.size());
        // Every piece but the last ends on a byte boundary without ending the stream.
        const bool last = k + 1 == pieces_.size();
        const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        // A sync flush counts only if all input was taken and room is left over, since a full
        // buffer may hold an unfinished flush.
        if (last ? rc != Z_STREAM_END : (rc != Z_OK || z.avail_in != 0 || z.avail_out == 0)) return;
        piece.deflated.resize(piece.deflated.size() - z.avail_out);
        piece.done = true;
    }

    const RgbaImage& img_;
    const size_t row_bytes_, line_bytes_;
    const uint32_t rows_per_piece_;
    std::vector<Piece> pieces_;
    std::atomic<size_t> next_{0};
};

}  // namespace

Result<std::vector<uint8_t>> encode_frame_png(const RgbaImage& img) {
    // The width cap keeps width * 4 + 1 below 2^31.
    if (img.width == 0 || img.height == 0 || img.width > 0x1FFFFFFFu ||
        img.pixels.size() != size_t(img.width) * img.height * 4)
        return fail("invalid image size");
    try {
        FrameEncoder encoder(img);
        // Half the cores: the frame is made while the overlay's cover is shaded on the others, and
        // that is what the screen waits for first.
        const size_t threads =
            std::min<size_t>(std::max(1u, std::thread::hardware_concurrency() / 2), encoder.pieces().size());
        {
            // The jthreads join when this block ends, before any piece is read.
            std::vector<std::jthread> helpers;
            for (size_t i = 1; i < threads; ++i) {
                try {
                    helpers.emplace_back([&encoder] { encoder.work(); });
                } catch (const std::system_error&) {
                    break;  // fewer threads share the pieces
                }
            }
            encoder.work();
        }
        uLong adler = adler32(0, nullptr, 0);
        size_t zlib_bytes = 2 + 4;
        for (const Piece& p : encoder.pieces()) {
            // Any undone piece, whatever stopped it, is reported with zlib's out-of-memory text.
            if (!p.done) return fail(zError(Z_MEM_ERROR));
            zlib_bytes += p.deflated.size();
            adler = adler32_combine(adler, p.adler, z_off_t(p.raw_bytes));
        }
        std::vector<uint8_t> zlib;
        zlib.reserve(zlib_bytes);
        zlib.insert(zlib.end(), {0x78, 0x01});  // deflate, 32 KiB window, fastest level
        for (Piece& p : encoder.pieces()) {
            zlib.insert(zlib.end(), p.deflated.begin(), p.deflated.end());
            // Releases each piece's buffer as soon as it has been copied.
            std::vector<uint8_t>().swap(p.deflated);
        }
        put32be(zlib, uint32_t(adler));

        std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        // 64 bytes cover the signature, IHDR and IEND; each IDAT adds 12 bytes of length, type and
        // CRC.
        out.reserve(64 + zlib.size() + (zlib.size() / MAX_IDAT_BYTES + 1) * 12);
        std::vector<uint8_t> ihdr;
        put32be(ihdr, img.width);
        put32be(ihdr, img.height);
        ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, adaptive filters, no interlace
        put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
        for (size_t at = 0; at < zlib.size(); at += MAX_IDAT_BYTES)
            put_chunk(out, "IDAT", zlib.data() + at, std::min(MAX_IDAT_BYTES, zlib.size() - at));
        put_chunk(out, "IEND", nullptr, 0);
        return out;
    } catch (const std::bad_alloc&) {
        return fail(zError(Z_MEM_ERROR));
    }
}

}  // namespace qelvory

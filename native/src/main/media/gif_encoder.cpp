/*
 * Encodes RGBA frames into one looping GIF89a byte vector. check_frames first checks the frames'
 * sizes; encode_frames then encodes each frame on its own, on several threads. For each frame,
 * ExactColours builds a lossless table, or past 256 colours quantise derives one with NeuQuant and
 * maps every pixel to it. encode_frame then writes that frame's control extension, descriptor,
 * local table and LZW data. encode_gif joins the per-frame blocks in frame order after the header,
 * screen descriptor, two-entry global table and looping extension, so the bytes do not depend on
 * which thread encoded which frame. Allocation failure becomes an "out of memory" error.
 */
#include "media/gif_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <expected>
#include <new>
#include <thread>

#include "media/lzw.h"
#include "media/neuquant.h"

namespace qelvory {
namespace {

// Largest side that GIF's 16-bit width and height fields hold.
constexpr uint32_t MAX_SIDE = 65535;
constexpr size_t MAX_COLOURS = 256;
// Disposal method 1 leaves each frame in place for the next one to draw over.
constexpr uint8_t DISPOSAL_DO_NOT_DISPOSE = 1;

template <class T>
using GifResult = std::expected<T, GifError>;

GifError invalid_frame(std::string what) { return {GifErrorKind::InvalidFrame, std::move(what)}; }

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Result of either colour path: the table entries, one table index per pixel in row order, and the
// transparent entry's index or -1 when there is none.
struct FrameColours {
    std::vector<Rgb> table;
    std::vector<uint8_t> indices;
    int transparent = -1;
};

// Exact table of at most 256 entries, in order of first appearance; false when there are more.
class ExactColours {
public:
    bool build(const RgbaImage& frame, FrameColours& out) {
        // build resets every slot itself, so the instance's arrays need no other initialisation.
        std::fill(std::begin(keys_), std::end(keys_), EMPTY);
        const size_t n = size_t(frame.width) * frame.height;
        const uint8_t* px = frame.pixels.data();
        out.indices.resize(n);
        // EMPTY equals no key, since keys are at most 0x01000000, so the first pixel always takes
        // the lookup; after that, a run of equal pixels reuses last_index without hashing.
        uint32_t last_key = EMPTY;
        uint8_t last_index = 0;
        for (size_t i = 0; i < n; ++i, px += 4) {
            // Every alpha-0 pixel gets TRANSPARENT_KEY whatever its RGB, so all of them share one
            // entry, coloured by the first of them.
            const uint32_t key =
                px[3] == 0 ? TRANSPARENT_KEY : uint32_t(px[0]) | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16;
            if (key != last_key) {
                // Multiplicative hash keeping the top 10 bits. At most 256 of the 1024 slots are
                // ever filled, so the linear probe always reaches an empty or matching slot.
                uint32_t h = (key * 2654435761u) >> (32 - SLOT_BITS);
                while (keys_[h] != EMPTY && keys_[h] != key) h = (h + 1) & (SLOTS - 1);
                if (keys_[h] == EMPTY) {
                    // A 257th distinct key ends the exact path; the transparent entry counts
                    // toward the 256.
                    if (out.table.size() == MAX_COLOURS) return false;
                    keys_[h] = key;
                    values_[h] = uint8_t(out.table.size());
                    if (key == TRANSPARENT_KEY) out.transparent = int(out.table.size());
                    out.table.push_back({px[0], px[1], px[2]});
                }
                last_key = key;
                last_index = values_[h];
            }
            out.indices[i] = last_index;
        }
        return true;
    }

private:
    static constexpr uint32_t EMPTY = 0xFFFFFFFFu;
    static constexpr uint32_t TRANSPARENT_KEY = 0x01000000u;  // outside every 24-bit colour
    static constexpr int SLOT_BITS = 10;
    static constexpr uint32_t SLOTS = 1u << SLOT_BITS;
    uint32_t keys_[SLOTS];
    uint8_t values_[SLOTS];
};

// More than 256 colours: NeuQuant learns the opaque pixels; transparent ones get the last entry.
void quantise(const RgbaImage& frame, int speed, FrameColours& out) {
    const size_t n = size_t(frame.width) * frame.height;
    const uint8_t* px = frame.pixels.data();
    std::vector<uint8_t> rgb;
    rgb.reserve(n * 3);
    Rgb transparent_colour{};
    bool has_transparent = false;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = px + i * 4;
        // Transparent pixels stay out of the learning set; only the first one's RGB is kept.
        if (p[3] == 0) {
            if (!has_transparent) transparent_colour = {p[0], p[1], p[2]};
            has_transparent = true;
        } else {
            rgb.insert(rgb.end(), p, p + 3);
        }
    }
    // One entry is left free for the transparent colour, so the table never exceeds 256.
    const size_t learnt = has_transparent ? MAX_COLOURS - 1 : MAX_COLOURS;
    out.table = neuquant_palette(rgb, learnt, speed);
    // Built before the transparent entry is appended, so no opaque pixel can map to it.
    const NearestColour nearest(out.table);
    if (has_transparent) {
        out.transparent = int(out.table.size());
        out.table.push_back(transparent_colour);
    }

    // Screens repeat colours, so a small direct-mapped cache saves most nearest-colour searches.
    constexpr int CACHE_BITS = 12;
    // 0xFFFFFFFF is no 24-bit key, so every slot starts as a miss.
    std::vector<uint32_t> cache_key(size_t(1) << CACHE_BITS, 0xFFFFFFFFu);
    std::vector<uint8_t> cache_index(size_t(1) << CACHE_BITS);
    out.indices.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = px + i * 4;
        if (p[3] == 0) {
            out.indices[i] = uint8_t(out.transparent);
            continue;
        }
        const uint32_t key = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        // Same hash, top 12 bits. A collision simply overwrites the slot, so two colours
        // alternating in one slot are searched every time.
        const uint32_t slot = (key * 2654435761u) >> (32 - CACHE_BITS);
        if (cache_key[slot] != key) {
            cache_key[slot] = key;
            cache_index[slot] = nearest.find(p[0], p[1], p[2]);
        }
        out.indices[i] = cache_index[slot];
    }
}

// Graphic control extension, image descriptor, local colour table and image data of one frame.
GifResult<std::vector<uint8_t>> encode_frame(const RgbaImage& frame, int speed) {
    FrameColours colours;
    if (!std::make_unique<ExactColours>()->build(frame, colours)) {
        // A failed build leaves a partial table and possibly a transparent index, so colours is
        // reset before quantise fills it.
        colours = FrameColours{};
        quantise(frame, speed, colours);
    }
    if (colours.table.empty()) return std::unexpected(GifError{GifErrorKind::MissingPalette, {}});
    if (colours.table.size() > MAX_COLOURS) return std::unexpected(GifError{GifErrorKind::TooManyColors, {}});
    // check_frames guarantees at least one pixel, so indices is not empty here.
    const uint8_t top = *std::max_element(colours.indices.begin(), colours.indices.end());
    if (top >= colours.table.size()) return std::unexpected(GifError{GifErrorKind::InvalidLzw, {}});

    // Smallest power of two that holds the table: 1 or 2 colours give 1 bit, 3 colours give 2 bits
    // (4 entries), 256 give 8.
    int table_bits = 1;  // a table holds 2 to 256 entries, a power of two
    while ((size_t(1) << table_bits) < colours.table.size()) ++table_bits;
    const size_t table_size = size_t(1) << table_bits;

    std::vector<uint8_t> out;
    out.reserve(32 + table_size * 3 + colours.indices.size() / 2);
    const bool has_transparent = colours.transparent >= 0;
    // Graphic control extension: introducer 0x21, label 0xF9, then 4 data bytes.
    out.insert(out.end(), {0x21, 0xF9, 0x04});
    // Disposal sits in bits 2 to 4 and the transparency flag in bit 0; with transparency this
    // gives 1 << 2 | 1 = 5.
    out.push_back(uint8_t(DISPOSAL_DO_NOT_DISPOSE << 2 | (has_transparent ? 1 : 0)));
    put16(out, 0);  // delay
    // Transparent index, or 0 when the flag is off; the byte after it ends the block.
    out.push_back(has_transparent ? uint8_t(colours.transparent) : 0);
    out.push_back(0);

    // Image descriptor at origin 0,0, covering the whole screen.
    out.push_back(0x2C);
    put16(out, 0);
    put16(out, 0);
    put16(out, frame.width);
    put16(out, frame.height);
    // The size field stores table_bits - 1; readers take 2 to the power of field + 1 entries.
    out.push_back(uint8_t(0x80 | (table_bits - 1)));  // local table, not interlaced, not sorted

    for (const Rgb& c : colours.table) out.insert(out.end(), c.begin(), c.end());
    // Entries past the real colours, up to the power of two, are written as black.
    out.resize(out.size() + (table_size - colours.table.size()) * 3, 0);

    // The LZW minimum code size is at least 2, so a 1-bit table still codes with 2; every index
    // stays below 1 << min_code_size.
    lzw_encode_gif(colours.indices, std::max(2, table_bits), out);
    return out;
}

// Turns bad_alloc into a Write error so that it never escapes a worker thread, where an uncaught
// exception would call std::terminate.
GifResult<std::vector<uint8_t>> encode_frame_guarded(const RgbaImage& frame, int speed) {
    try {
        return encode_frame(frame, speed);
    } catch (const std::bad_alloc&) {
        return std::unexpected(GifError{GifErrorKind::Write, "out of memory"});
    }
}

std::string size_text(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

GifResult<void> check_frames(std::span<const RgbaImage> frames) {
    if (frames.empty()) return std::unexpected(invalid_frame("no frames to encode"));
    // Every frame is compared with the first frame's size.
    const uint32_t w = frames[0].width, h = frames[0].height;
    if (w == 0 || h == 0 || w > MAX_SIDE || h > MAX_SIDE)
        return std::unexpected(
            invalid_frame("a GIF frame must be 1 to 65535 pixels a side, not " + size_text(w, h)));
    for (size_t i = 0; i < frames.size(); ++i) {
        const RgbaImage& f = frames[i];
        if (f.width != w || f.height != h)
            return std::unexpected(invalid_frame("frame " + std::to_string(i) + " is " +
                                                 size_text(f.width, f.height) + ", not " + size_text(w, h) +
                                                 " like the first"));
        if (f.pixels.size() != size_t(w) * h * 4)
            return std::unexpected(invalid_frame(
                "frame " + std::to_string(i) + " holds " + std::to_string(f.pixels.size()) +
                " bytes, not the " + std::to_string(size_t(w) * h * 4) + " of " + size_text(w, h)));
    }
    return {};
}

std::vector<GifResult<std::vector<uint8_t>>> encode_frames(std::span<const RgbaImage> frames, int speed,
                                                           unsigned threads) {
    std::vector<GifResult<std::vector<uint8_t>>> results(frames.size());
    // The shared counter hands each frame index to exactly one thread, so results[i] is written by
    // that thread alone and the results keep frame order.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < frames.size(); i = next++)
            results[i] = encode_frame_guarded(frames[i], speed);
    };
    unsigned workers = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
    // No more workers than frames; frames is never empty here, so there is at least one.
    workers = unsigned(std::min<size_t>(workers, frames.size()));
    {
        // The jthreads join when this block ends, so every result is written before it is
        // returned.
        std::vector<std::jthread> pool;
        try {
            pool.reserve(workers);
            // k starts at 1 because the calling thread is the remaining worker, running work()
            // below.
            for (unsigned k = 1; k < workers; ++k) pool.emplace_back(work);
        } catch (const std::exception&) {
            // Fewer threads only make it slower; the calling thread does the rest.
        }
        work();
    }
    return results;
}

}  // namespace

std::string gif_error_message(const GifError& error) {
    switch (error.kind) {
    case GifErrorKind::Write: return error.detail;
    case GifErrorKind::MissingPalette: return "the GIF format requires a color palette but none was given";
    case GifErrorKind::TooManyColors: return "the image has too many colors";
    case GifErrorKind::InvalidLzw: return "LZW data is invalid";
    case GifErrorKind::InvalidFrame: return error.detail;
    }
    return error.detail;
}

Result<std::vector<uint8_t>> encode_gif(std::span<const RgbaImage> frames, int speed, unsigned threads) {
    if (auto ok = check_frames(frames); !ok) return fail(gif_error_message(ok.error()));
    // Clamped to the range that neuquant_palette accepts.
    speed = std::clamp(speed, NEUQUANT_MIN_SAMPLE_FACTOR, NEUQUANT_MAX_SAMPLE_FACTOR);
    const uint32_t w = frames[0].width, h = frames[0].height;

    try {
        auto encoded = encode_frames(frames, speed, threads);
        // Fixed parts: the 6-byte signature plus the 7-byte screen descriptor, the 6-byte global
        // table, the 19-byte looping extension and the 1-byte trailer.
        size_t total = 13 + 6 + 19 + 1;
        for (auto& e : encoded) {
            // An error in any frame fails the whole GIF; the first failing frame in order is
            // reported.
            if (!e) return fail(gif_error_message(e.error()));
            total += e->size();
        }
        std::vector<uint8_t> out;
        out.reserve(total);
        const char header[] = "GIF89a";
        out.insert(out.end(), header, header + 6);
        put16(out, w);
        put16(out, h);
        // Size field 0 means 2 entries; the six zero bytes below are those two black entries.
        out.push_back(0x80);  // a global table of 2 entries, colour resolution 0, not sorted
        out.push_back(0);     // background index
        out.push_back(0);     // aspect ratio
        out.resize(out.size() + 6, 0);

        const char netscape[] = "NETSCAPE2.0";
        out.insert(out.end(), {0x21, 0xFF, 0x0B});
        out.insert(out.end(), netscape, netscape + 11);
        // A sub-block of 3 bytes: id 1, then the 16-bit loop count, then the terminator.
        out.insert(out.end(), {0x03, 0x01, 0x00, 0x00, 0x00});  // loop count 0: forever

        for (auto& e : encoded) out.insert(out.end(), e->begin(), e->end());
        // GIF trailer.
        out.push_back(0x3B);
        return out;
    } catch (const std::bad_alloc&) {
        return fail(gif_error_message({GifErrorKind::Write, "out of memory"}));
    }
}

}  // namespace qelvory

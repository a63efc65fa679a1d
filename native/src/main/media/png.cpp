#include "media/png.h"

#include "core/file_write.h"
#include "media/png_byte_codes.h"
#include "media/png_deflate_end.h"
#include "media/png_filter.h"

#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace qelvory {
namespace {

struct SpngCtxDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngCtxDeleter>;

std::string spng_text(int code) { return spng_strerror(code); }

// ---- Both speeds deflate on all cores, since the user waits for both (the frozen frame before
// the overlay shows, the saved file before the clipboard is set). The filtered rows are cut into
// chunks of about CHUNK_BYTES; each chunk is deflated on its own and ended on a byte boundary; the
// chunks joined in order are one zlib stream, and their checksums combine. Many more chunks than
// cores keep every core busy when some areas (photographs) cost more than others.
// Fast Up-filters its rows, which turns a screen's flat areas into runs of zeros, and deflates
// each chunk with zlib's fastest level with run-length matching only, primed with the 32 KiB of
// filtered rows before it as its dictionary (so the cut costs only a few bytes).
// Small gives each row the filter that suits it (on user interfaces most of the size lies in that
// choice) and deflates each chunk with libdeflate's level 7, which finds shorter matches than
// zlib's level 6 in less time (level 6 is up to twice as fast on gradients but comes within 0.3 %
// of libpng there), or level 5 where the chunk is noise-like, or codes it byte by byte without
// matches where it is noise that matches do not shorten: 1 to 18 % under libpng's default size on
// real screenshots, and those with a photograph-like background in a third of the time.
// The costliest chunks are started first. libdeflate takes no dictionary, so Small's chunks start
// afresh (under 1 % more), and it ends every stream with a final block: that block is found by
// walking the chunk's codes (a few percent of the deflate's time), made an ordinary one, and
// followed by an empty stored block that ends on a byte boundary, so that the next chunk's blocks
// follow in the same stream.

constexpr size_t CHUNK_BYTES = size_t(256) << 10;
constexpr size_t WINDOW_BYTES = size_t(32) << 10;
constexpr size_t MAX_IDAT_BYTES = size_t(1) << 23;

struct MatchTuning {
    int good_length, max_lazy, nice_length, max_chain;  // as deflateTune takes them
};

struct StripSettings {
    int level;
    int strategy;
    uint8_t zlib_flags;  // the second header byte, naming the level for readers that care
    std::optional<MatchTuning> tuning;
    // Nonzero: rows filtered each their own way, chunks deflated by libdeflate at this level.
    int libdeflate_level = 0;
};
constexpr StripSettings FAST_SETTINGS{1, Z_RLE, 0x01, std::nullopt};
constexpr int SMALL_LEVEL = 7;
// A chunk whose filtered bytes are a sixteenth or more other than zero (photographs, noise-like
// wallpapers) is deflated at level 5: there level 7's longer search finds few longer matches
// (0.5 % smaller or even larger, on plasma-like backgrounds) at three times the time.
constexpr int SMALL_NOISY_LEVEL = 5;
constexpr size_t NOISY_SHARE_DIVISOR = 16;
constexpr StripSettings SMALL_SETTINGS{0, 0, 0xDA, std::nullopt, SMALL_LEVEL};
// A chunk that libdeflate could not make (no memory for its state) is deflated by zlib instead.
constexpr StripSettings SMALL_FALLBACK_SETTINGS{6, Z_FILTERED, 0xDA, std::nullopt};
// Noise-like chunks where matches do not pay (smooth gradients, plasma, photographs) are coded
// byte by byte (deflate_byte_codes): on such rows every match deflate finds is short and far and
// costs more than the bytes it replaces. 4 to 10 % smaller than libdeflate's level 5 there (1 to
// 12 % under libpng's default), in a fifth of the time.
// Where under 3/16 of a chunk's filtered bytes are other than zero (text and controls, even over
// a noisy background) matches always pay. Above that, a sample of its rows (an eighth, from its
// middle) tells: its bytes' Huffman code against libdeflate's fastest level over them. From 3/8
// on (noise, photographs), byte codes are taken unless matches beat them on the sample (a
// dithered or tiled pattern); below that (a window over a plasma background), unless matches
// come within 7 % of them.
constexpr size_t MIXED_SHARE_NUM = 3, MIXED_SHARE_DEN = 16;
constexpr size_t NOISE_SHARE_NUM = 3, NOISE_SHARE_DEN = 8;
constexpr uint64_t MIXED_CODES_PERCENT = 93;

// One raw deflate stream, set up once and reset for each chunk.
class Deflater {
public:
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        if (open_) deflateEnd(&z_);
    }
    // The stream at its start with the settings applied, or nullptr when zlib fails.
    z_stream* ready(const StripSettings& settings) {
        if (open_ && (level_ != settings.level || strategy_ != settings.strategy)) {
            deflateEnd(&z_);
            open_ = false;
        }
        int rc = open_ ? deflateReset(&z_)
                       : deflateInit2(&z_, settings.level, Z_DEFLATED, -MAX_WBITS, 8, settings.strategy);
        open_ = open_ || rc == Z_OK;
        level_ = settings.level;
        strategy_ = settings.strategy;
        // A reset restores the level's own match settings.
        if (const auto& t = settings.tuning; rc == Z_OK && t)
            rc = deflateTune(&z_, t->good_length, t->max_lazy, t->nice_length, t->max_chain);
        return rc == Z_OK ? &z_ : nullptr;
    }

private:
    z_stream z_{};
    bool open_ = false;
    int level_ = 0;
    int strategy_ = 0;
};

// What one worker uses besides the image: its deflate state, its filtered rows and its deflate
// output (copied out at the compressed size). Kept for the next image: fresh pages cost a fault
// each, about a tenth of an encode's time on all cores.
struct LibdeflateFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

struct WorkerMemory {
    Deflater deflater;
    // One a level, since one image's pieces take up to three (the fastest samples noisy ones).
    std::unique_ptr<libdeflate_compressor, LibdeflateFree> compressors[13];
    std::vector<uint8_t> filtered;
    std::vector<uint8_t> deflated;
    // Each row's filter for byte codes where it differs from the one it was filtered with.
    std::vector<std::optional<PngFilter>> byte_code_filters;

    libdeflate_compressor* compressor_at(int level) {
        auto& c = compressors[level];
        if (!c) c.reset(libdeflate_alloc_compressor(level));
        return c.get();
    }
};

class WorkerMemoryShelf {
public:
    std::unique_ptr<WorkerMemory> take() {
        {
            std::lock_guard lock(mutex_);
            if (!kept_.empty()) {
                auto memory = std::move(kept_.back());
                kept_.pop_back();
                return memory;
            }
        }
        return std::make_unique<WorkerMemory>();
    }
    void give_back(std::unique_ptr<WorkerMemory> memory) {
        std::lock_guard lock(mutex_);
        kept_.push_back(std::move(memory));
    }
    void clear() {
        std::vector<std::unique_ptr<WorkerMemory>> gone;
        std::lock_guard lock(mutex_);
        gone.swap(kept_);
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<WorkerMemory>> kept_;
};

WorkerMemoryShelf& shelf() {
    static WorkerMemoryShelf* s = new WorkerMemoryShelf;  // never destroyed: workers may outlive exit's destructors
    return *s;
}

// Helper threads kept from image to image. Starting seven threads for each image took 0.5 to
// 3 ms before all of them worked (their stacks mapped anew while the first ones faulted memory
// in), a tenth to a third of an encode; a parked thread costs nothing until it is woken.
class HelperPool {
public:
    // Runs job on up to `helpers` pool threads and on this one; returns once every thread that
    // started it has returned. Helpers that wake after this thread has finished its share find
    // no place and are not waited for. False when another image holds the pool.
    bool run(size_t helpers, const std::function<void()>& job) {
        std::unique_lock busy(busy_, std::try_to_lock);
        if (!busy.owns_lock()) return false;
        {
            std::lock_guard lock(mutex_);
            while (threads_.size() < helpers) {
                try {
                    threads_.emplace_back([this, seen = generation_] { serve(seen); });
                } catch (const std::system_error&) {
                    break;  // fewer threads: the ones there and this one share the work
                }
            }
            job_ = &job;
            places_ = std::min(helpers, threads_.size());
            ++generation_;
        }
        wake_.notify_all();
        std::exception_ptr failed;
        try {
            job();
        } catch (...) {
            failed = std::current_exception();
        }
        std::unique_lock lock(mutex_);
        places_ = 0;
        done_.wait(lock, [this] { return running_ == 0; });
        job_ = nullptr;
        if (failed) std::rethrow_exception(failed);
        return true;
    }

private:
    void serve(uint64_t seen) {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (places_ == 0) continue;
            --places_;
            ++running_;
            const std::function<void()>* job = job_;
            lock.unlock();
            try {
                (*job)();
            } catch (...) {
                // the encoder marks what it could not do in the chunks themselves
            }
            lock.lock();
            if (--running_ == 0) done_.notify_all();
        }
    }

    std::mutex busy_;  // one image at a time
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> threads_;
    const std::function<void()>* job_ = nullptr;
    uint64_t generation_ = 0;
    size_t places_ = 0;
    size_t running_ = 0;
};

HelperPool& helper_pool() {
    static HelperPool* p = new HelperPool;  // never destroyed: its threads stay parked until exit
    return *p;
}

enum class ChunkState { Pending, Done, ZlibFailed, OutOfMemory };

struct Chunk {
    std::unique_ptr<uint8_t[]> deflated;
    size_t deflated_bytes = 0;
    size_t raw_bytes = 0;
    uLong adler = 1;
    ChunkState state = ChunkState::Pending;
};

// An earlier picture of the same size and its chunks, deflated with the same settings.
struct EarlierChunks {
    const RgbaImage& img;
    std::vector<Chunk>& chunks;
};

class ChunkEncoder {
public:
    // Chunks whose rows are unchanged from `earlier` are taken from it; work() stops taking new
    // chunks once `stop` is set.
    ChunkEncoder(const RgbaImage& img, const StripSettings& settings, std::optional<EarlierChunks> earlier = {},
                 const std::atomic<bool>* stop = nullptr)
        : img_(img), settings_(settings), row_bytes_(size_t(img.width) * 4), line_bytes_(row_bytes_ + 1),
          rows_per_chunk_(uint32_t(std::max<size_t>(1, std::min<size_t>(CHUNK_BYTES / line_bytes_, img.height)))),
          chunks_((img.height + rows_per_chunk_ - 1) / rows_per_chunk_), earlier_(earlier), stop_(stop) {
        if (settings_.libdeflate_level) order_by_cost();
    }

    std::vector<Chunk>& chunks() { return chunks_; }

    // Deflates chunks until none is left; several threads may run it at once.
    void work() {
        // This thread's memory, reused from chunk to chunk and from image to image.
        std::unique_ptr<WorkerMemory> memory;
        try {
            memory = shelf().take();
        } catch (const std::bad_alloc&) {
        }
        for (size_t i; (i = next_.fetch_add(1)) < chunks_.size();) {
            const size_t k = order_.empty() ? i : order_[i];
            if (stop_ && stop_->load(std::memory_order_relaxed)) break;  // the rest stay Pending
            if (take_earlier(k)) continue;
            if (!memory) {
                chunks_[k].state = ChunkState::OutOfMemory;
                continue;
            }
            try {
                deflate_chunk(k, *memory);
            } catch (const std::bad_alloc&) {
                chunks_[k].state = ChunkState::OutOfMemory;
            }
        }
        if (memory) {
            try {
                shelf().give_back(std::move(memory));
            } catch (const std::bad_alloc&) {
            }
        }
    }

private:
    // Small's noise-like chunks take up to ten times as long as flat ones, and where they come
    // last (a wallpaper below the windows) the other cores wait for them: the costliest are
    // started first, as a few sampled rows tell (how many of their 8-byte words differ from the
    // row above; a tenth of a millisecond at 1080p). The order changes no byte.
    void order_by_cost() {
        constexpr uint32_t SAMPLE_EVERY = 8;
        std::vector<std::pair<size_t, uint32_t>> cost(chunks_.size());
        for (size_t k = 0; k < chunks_.size(); ++k) {
            size_t differing = 0;
            for (uint32_t y = std::max(first_row(k), 1u); y < end_row(k); y += SAMPLE_EVERY) {
                const uint8_t* cur = img_.pixels.data() + size_t(y) * row_bytes_;
                for (size_t i = 0; i + 8 <= row_bytes_; i += 8) {
                    uint64_t a, b;
                    std::memcpy(&a, cur + i, 8);
                    std::memcpy(&b, cur + i - row_bytes_, 8);
                    differing += a != b;
                }
            }
            cost[k] = {differing, uint32_t(k)};
        }
        std::stable_sort(cost.begin(), cost.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        order_.resize(cost.size());
        for (size_t i = 0; i < cost.size(); ++i) order_[i] = cost[i].second;
    }

    // Returns how many filtered bytes are not zero where each row takes its own filter (0 otherwise);
    // then `code_filters` holds the rows whose filter for byte codes is another.
    size_t filter_rows(uint32_t row0, uint32_t row1, uint8_t* out,
                       std::vector<std::optional<PngFilter>>& code_filters) const {
        if (settings_.libdeflate_level) {
            size_t nonzero = 0;
            code_filters.resize(row1 - row0);
            for (uint32_t y = row0; y < row1; ++y, out += line_bytes_) {
                const uint8_t* cur = img_.pixels.data() + size_t(y) * row_bytes_;
                const uint8_t* above = y ? cur - row_bytes_ : nullptr;
                const PngFilterCosts costs = filter_costs(cur, above, row_bytes_);
                const PngFilter best = fewest_nonzero(costs);
                const PngFilter for_codes = least_magnitudes(costs);
                code_filters[y - row0] = for_codes == best ? std::nullopt : std::optional(for_codes);
                filter_row(best, cur, above, row_bytes_, out);
                nonzero += size_t(costs.nonzero[int(best)]);
            }
            return nonzero;
        }
        for (uint32_t y = row0; y < row1; ++y, out += line_bytes_) {
            const uint8_t* cur = img_.pixels.data() + size_t(y) * row_bytes_;
            filter_row(PngFilter::Up, cur, y ? cur - row_bytes_ : nullptr, row_bytes_, out);
        }
        return 0;
    }

    uint32_t first_row(size_t k) const { return uint32_t(k * rows_per_chunk_); }
    uint32_t end_row(size_t k) const { return std::min(img_.height, first_row(k) + rows_per_chunk_); }
    // The rows before a chunk that its dictionary reaches into (libdeflate's chunks have none).
    uint32_t lead_rows(uint32_t row0) const {
        if (settings_.libdeflate_level) return 0;
        return std::min<uint32_t>(row0, uint32_t((WINDOW_BYTES + line_bytes_ - 1) / line_bytes_));
    }

    // A chunk's bytes follow from its rows, its lead rows and the row above those (their
    // filters), and from whether it is the last; where all of that matches, the earlier chunk is it.
    bool take_earlier(size_t k) {
        if (!earlier_) return false;
        Chunk& old = earlier_->chunks[k];
        if (old.state != ChunkState::Done) return false;
        const uint32_t row0 = first_row(k);
        uint32_t from = row0 - lead_rows(row0);
        if (from > 0) --from;
        const size_t begin = size_t(from) * row_bytes_, end = size_t(end_row(k)) * row_bytes_;
        if (std::memcmp(earlier_->img.pixels.data() + begin, img_.pixels.data() + begin, end - begin) != 0)
            return false;
        chunks_[k] = std::move(old);
        old.state = ChunkState::Pending;
        return true;
    }

    void deflate_chunk(size_t k, WorkerMemory& memory) {
        std::vector<uint8_t>& filtered = memory.filtered;
        Chunk& chunk = chunks_[k];
        const uint32_t row0 = first_row(k);
        const uint32_t row1 = end_row(k);
        const uint32_t lead = lead_rows(row0);
        const size_t lead_bytes = size_t(lead) * line_bytes_;
        chunk.raw_bytes = size_t(row1 - row0) * line_bytes_;
        filtered.resize(lead_bytes + chunk.raw_bytes);
        const size_t nonzero = filter_rows(row0 - lead, row1, filtered.data(), memory.byte_code_filters);
        uint8_t* raw = filtered.data() + lead_bytes;
        const bool last = k + 1 == chunks_.size();
        if (settings_.libdeflate_level) {
            const bool noisy = nonzero * NOISY_SHARE_DIVISOR >= chunk.raw_bytes;
            if (noisy && byte_codes_pay(raw, row1 - row0, nonzero, memory)) {
                uint8_t* out = raw;
                for (uint32_t y = row0; y < row1; ++y, out += line_bytes_) {
                    const uint8_t* cur = img_.pixels.data() + size_t(y) * row_bytes_;
                    if (const auto filter = memory.byte_code_filters[y - row0])
                        filter_row(*filter, cur, y ? cur - row_bytes_ : nullptr, row_bytes_, out);
                }
                chunk.adler = libdeflate_adler32(1, raw, chunk.raw_bytes);
                const size_t capacity = deflate_byte_codes_bound(chunk.raw_bytes);
                if (memory.deflated.size() < capacity) memory.deflated.resize(capacity);
                keep(chunk, memory, deflate_byte_codes(raw, chunk.raw_bytes, last, memory.deflated.data()));
                return;
            }
            chunk.adler = libdeflate_adler32(1, raw, chunk.raw_bytes);  // the same sum, vectorised
            const int level = noisy ? SMALL_NOISY_LEVEL : settings_.libdeflate_level;
            if (std::optional<size_t> size = deflate_with_libdeflate(raw, chunk.raw_bytes, level, last, memory)) {
                keep(chunk, memory, *size);
                return;
            }
            deflate_with_zlib(SMALL_FALLBACK_SETTINGS, raw, 0, last, memory, chunk);
            return;
        }
        chunk.adler = adler32(adler32(0, nullptr, 0), raw, uInt(chunk.raw_bytes));
        deflate_with_zlib(settings_, raw, std::min(lead_bytes, WINDOW_BYTES), last, memory, chunk);
    }

    // The chunk's deflated bytes, copied out of the worker's memory at their size.
    static void keep(Chunk& chunk, const WorkerMemory& memory, size_t size) {
        chunk.deflated_bytes = size;
        chunk.deflated.reset(new uint8_t[size]);
        std::memcpy(chunk.deflated.get(), memory.deflated.data(), size);
        chunk.state = ChunkState::Done;
    }

    static void deflate_with_zlib(const StripSettings& settings, const uint8_t* raw, size_t dictionary, bool last,
                                  WorkerMemory& memory, Chunk& chunk) {
        z_stream* z = memory.deflater.ready(settings);
        if (!z) {
            chunk.state = ChunkState::ZlibFailed;
            return;
        }
        bool ok = dictionary == 0 || deflateSetDictionary(z, raw - dictionary, uInt(dictionary)) == Z_OK;
        const size_t capacity = deflateBound(z, chunk.raw_bytes) + 16;
        if (memory.deflated.size() < capacity) memory.deflated.resize(capacity);
        z->next_in = const_cast<uint8_t*>(raw);
        z->avail_in = uInt(chunk.raw_bytes);
        z->next_out = memory.deflated.data();
        z->avail_out = uInt(capacity);
        if (ok) {
            const int rc = deflate(z, last ? Z_FINISH : Z_SYNC_FLUSH);
            ok = last ? rc == Z_STREAM_END : rc == Z_OK && z->avail_in == 0 && z->avail_out > 0;
        }
        if (ok) keep(chunk, memory, z->total_out);
        else chunk.state = ChunkState::ZlibFailed;
    }

    // Whether a noisy chunk is coded byte by byte rather than deflated with matches, from a sample
    // of its own filtered rows, so that its bytes follow from its rows alone.
    bool byte_codes_pay(const uint8_t* raw, uint32_t rows, size_t nonzero, WorkerMemory& memory) const {
        const uint64_t raw_bytes = uint64_t(rows) * line_bytes_;
        if (uint64_t(nonzero) * MIXED_SHARE_DEN < raw_bytes * MIXED_SHARE_NUM) return false;
        const uint32_t sample_rows = std::max(1u, rows / 8);
        const uint8_t* sample = raw + size_t((rows - sample_rows) / 2) * line_bytes_;
        const size_t n = size_t(sample_rows) * line_bytes_;
        libdeflate_compressor* c = memory.compressor_at(1);
        if (!c) return false;
        const size_t capacity = libdeflate_deflate_compress_bound(c, n);
        if (memory.deflated.size() < capacity) memory.deflated.resize(capacity);
        const uint64_t matched = libdeflate_deflate_compress(c, sample, n, memory.deflated.data(), capacity);
        if (matched == 0) return false;
        const uint64_t coded = byte_code_bits(sample, n) / 8;
        if (uint64_t(nonzero) * NOISE_SHARE_DEN >= raw_bytes * NOISE_SHARE_NUM) return coded < matched;
        return coded * 100 < matched * MIXED_CODES_PERCENT;
    }

    // The size of the chunk as libdeflate deflates it, in memory.deflated, and unless it is the
    // last made the front of a longer stream; nullopt where libdeflate fails.
    static std::optional<size_t> deflate_with_libdeflate(const uint8_t* raw, size_t n, int level, bool last,
                                                         WorkerMemory& memory) {
        libdeflate_compressor* c = memory.compressor_at(level);
        if (!c) return std::nullopt;
        const size_t capacity = libdeflate_deflate_compress_bound(c, n) + DEFLATE_JOIN_ROOM;
        if (memory.deflated.size() < capacity) memory.deflated.resize(capacity);
        uint8_t* out = memory.deflated.data();
        const size_t size = libdeflate_deflate_compress(c, raw, n, out, capacity - DEFLATE_JOIN_ROOM);
        if (size == 0) return std::nullopt;
        return last ? std::optional(size) : make_deflate_joinable(out, size, n);
    }

    const RgbaImage& img_;
    const StripSettings settings_;
    const size_t row_bytes_;
    const size_t line_bytes_;
    const uint32_t rows_per_chunk_;
    std::vector<Chunk> chunks_;
    std::vector<uint32_t> order_;  // the chunks in the order they are taken (empty: in turn)
    const std::optional<EarlierChunks> earlier_;
    const std::atomic<bool>* const stop_;
    std::atomic<size_t> next_{0};
};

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

// Writes a zlib stream of known length as IDAT chunks of at most MAX_IDAT_BYTES, in pieces.
class IdatWriter {
public:
    IdatWriter(std::vector<uint8_t>& out, size_t total) : out_(out), remaining_(total) {}
    void put(const uint8_t* data, size_t n) {
        while (n > 0) {
            if (open_left_ == 0) open();
            const size_t take = std::min(n, open_left_);
            out_.insert(out_.end(), data, data + take);
            data += take, n -= take, open_left_ -= take;
            if (open_left_ == 0) put32be(out_, uint32_t(crc32(0, out_.data() + open_at_, uInt(out_.size() - open_at_))));
        }
    }

private:
    void open() {
        open_left_ = std::min(remaining_, MAX_IDAT_BYTES);
        remaining_ -= open_left_;
        put32be(out_, uint32_t(open_left_));
        open_at_ = out_.size();
        out_.insert(out_.end(), {'I', 'D', 'A', 'T'});
    }
    std::vector<uint8_t>& out_;
    size_t remaining_;
    size_t open_left_ = 0;
    size_t open_at_ = 0;
};

Status check_encodable(const RgbaImage& img) {
    if (img.width == 0) return fail(spng_text(SPNG_EWIDTH));
    if (img.height == 0) return fail(spng_text(SPNG_EHEIGHT));
    // Every zlib length (one chunk is at least one row) stays within its 32 bits.
    if (img.width > 0x7FFFFFFFu / 4 || img.height > 0x7FFFFFFFu || img.width * 4 + 1 > (1u << 30))
        return fail(spng_text(SPNG_EOVERFLOW));
    if (img.pixels.size() != size_t(img.width) * img.height * 4) return fail(spng_text(SPNG_EBUFSIZ));
    return {};
}

// Deflates the encoder's chunks on this thread and the helpers.
void run_encoder(ChunkEncoder& encoder) {
    const size_t chunk_count = encoder.chunks().size();
    {
        const size_t helpers = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), chunk_count) - 1;
        const std::function<void()> job = [&encoder] { encoder.work(); };
        if (helpers == 0 || !helper_pool().run(helpers, job)) {
            // Another image holds the pool (or there is one core): threads of this image's own.
            std::vector<std::jthread> own;
            try {
                own.reserve(helpers);
                while (own.size() < helpers) own.emplace_back(job);
            } catch (const std::exception&) {
                // fewer threads: the ones running and this one share the chunks
            }
            job();
        }
    }
}

Result<std::vector<uint8_t>> encode_png_chunks(const RgbaImage& img, const StripSettings& settings,
                                               std::optional<EarlierChunks> earlier) {
    if (auto ok = check_encodable(img); !ok) return fail(std::move(ok.error()));
    ChunkEncoder encoder(img, settings, earlier);
    run_encoder(encoder);
    std::vector<Chunk>& chunks = encoder.chunks();

    uLong adler = adler32(0, nullptr, 0);
    size_t zlib_bytes = 2 + 4;
    for (const Chunk& c : chunks) {
        if (c.state == ChunkState::OutOfMemory) return fail(spng_text(SPNG_EMEM));
        if (c.state != ChunkState::Done) return fail(spng_text(SPNG_EZLIB));
        zlib_bytes += c.deflated_bytes;
        adler = adler32_combine(adler, c.adler, z_off_t(c.raw_bytes));
    }

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.reserve(64 + zlib_bytes + (zlib_bytes / MAX_IDAT_BYTES + 1) * 12);
    std::vector<uint8_t> ihdr;
    put32be(ihdr, img.width);
    put32be(ihdr, img.height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, adaptive filters, no interlace
    put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
    IdatWriter idat(out, zlib_bytes);
    const uint8_t header[2] = {0x78, settings.zlib_flags};  // deflate, 32 KiB window
    idat.put(header, 2);
    for (Chunk& c : chunks) {
        idat.put(c.deflated.get(), c.deflated_bytes);
        c.deflated.reset();
    }
    const uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
    idat.put(trailer, 4);
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

const StripSettings& settings_for(PngSpeed speed) { return speed == PngSpeed::Fast ? FAST_SETTINGS : SMALL_SETTINGS; }

}  // namespace

struct PngDraft::Data {
    std::atomic<bool> stopped{false};
    bool prepared = false;
    PngSpeed speed = PngSpeed::Small;
    RgbaImage img;
    std::vector<Chunk> chunks;
};

PngDraft::PngDraft() : data_(std::make_unique<Data>()) {}
PngDraft::~PngDraft() = default;

void PngDraft::prepare(RgbaImage img, PngSpeed speed) {
    Data& d = *data_;
    if (d.prepared || !check_encodable(img)) return;
    d.prepared = true;
    try {
        ChunkEncoder encoder(img, settings_for(speed), std::nullopt, &d.stopped);
        run_encoder(encoder);
        d.chunks = std::move(encoder.chunks());
        d.speed = speed;
        d.img = std::move(img);
    } catch (const std::bad_alloc&) {
        d.chunks.clear();  // a draft without chunks: the encode deflates everything
    }
}

void PngDraft::stop() { data_->stopped = true; }

Result<std::vector<uint8_t>> encode_png(const RgbaImage& img, PngSpeed speed, PngDraft* draft) {
    try {
        std::optional<EarlierChunks> earlier;
        if (PngDraft::Data* d = draft ? draft->data_.get() : nullptr;
            d && !d->chunks.empty() && d->speed == speed && d->img.width == img.width && d->img.height == img.height)
            earlier.emplace(EarlierChunks{d->img, d->chunks});
        return encode_png_chunks(img, settings_for(speed), earlier);
    } catch (const std::bad_alloc&) {
        return fail(spng_text(SPNG_EMEM));
    }
}

void release_png_memory() { shelf().clear(); }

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

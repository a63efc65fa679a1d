// PNG encoding of a full 1920x1080 screen: the frozen overlay frame (Fast) and saved captures
// (Small), beside libpng at its default settings; zlib and libdeflate on one core over the same
// filtered rows; plus the rest of the frozen-frame path. Then saved captures of real screenshots
// (Screens/<file>): libpng's default size, the saved file's, their ratio and the pixel rate. They
// are read from the folders in QELVORY_BENCH_SCREENS (':' between them) or --screens=DIR, by
// default ../shared/bench/screens beside the source tree and native/bench/screens; a missing
// folder is skipped. native/bench/make_screens.sh DIR takes more from real programs.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "media/base64.h"
#include "media/bgra.h"
#include "media/png.h"
#include "screen_content.h"

namespace qelvory {
namespace {

const RgbaImage& screen() {
    static const RgbaImage img = bench::screen_like(1920, 1080);
    return img;
}

void report(benchmark::State& state, size_t out_bytes) {
    const size_t in_bytes = screen().pixels.size();
    state.SetBytesProcessed(int64_t(state.iterations() * in_bytes));
    state.counters["png_bytes"] = double(out_bytes);
    state.counters["ratio"] = double(in_bytes) / double(out_bytes);
}

// Encodes the screen (or img) once an iteration, each time after SETUP (untimed) when there is
// one, with the draft that SETUP makes when one is given, and reports the last image's size.
void encode_screen(benchmark::State& state, PngSpeed speed, const std::function<void()>& setup = {},
                   const RgbaImage& img = screen(), const std::unique_ptr<PngDraft>* draft = nullptr) {
    size_t size = 0;
    for (auto _ : state) {
        if (setup) {
            state.PauseTiming();
            setup();
            state.ResumeTiming();
        }
        auto png = encode_png(img, speed, draft ? draft->get() : nullptr);
        if (!png) {
            state.SkipWithError(png.error().c_str());
            return;
        }
        size = png->size();
        benchmark::DoNotOptimize(png->data());
    }
    report(state, size);
}

// What the program gives back 10 s after the last work: the encoder's working memory and the
// freed heap.
void quiet_spell() {
    release_png_memory();
    malloc_trim(0);
}

void BM_EncodePng(benchmark::State& state, PngSpeed speed) { encode_screen(state, speed); }
BENCHMARK_CAPTURE(BM_EncodePng, fast, PngSpeed::Fast)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EncodePng, small, PngSpeed::Small)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first image after a quiet spell.
void BM_EncodePngCold(benchmark::State& state, PngSpeed speed) { encode_screen(state, speed, quiet_spell); }
BENCHMARK_CAPTURE(BM_EncodePngCold, small, PngSpeed::Small)->Unit(benchmark::kMillisecond)->UseRealTime();

// A saved capture as the program makes it: the overlay's frame (Fast) was encoded when the hotkey
// was pressed, from memory given back by an earlier quiet spell.
void BM_EncodePngSmallAfterFast(benchmark::State& state) {
    encode_screen(state, PngSpeed::Small, [] {
        quiet_spell();
        benchmark::DoNotOptimize(encode_png(screen(), PngSpeed::Fast));
    });
}
BENCHMARK(BM_EncodePngSmallAfterFast)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same after a moment with nothing to do, as after the pause before a capture: the helper
// threads have been asleep since the overlay's frame.
void BM_EncodePngSmallAfterIdle(benchmark::State& state) {
    encode_screen(state, PngSpeed::Small, [] {
        benchmark::DoNotOptimize(encode_png(screen(), PngSpeed::Fast));
        usleep(300000);
    });
}
BENCHMARK(BM_EncodePngSmallAfterIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

// The saved capture after its draft was made from an earlier picture of the same area (during
// the pause): the same screen, or one whose text scrolled by one line (every piece changed
// below the first lines) or that changed in one text line only (a clock, a cursor).
void BM_EncodePngSmallWithDraft(benchmark::State& state, uint32_t scroll, bool one_line) {
    RgbaImage later = scroll ? bench::screen_like(1920, 1080, scroll) : screen();
    if (one_line) {
        later = screen();
        for (uint32_t x = 600; x < 640; ++x) later.pixels[(size_t(500) * 1920 + x) * 4] ^= 0x55;
    }
    std::unique_ptr<PngDraft> draft;
    const auto prepare = [&draft] {
        draft = std::make_unique<PngDraft>();
        draft->prepare(screen(), PngSpeed::Small);
    };
    encode_screen(state, PngSpeed::Small, prepare, later, &draft);
}
BENCHMARK_CAPTURE(BM_EncodePngSmallWithDraft, unchanged, 0u, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EncodePngSmallWithDraft, one_line_changed, 0u, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EncodePngSmallWithDraft, scrolled, 18u, false)->Unit(benchmark::kMillisecond)->UseRealTime();

void append_to_vector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// libpng at its default settings (adaptive filters, zlib level 6); empty when it fails.
std::vector<uint8_t> encode_libpng_default(const RgbaImage& img) {
    std::vector<png_const_bytep> rows(img.height);
    for (uint32_t y = 0; y < img.height; ++y) rows[y] = img.pixels.data() + size_t(y) * img.width * 4;
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append_to_vector, nullptr);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void BM_EncodePngLibpngDefault(benchmark::State& state) {
    size_t size = 0;
    for (auto _ : state) {
        auto out = encode_libpng_default(screen());
        if (out.empty()) {
            state.SkipWithError("libpng failed");
            return;
        }
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, size);
}
BENCHMARK(BM_EncodePngLibpngDefault)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rows as both encoders feed them to deflate: each row Up-filtered behind its filter byte.
const std::vector<uint8_t>& up_filtered_screen() {
    static const std::vector<uint8_t> rows = [] {
        const RgbaImage& img = screen();
        const size_t row_bytes = size_t(img.width) * 4;
        std::vector<uint8_t> out;
        out.reserve((row_bytes + 1) * img.height);
        for (uint32_t y = 0; y < img.height; ++y) {
            const uint8_t* cur = img.pixels.data() + y * row_bytes;
            out.push_back(2);
            for (size_t i = 0; i < row_bytes; ++i) out.push_back(uint8_t(cur[i] - (y ? cur[i - row_bytes] : 0)));
        }
        return out;
    }();
    return rows;
}

// One core, zlib at level 4 or 6 with the filtered strategy (Small adds a shorter match search).
void BM_DeflateOneCoreZlib(benchmark::State& state) {
    const auto& rows = up_filtered_screen();
    std::vector<uint8_t> out(compressBound(uLong(rows.size())));
    size_t size = 0;
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, int(state.range(0)), Z_DEFLATED, 15, 8, Z_FILTERED);
        z.next_in = const_cast<uint8_t*>(rows.data());
        z.avail_in = uInt(rows.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate failed");
        size = z.total_out;
        deflateEnd(&z);
    }
    report(state, size);
}
BENCHMARK(BM_DeflateOneCoreZlib)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);

// One core, libdeflate over the same Up-filtered rows (Small filters each row its own way and
// deflates pieces with libdeflate, each ended as a whole stream and joined).
void BM_DeflateOneCoreLibdeflate(benchmark::State& state) {
    const auto& rows = up_filtered_screen();
    libdeflate_compressor* c = libdeflate_alloc_compressor(int(state.range(0)));
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, rows.size()));
    size_t size = 0;
    for (auto _ : state) {
        size = libdeflate_zlib_compress(c, rows.data(), rows.size(), out.data(), out.size());
        if (size == 0) state.SkipWithError("libdeflate failed");
    }
    libdeflate_free_compressor(c);
    report(state, size);
}
BENCHMARK(BM_DeflateOneCoreLibdeflate)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);

// The frozen frame travels as a data URL.
void BM_Base64OfFastPng(benchmark::State& state) {
    const auto png = encode_png(screen(), PngSpeed::Fast).value();
    for (auto _ : state) benchmark::DoNotOptimize(base64_encode(png).data());
    state.SetBytesProcessed(int64_t(state.iterations() * png.size()));
}
BENCHMARK(BM_Base64OfFastPng)->Unit(benchmark::kMillisecond);

// X11 hands the screen over as BGRX.
void BM_BgraToRgba(benchmark::State& state) {
    const RgbaImage& img = screen();
    std::vector<uint8_t> out(img.pixels.size());
    for (auto _ : state) {
        bgra_to_rgba(img.pixels.data(), out.data(), img.pixels.size() / 4, true);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * img.pixels.size()));
}
BENCHMARK(BM_BgraToRgba)->Unit(benchmark::kMillisecond);

// ---- Real screenshots, saved as the program saves captures.

struct Screenshot {
    std::string name;
    RgbaImage img;
    size_t libpng_bytes;
};

// All threads' processor time, to tell the encoder's own cost from what other programs take.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_SaveScreenshot(benchmark::State& state, const Screenshot& shot) {
    size_t size = 0;
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) {
        auto png = encode_png(shot.img, PngSpeed::Small);
        if (!png) {
            state.SkipWithError(png.error().c_str());
            return;
        }
        size = png->size();
        benchmark::DoNotOptimize(png->data());
    }
    const double cpu_ms = (process_cpu_seconds() - cpu_before) * 1e3 / double(state.iterations());
    state.counters["cpu_ms"] = cpu_ms;  // on every thread, per encode
    state.counters["libpng_B"] = double(shot.libpng_bytes);
    state.counters["saved_B"] = double(size);
    state.counters["saved/libpng"] = double(size) / double(shot.libpng_bytes);
    state.counters["pixels"] = benchmark::Counter(double(state.iterations()) * shot.img.width * shot.img.height,
                                                  benchmark::Counter::kIsRate);
}

std::vector<std::filesystem::path> screen_folders(int argc, char** argv) {
    std::string list;
    if (const char* env = std::getenv("QELVORY_BENCH_SCREENS")) list = env;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--screens=", 10) == 0) list = argv[i] + 10;
    std::vector<std::filesystem::path> folders;
    if (list.empty()) {
        folders = {std::filesystem::path(QELVORY_SOURCE_DIR) / ".." / "shared" / "bench" / "screens",
                   std::filesystem::path(QELVORY_SOURCE_DIR) / "native" / "bench" / "screens"};
    } else {
        for (size_t from = 0, to; from <= list.size(); from = to + 1) {
            to = std::min(list.find(':', from), list.size());
            if (to > from) folders.emplace_back(list.substr(from, to - from));
        }
    }
    return folders;
}

// Every PNG of the folders, decoded, with libpng's size for it (computed once, untimed).
const std::vector<Screenshot>& load_screenshots(const std::vector<std::filesystem::path>& folders) {
    static std::vector<Screenshot> shots;
    for (const auto& folder : folders) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            std::fprintf(stderr, "bench_png: no screenshots in %s (skipped)\n", folder.string().c_str());
            continue;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.path().extension() == ".png") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            auto img = decode_png(bytes);
            if (!img) {
                std::fprintf(stderr, "bench_png: %s: %s (skipped)\n", file.string().c_str(), img.error().c_str());
                continue;
            }
            const size_t libpng_bytes = encode_libpng_default(*img).size();
            if (libpng_bytes == 0) continue;
            shots.push_back({file.stem().string(), std::move(*img), libpng_bytes});
        }
    }
    return shots;
}

}  // namespace
}  // namespace qelvory

int main(int argc, char** argv) {
    const auto folders = qelvory::screen_folders(argc, argv);
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
        if (std::strncmp(argv[i], "--screens=", 10) != 0) args.push_back(argv[i]);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    for (const auto& shot : qelvory::load_screenshots(folders))
        benchmark::RegisterBenchmark(("Screens/" + shot.name).c_str(), qelvory::BM_SaveScreenshot, std::cref(shot))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// A GIF recording's encoding: 30 frames of 480x270 screen content, as a 1920x1080 region
// shrinks to them, on one thread and on every core.
//
//   bench_gif [benchmark flags]          run the benchmarks
//   bench_gif --write-frames DIR         write the frames as DIR/frame_NN.png and this encoder's
//                                        GIF as DIR/qelvory.gif, for gif_compare.sh
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "media/gif_encoder.h"
#include "media/png.h"
#include "media/resize.h"
#include "screen_content.h"

// The resize this program used before, for the figures beside its own.
#define STBIR_ASSERT(x) ((void)0)
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

namespace qelvory {
namespace {

constexpr int FRAME_COUNT = 30;
constexpr int QUANTIZE_SPEED = 10;

// The text scrolls a little every frame, as in a recorded terminal or editor.
std::vector<RgbaImage> make_frames() {
    std::vector<RgbaImage> frames;
    for (int i = 0; i < FRAME_COUNT; ++i)
        frames.push_back(resize_triangle(bench::screen_like(1920, 1080, uint32_t(i) * 6), 480, 270).value());
    return frames;
}

const std::vector<RgbaImage>& frames() {
    static const std::vector<RgbaImage> all = make_frames();
    return all;
}

void BM_EncodeGif30Frames(benchmark::State& state) {
    const unsigned threads = unsigned(state.range(0));
    const auto& input = frames();  // made before timing starts
    size_t size = 0;
    for (auto _ : state) {
        auto gif = encode_gif(input, QUANTIZE_SPEED, threads);
        if (!gif) {
            state.SkipWithError(gif.error().c_str());
            return;
        }
        size = gif->size();
        benchmark::DoNotOptimize(gif->data());
    }
    state.counters["gif_bytes"] = double(size);
    state.counters["frames_per_s"] =
        benchmark::Counter(double(state.iterations() * FRAME_COUNT), benchmark::Counter::kIsRate);
}
// 0 is every hardware thread.
BENCHMARK(BM_EncodeGif30Frames)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Each recorded frame is shrunk from its capture while recording.
void BM_ResizeScreenToGifFrame(benchmark::State& state) {
    const RgbaImage screen = bench::screen_like(1920, 1080);
    for (auto _ : state) benchmark::DoNotOptimize(resize_triangle(screen, 480, 270)->pixels.data());
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ResizeScreenToGifFrame)->Unit(benchmark::kMillisecond);

void BM_ResizeScreenToGifFrameStb(benchmark::State& state) {
    const RgbaImage screen = bench::screen_like(1920, 1080);
    std::vector<uint8_t> out(480 * 270 * 4);
    int worst = 0;
    for (auto _ : state) {
        stbir_resize_uint8_generic(screen.pixels.data(), 1920, 1080, 1920 * 4, out.data(), 480, 270, 480 * 4, 4,
                                   STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                                   STBIR_COLORSPACE_LINEAR, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    const auto ours = resize_triangle(screen, 480, 270);
    for (size_t i = 0; ours && i < out.size(); ++i) worst = std::max(worst, std::abs(int(ours->pixels[i]) - int(out[i])));
    state.counters["max_level_difference"] = worst;
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ResizeScreenToGifFrameStb)->Unit(benchmark::kMillisecond);

int write_frames(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    char name[32];
    for (size_t i = 0; i < frames().size(); ++i) {
        std::snprintf(name, sizeof name, "frame_%02zu.png", i);
        if (auto ok = write_png_file(dir / name, frames()[i]); !ok) {
            std::fprintf(stderr, "%s: %s\n", name, ok.error().c_str());
            return 1;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    auto gif = encode_gif(frames(), QUANTIZE_SPEED, 1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!gif) {
        std::fprintf(stderr, "gif: %s\n", gif.error().c_str());
        return 1;
    }
    std::ofstream(dir / "qelvory.gif", std::ios::binary)
        .write(reinterpret_cast<const char*>(gif->data()), std::streamsize(gif->size()));
    std::printf("%.3f\n", seconds);  // encoding time on one thread, for the comparison table
    return 0;
}

}  // namespace
}  // namespace qelvory

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-frames") == 0) return qelvory::write_frames(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

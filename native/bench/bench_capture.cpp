// One monitor's capture over X11, as finish_selection and the frozen frame take it, and the pixel
// conversion on its own. Needs an X server of the size to measure:
//
//   xvfb-run -s "-screen 0 1920x1080x24" bench_capture
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "media/bgra.h"
#include "platform/linux/x11_screen.h"

namespace qelvory {
namespace {

// One connection stays open for the whole run, as GDK's does in the program: without one the
// server resets whenever its last client leaves, which is not what is measured here and makes the
// next connection fail while the reset runs.
bool have_display(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("no X display ($DISPLAY unset)");
        return false;
    }
    static auto keeper = X11ScreenCapture::open();
    if (!keeper) {
        state.SkipWithError(keeper.error().c_str());
        return false;
    }
    return true;
}

// A fresh connection's first capture: the shared segment is made and attached on the way.
void BM_X11CaptureFirst(benchmark::State& state) {
    if (!have_display(state)) return;
    for (auto _ : state) {
        state.PauseTiming();
        auto capture = X11ScreenCapture::open();
        if (!capture) {
            state.SkipWithError(capture.error().c_str());
            return;
        }
        auto monitors = (*capture)->monitors();
        state.ResumeTiming();
        auto image = monitors->front()->capture();
        benchmark::DoNotOptimize(image);
        state.PauseTiming();
        capture->reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_X11CaptureFirst)->Unit(benchmark::kMillisecond)->Iterations(20);

// Later captures of the same monitor reuse the segment.
void BM_X11CaptureSteady(benchmark::State& state) {
    if (!have_display(state)) return;
    auto capture = X11ScreenCapture::open();
    if (!capture) {
        state.SkipWithError(capture.error().c_str());
        return;
    }
    auto monitors = (*capture)->monitors();
    auto monitor = monitors->front();
    (void)monitor->capture();
    for (auto _ : state) {
        auto image = monitor->capture();
        benchmark::DoNotOptimize(image);
    }
    state.counters["width"] = *monitor->width();
    state.counters["height"] = *monitor->height();
    state.counters["shm"] = (*capture)->uses_shared_memory();
}
BENCHMARK(BM_X11CaptureSteady)->Unit(benchmark::kMillisecond);

void BM_BgraToRgba1080p(benchmark::State& state) {
    const size_t pixels = 1920 * 1080;
    std::vector<uint8_t> src(pixels * 4), dst(pixels * 4);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
    for (auto _ : state) {
        bgra_to_rgba(src.data(), dst.data(), pixels, true);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixels * 4));
}
BENCHMARK(BM_BgraToRgba1080p)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qelvory

BENCHMARK_MAIN();

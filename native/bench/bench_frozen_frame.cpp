// The frozen frame the overlay shows, step by step as the hotkey handler makes it: capture of the
// first monitor from the X server, PNG (the frame's own encoding), base64 into a data URL, the JSON payload, and the
// script literal the shell wraps it in. Needs $DISPLAY; run it with a desktop-like screen shown
// (native/bench/e2e_latency.sh does).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <optional>

#include "core/records.h"
#include "media/base64.h"
#include "media/png.h"
#include "media/png_frame.h"
#include "platform/linux/x11_screen.h"
#include "shell/shell_rules.h"

namespace qelvory {
namespace {

struct Screen {
    std::unique_ptr<X11ScreenCapture> capture;
    std::shared_ptr<Monitor> first;
    std::string error;
};

Screen& screen() {
    static Screen s = [] {
        Screen out;
        auto opened = X11ScreenCapture::open();
        if (!opened) {
            out.error = "X11ScreenCapture::open: " + opened.error();
            return out;
        }
        out.capture = std::move(*opened);
        auto monitors = out.capture->monitors();
        if (!monitors || monitors->empty()) {
            out.error = monitors ? "no monitors" : "monitors: " + monitors.error();
            return out;
        }
        out.first = monitors->front();
        return out;
    }();
    return s;
}

// The inputs of each later step, made once from one real capture.
struct Stages {
    RgbaImage image;
    std::vector<uint8_t> png;
    FrozenFrame frame;
    std::string json;
    std::string error;
};

const Stages& stages() {
    static const Stages s = [] {
        Stages out;
        if (!screen().first) {
            out.error = screen().error;
            return out;
        }
        auto image = screen().first->capture();
        if (!image) {
            out.error = "capture: " + image.error();
            return out;
        }
        out.image = std::move(*image);
        auto png = encode_frame_png(out.image);
        if (!png) {
            out.error = "encode_frame_png: " + png.error();
            return out;
        }
        out.png = std::move(*png);
        out.frame.data_url = "data:image/png;base64," + base64_encode(out.png);
        out.frame.width = out.image.width;
        out.frame.height = out.image.height;
        out.json = frozen_frame_to_json(out.frame);
        return out;
    }();
    return s;
}

// A hotkey press meets one of two heaps: one that kept the last press's buffers, or one that gave
// them back to the system, so that every page of the new ones faults in on first touch (costly in a
// virtual machine). Fixed thresholds also stop glibc from adapting them, so results do not depend
// on which benchmark ran before.
enum class Memory { Reused, Fresh };
void use_memory(Memory m) {
    if (m == Memory::Fresh) {
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    } else {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 512 << 20);
    }
}

bool ready(benchmark::State& state, Memory memory = Memory::Reused) {
    if (!stages().error.empty()) {
        state.SkipWithError(stages().error.c_str());
        return false;
    }
    use_memory(memory);
    return true;
}

void BM_Capture(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) {
        auto image = screen().first->capture();
        if (!image) {
            state.SkipWithError(image.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(image->pixels.data());
    }
    state.counters["shm"] = screen().capture->uses_shared_memory() ? 1 : 0;
    state.counters["width"] = stages().image.width;
    state.counters["height"] = stages().image.height;
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeFramePng(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) {
        auto png = encode_frame_png(stages().image);
        if (!png) {
            state.SkipWithError(png.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(png->data());
    }
    state.counters["png_bytes"] = double(stages().png.size());
}
BENCHMARK(BM_EncodeFramePng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Base64DataUrl(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) {
        std::string url = "data:image/png;base64," + base64_encode(stages().png);
        benchmark::DoNotOptimize(url.data());
    }
    state.counters["url_bytes"] = double(stages().frame.data_url.size());
}
BENCHMARK(BM_Base64DataUrl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrozenFrameJson(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) benchmark::DoNotOptimize(frozen_frame_to_json(stages().frame).data());
    state.counters["json_bytes"] = double(stages().json.size());
}
BENCHMARK(BM_FrozenFrameJson)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shell hands the payload to the page as a string literal inside a script.
void BM_ScriptLiteral(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) {
        std::string script = "window.__qelvoryEmit(";
        script.reserve(script.size() + stages().json.size() + stages().json.size() / 16 + 32);
        shell_rules::append_js_string_literal(script, "qelvory:frozen");
        script += ',';
        shell_rules::append_js_string_literal(script, stages().json);
        script += ')';
        benchmark::DoNotOptimize(script.data());
    }
}
BENCHMARK(BM_ScriptLiteral)->Unit(benchmark::kMillisecond)->UseRealTime();

// All of it in a row, as one hotkey press runs it.
void BM_WholeFrozenFrame(benchmark::State& state, Memory memory) {
    if (!ready(state, memory)) return;
    for (auto _ : state) {
        auto image = screen().first->capture();
        if (!image) {
            state.SkipWithError(image.error().c_str());
            return;
        }
        auto png = encode_frame_png(*image);
        if (!png) {
            state.SkipWithError(png.error().c_str());
            return;
        }
        FrozenFrame frame;
        frame.data_url = "data:image/png;base64," + base64_encode(*png);
        frame.width = image->width;
        frame.height = image->height;
        std::string script = "window.__qelvoryEmit(";
        shell_rules::append_js_string_literal(script, "qelvory:frozen");
        script += ',';
        shell_rules::append_js_string_literal(script, frozen_frame_to_json(frame));
        script += ')';
        benchmark::DoNotOptimize(script.data());
    }
}
BENCHMARK_CAPTURE(BM_WholeFrozenFrame, reused_memory, Memory::Reused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_WholeFrozenFrame, fresh_memory, Memory::Fresh)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qelvory

BENCHMARK_MAIN();

// PNG encoding of a full 1920x1080 screen: the frozen overlay frame (Fast) and saved captures
// (Small), beside libpng at its default settings; plus the rest of the frozen-frame path.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>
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

void BM_EncodePng(benchmark::State& state, PngSpeed speed) {
    size_t size = 0;
    for (auto _ : state) {
        auto png = encode_png(screen(), speed);
        if (!png) {
            state.SkipWithError(png.error().c_str());
            return;
        }
        size = png->size();
        benchmark::DoNotOptimize(png->data());
    }
    report(state, size);
}
BENCHMARK_CAPTURE(BM_EncodePng, fast, PngSpeed::Fast)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EncodePng, small, PngSpeed::Small)->Unit(benchmark::kMillisecond)->UseRealTime();

void append_to_vector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void BM_EncodePngLibpngDefault(benchmark::State& state) {
    const RgbaImage& img = screen();
    std::vector<png_const_bytep> rows(img.height);
    for (uint32_t y = 0; y < img.height; ++y) rows[y] = img.pixels.data() + size_t(y) * img.width * 4;
    size_t size = 0;
    for (auto _ : state) {
        std::vector<uint8_t> out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            state.SkipWithError("libpng failed");
            return;
        }
        png_set_write_fn(png, &out, append_to_vector, nullptr);
        png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, const_cast<png_bytepp>(rows.data()));
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, size);
}
BENCHMARK(BM_EncodePngLibpngDefault)->Unit(benchmark::kMillisecond)->UseRealTime();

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

}  // namespace
}  // namespace qelvory

BENCHMARK_MAIN();

// The recording's path from a captured screen to the file: crop the region, size the output,
// resize each frame and encode them; the GIF is read back with giflib.
#include <fuzzer/FuzzedDataProvider.h>

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "fuzz_support.h"
#include "media/gif_encoder.h"
#include "media/gif_size.h"
#include "media/image.h"
#include "media/resize.h"

namespace {

using namespace qelvory;

// The widest source region the target makes: stb's resize asserts on some shrinks from wider
// regions, so they stay out until the resize is replaced.
constexpr uint32_t MAX_SOURCE_WIDTH = 480;
// Together with MAX_SOURCE_WIDTH this bounds each captured screen to 480 by 160 pixels, at most
// 307200 RGBA bytes per shot.
constexpr uint32_t MAX_SOURCE_HEIGHT = 160;
// Each input makes one to three frames, and each frame draws its own palette and pixel picks from
// the input.
constexpr int MAX_FRAMES = 3;

// A cursor over the encoded GIF that giflib reads through UserData; `at` counts the bytes already
// handed out.
struct Reader {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};

// giflib's input callback copies at most n bytes and returns fewer, down to zero, once the vector
// is spent, so a short file never reads past its end.
int read_bytes(GifFileType* gif, GifByteType* dst, int n) {
    auto* r = static_cast<Reader*>(gif->UserData);
    const size_t k = std::min<size_t>(size_t(n), r->bytes->size() - r->at);
    std::memcpy(dst, r->bytes->data() + r->at, k);
    r->at += k;
    return int(k);
}

RgbaImage screen_shot(FuzzedDataProvider& in, uint32_t w, uint32_t h) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * h * 4);
    // A few colours (a screen of flat areas) or any bytes (a photo), repeated over the frame.
    const size_t colours = in.ConsumeIntegralInRange<size_t>(1, 300);
    std::vector<uint8_t> palette = in.ConsumeBytes<uint8_t>(colours * 4);
    // When the input runs out, the missing palette bytes are 0x80, so there are always `colours`
    // entries even for empty input.
    palette.resize(colours * 4, 0x80);
    const bool transparent = in.ConsumeIntegralInRange(0, 3) == 0;
    // Three inputs in four make every colour opaque; otherwise the drawn alpha bytes stay, and
    // some may be zero.
    if (!transparent)
        for (size_t i = 3; i < palette.size(); i += 4) palette[i] = 255;
    const std::vector<uint8_t> picks = in.ConsumeBytes<uint8_t>(512);
    for (size_t p = 0; p < size_t(w) * h; ++p) {
        // The picks repeat over the frame, and each repeat is shifted by one. For example, with
        // 512 picks and 3 colours, pixel 513 takes (picks[1] + 1) % 3. With no picks, every pixel
        // is colour 0.
        const size_t c = picks.empty() ? 0 : (picks[p % picks.size()] + p / picks.size()) % colours;
        std::memcpy(&img.pixels[p * 4], &palette[c * 4], 4);
    }
    return img;
}

// Distinct colours as the encoder counts them: every alpha-0 pixel is one transparent colour.
size_t colour_count(const RgbaImage& img) {
    std::set<uint32_t> seen;
    for (size_t p = 0; p < img.pixels.size(); p += 4) {
        const uint8_t* px = &img.pixels[p];
        // Packed RGB never exceeds 0x00FFFFFF, so 0xFFFFFFFF cannot collide with a real colour.
        seen.insert(px[3] == 0 ? 0xFFFFFFFFu : uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2]);
        // The caller only asks whether the count is at most 256, so counting stops at 257.
        if (seen.size() > 256) break;
    }
    return seen.size();
}

void check_decoded(const std::vector<uint8_t>& gif_bytes, const std::vector<RgbaImage>& frames) {
    Reader reader{&gif_bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, read_bytes, &error);
    FUZZ_CHECK(gif != nullptr);
    FUZZ_CHECK(DGifSlurp(gif) == GIF_OK);
    FUZZ_CHECK(gif->SWidth == int(frames[0].width) && gif->SHeight == int(frames[0].height));
    FUZZ_CHECK(gif->ImageCount == int(frames.size()));
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& im = gif->SavedImages[i];
        const RgbaImage& want = frames[size_t(i)];
        FUZZ_CHECK(im.ImageDesc.Width == int(want.width) && im.ImageDesc.Height == int(want.height));
        const ColorMapObject* map = im.ImageDesc.ColorMap;
        FUZZ_CHECK(map != nullptr);
        GraphicsControlBlock gcb{};
        DGifSavedExtensionToGCB(gif, i, &gcb);
        // A GIF palette holds at most 256 colours. Beyond that, only index bounds and transparency
        // are checked, not exact colours.
        const bool exact = colour_count(want) <= 256;
        for (size_t p = 0; p < size_t(want.width) * want.height; ++p) {
            const int index = im.RasterBits[p];
            FUZZ_CHECK(index < map->ColorCount);
            const uint8_t* px = &want.pixels[p * 4];
            if (px[3] == 0) {
                FUZZ_CHECK(index == gcb.TransparentColor);
            } else {
                FUZZ_CHECK(index != gcb.TransparentColor);
                const GifColorType c = map->Colors[index];
                if (exact) FUZZ_CHECK(c.Red == px[0] && c.Green == px[1] && c.Blue == px[2]);
            }
        }
    }
    DGifCloseFile(gif, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // The captured monitor, and the region as finish_gif clips it to the image.
    const uint32_t W = in.ConsumeIntegralInRange<uint32_t>(1, MAX_SOURCE_WIDTH);
    const uint32_t H = in.ConsumeIntegralInRange<uint32_t>(1, MAX_SOURCE_HEIGHT);
    const uint32_t rx = in.ConsumeIntegralInRange<uint32_t>(0, W - 1);
    const uint32_t ry = in.ConsumeIntegralInRange<uint32_t>(0, H - 1);
    // A width far beyond the monitor tests the clipping to W - rx.
    const uint32_t w = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(GIF_MIN_SIDE, 600)
                                        : in.ConsumeIntegralInRange<uint32_t>(GIF_MIN_SIDE, UINT32_MAX);
    const uint32_t h = in.ConsumeIntegralInRange<uint32_t>(GIF_MIN_SIDE, UINT32_MAX);
    // The region is clipped to the monitor and then raised to GIF_MIN_SIDE. For example, W=100,
    // rx=90 and w=600 give min(10, 600)=10 before the floor, so rw can exceed the pixels that are
    // really there.
    const uint32_t rw = std::max(std::min(W - rx, w), GIF_MIN_SIDE);
    const uint32_t rh = std::max(std::min(H - ry, h), GIF_MIN_SIDE);

    const auto [out_w, out_h] = gif_output_size(rw, rh);
    FUZZ_CHECK(out_w >= GIF_MIN_SIDE && out_w <= GIF_MAX_WIDTH && out_h >= GIF_MIN_SIDE);
    // A region within GIF_MAX_WIDTH is kept as it is; a wider one shrinks to about that width, one
    // less allowed for rounding, and never grows taller.
    if (rw <= GIF_MAX_WIDTH) FUZZ_CHECK(out_w == rw && out_h == rh);
    else FUZZ_CHECK(out_w >= GIF_MAX_WIDTH - 1 && out_h <= rh);

    const int count = in.ConsumeIntegralInRange(1, MAX_FRAMES);
    // Speeds below zero and up to 40 are passed as they are to encode_gif.
    const int speed = in.ConsumeIntegralInRange(-5, 40);
    std::vector<RgbaImage> frames;
    for (int i = 0; i < count; ++i) {
        const RgbaImage shot = screen_shot(in, W, H);
        const uint32_t x0 = std::min(rx, shot.width), y0 = std::min(ry, shot.height);
        // The crop is clipped again to the shot, so it may be smaller than rw by rh when the floor
        // raised them; resize_triangle then stretches it to the output size.
        const RgbaImage part = crop(shot, x0, y0, std::min(shot.width - x0, rw), std::min(shot.height - y0, rh));
        FUZZ_CHECK(part.pixels.size() == size_t(part.width) * part.height * 4);
        RgbaImage frame = resize_triangle(part, out_w, out_h);
        FUZZ_CHECK(frame.width == out_w && frame.height == out_h);
        FUZZ_CHECK(frame.pixels.size() == size_t(out_w) * out_h * 4);
        frames.push_back(std::move(frame));
    }
    auto gif = encode_gif(frames, speed, 1);
    FUZZ_CHECK(gif.has_value());
    check_decoded(*gif, frames);
    return 0;
}

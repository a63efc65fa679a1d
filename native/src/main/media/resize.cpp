// A triangle-filter resize of our own. stb_image_resize (the one Debian library with this filter
// whose support widens with the shrink factor) trips its own coefficient check for some sizes,
// and the libraries that are sound either have fixed-size kernels (pixman, gdk-pixbuf), apply the
// filter as one 2-D sum per pixel (pixman's convolution: 64 taps a pixel at 4:1), or bring a whole
// codec stack (swscale, vips). Two separable passes with precomputed weights are short and fast.
#include "media/resize.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace qelvory {
namespace {

// The weights of one axis: for output pixel j, count[j] weights for source pixels from first[j].
struct Axis {
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<uint32_t> offset;  // into weights
    std::vector<float> weights;
};

// Output pixel j is centred on source position (j + 0.5) / scale - 0.5. The tent reaches one
// source pixel when enlarging and 1 / scale source pixels when shrinking. Positions past an edge
// take the edge pixel; each pixel's weights are normalised to sum to 1.
Axis make_axis(uint32_t in, uint32_t out) {
    Axis a;
    a.first.resize(out);
    a.count.resize(out);
    a.offset.resize(out);
    const double scale = double(out) / double(in);
    const double radius = scale < 1.0 ? 1.0 / scale : 1.0;
    const int64_t last = int64_t(in) - 1;
    std::vector<double> row;
    for (uint32_t j = 0; j < out; ++j) {
        const double centre = (double(j) + 0.5) / scale - 0.5;
        const auto lo = int64_t(std::ceil(centre - radius));
        const auto hi = int64_t(std::floor(centre + radius));
        const int64_t first = std::clamp<int64_t>(lo, 0, last);
        const int64_t end = std::clamp<int64_t>(hi, 0, last);
        row.assign(size_t(end - first + 1), 0.0);
        double total = 0;
        for (int64_t i = lo; i <= hi; ++i) {
            const double w = 1.0 - std::fabs(double(i) - centre) / radius;
            if (w <= 0) continue;
            row[size_t(std::clamp<int64_t>(i, 0, last) - first)] += w;
            total += w;
        }
        // Trim zero weights at either end so no tap is wasted.
        size_t b = 0, e = row.size();
        while (b + 1 < e && row[b] == 0) ++b;
        while (e > b + 1 && row[e - 1] == 0) --e;
        a.first[j] = uint32_t(first) + uint32_t(b);
        a.count[j] = uint32_t(e - b);
        a.offset[j] = uint32_t(a.weights.size());
        for (size_t k = b; k < e; ++k) a.weights.push_back(float(row[k] / total));
    }
    return a;
}

uint8_t to_byte(float v) { return uint8_t(int(std::clamp(v + 0.5f, 0.0f, 255.0f))); }

RgbaImage resize(const RgbaImage& src, uint32_t w, uint32_t h) {
    RgbaImage out{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 0)};
    if (w == 0 || h == 0 || src.width == 0 || src.height == 0) return out;
    const Axis ax = make_axis(src.width, w);
    const Axis ay = make_axis(src.height, h);

    // Horizontal pass over the source rows that the vertical pass reads, into floats.
    const uint32_t row_lo = ay.first.front();
    const uint32_t row_hi = ay.first.back() + ay.count.back();
    const size_t out_row = size_t(w) * 4;
    std::vector<float> mid(size_t(row_hi - row_lo) * out_row);
    for (uint32_t y = row_lo; y < row_hi; ++y) {
        const uint8_t* s = src.pixels.data() + size_t(y) * src.width * 4;
        float* d = mid.data() + size_t(y - row_lo) * out_row;
        for (uint32_t x = 0; x < w; ++x) {
            const float* wt = ax.weights.data() + ax.offset[x];
            const uint8_t* p = s + size_t(ax.first[x]) * 4;
            float r = 0, g = 0, b = 0, a = 0;
            for (uint32_t t = 0, n = ax.count[x]; t < n; ++t, p += 4) {
                r += wt[t] * float(p[0]);
                g += wt[t] * float(p[1]);
                b += wt[t] * float(p[2]);
                a += wt[t] * float(p[3]);
            }
            d[x * 4 + 0] = r;
            d[x * 4 + 1] = g;
            d[x * 4 + 2] = b;
            d[x * 4 + 3] = a;
        }
    }

    // Vertical pass: whole rows at a time.
    std::vector<float> acc(out_row);
    for (uint32_t y = 0; y < h; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* wt = ay.weights.data() + ay.offset[y];
        for (uint32_t t = 0, n = ay.count[y]; t < n; ++t) {
            const float* m = mid.data() + size_t(ay.first[y] + t - row_lo) * out_row;
            const float k = wt[t];
            for (size_t i = 0; i < out_row; ++i) acc[i] += k * m[i];
        }
        uint8_t* d = out.pixels.data() + size_t(y) * out_row;
        for (size_t i = 0; i < out_row; ++i) d[i] = to_byte(acc[i]);
    }
    return out;
}

}  // namespace

Result<RgbaImage> resize_triangle(const RgbaImage& src, uint32_t w, uint32_t h) {
    if (src.width == w && src.height == h) return src;
    try {
        return resize(src, w, h);
    } catch (const std::bad_alloc&) {
        return fail("out of memory resizing a " + std::to_string(src.width) + "x" + std::to_string(src.height) +
                    " image to " + std::to_string(w) + "x" + std::to_string(h));
    }
}

}  // namespace qelvory

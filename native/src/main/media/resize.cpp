// A triangle-filter resize of our own. stb_image_resize (the one Debian library with this filter
// whose support widens with the shrink factor) trips its own coefficient check for some sizes,
// and the libraries that are sound either have fixed-size kernels (pixman, gdk-pixbuf), apply the
// filter as one 2-D sum per pixel (pixman's convolution: 64 taps a pixel at 4:1), or bring a whole
// codec stack (swscale, vips). Two separable passes with precomputed weights are short and fast.
#include "media/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The four channels of a pixel as one value, so that each tap is one multiply-add of all four.
#if defined(__GNUC__) || defined(__clang__)
typedef float Pixel __attribute__((vector_size(16)));
#else
struct Pixel {
    float c[4] = {0, 0, 0, 0};
    float& operator[](int i) { return c[i]; }
    float operator[](int i) const { return c[i]; }
    friend Pixel operator*(float k, const Pixel& p) { return {{k * p.c[0], k * p.c[1], k * p.c[2], k * p.c[3]}}; }
    Pixel& operator+=(const Pixel& o) {
        for (int i = 0; i < 4; ++i) c[i] += o.c[i];
        return *this;
    }
};
#endif

// One row of bytes as floats; with SSE2, sixteen bytes at a time.
void to_pixels(const uint8_t* s, Pixel* d, uint32_t n) {
    uint32_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= n; x += 4, s += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
        float* f = reinterpret_cast<float*>(d + x);
        _mm_storeu_ps(f, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
        _mm_storeu_ps(f + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
        _mm_storeu_ps(f + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
        _mm_storeu_ps(f + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
    }
#endif
    for (; x < n; ++x, s += 4) {
        Pixel p{};
        for (int c = 0; c < 4; ++c) p[c] = float(s[c]);
        d[x] = p;
    }
}

uint8_t to_byte(float v) { return uint8_t(int(std::clamp(v + 0.5f, 0.0f, 255.0f))); }

RgbaImage resize(const RgbaImage& src, uint32_t w, uint32_t h) {
    RgbaImage out{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 0)};
    if (w == 0 || h == 0 || src.width == 0 || src.height == 0) return out;
    const Axis ax = make_axis(src.width, w);
    const Axis ay = make_axis(src.height, h);

    // Each source row is filtered horizontally once, when the first output row needs it, into a
    // ring of as many rows as one output row reads: the work stays in the cache.
    uint32_t ring_rows = 1;
    for (uint32_t n : ay.count) ring_rows = std::max(ring_rows, n);
    std::vector<Pixel> ring(size_t(ring_rows) * w);
    std::vector<Pixel> line(src.width);
    uint32_t next_row = ay.first.front();
    auto filter_row = [&](uint32_t y) {
        const uint8_t* s = src.pixels.data() + size_t(y) * src.width * 4;
        to_pixels(s, line.data(), src.width);
        Pixel* d = ring.data() + size_t(y % ring_rows) * w;
        for (uint32_t x = 0; x < w; ++x) {
            const float* wt = ax.weights.data() + ax.offset[x];
            const Pixel* p = line.data() + ax.first[x];
            // Four sums in turn, so the additions do not wait on each other.
            Pixel a0{}, a1{}, a2{}, a3{};
            const uint32_t n = ax.count[x];
            uint32_t t = 0;
            for (; t + 4 <= n; t += 4) {
                a0 += wt[t] * p[t];
                a1 += wt[t + 1] * p[t + 1];
                a2 += wt[t + 2] * p[t + 2];
                a3 += wt[t + 3] * p[t + 3];
            }
            for (; t < n; ++t) a0 += wt[t] * p[t];
            a0 += a1;
            a2 += a3;
            a0 += a2;
            d[x] = a0;
        }
    };

    std::vector<Pixel> acc(w);
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t first = ay.first[y], n = ay.count[y];
        for (next_row = std::max(next_row, first); next_row < first + n; ++next_row) filter_row(next_row);
        std::fill(acc.begin(), acc.end(), Pixel{});
        const float* wt = ay.weights.data() + ay.offset[y];
        for (uint32_t t = 0; t < n; ++t) {
            const Pixel* m = ring.data() + size_t((first + t) % ring_rows) * w;
            const float k = wt[t];
            for (uint32_t x = 0; x < w; ++x) acc[x] += k * m[x];
        }
        uint8_t* d = out.pixels.data() + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x, d += 4)
            for (int c = 0; c < 4; ++c) d[c] = to_byte(acc[x][c]);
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

/*
 * Filters PNG rows of four-byte pixels with the five row filters and scores each filter on a row
 * so that a caller can choose one. The byte rule is written once in filtered(), and an SSE2 path
 * of 16 bytes and an AVX2 path of 32 (taken when the processor has it) repeat it; each vector path
 * covers bytes from BPP up to its last whole block and leaves the first pixel and the tail to the
 * scalar loop, so every path gives the same bytes and the same costs. filter_costs gathers all
 * five scores in one pass, fewest_nonzero or least_magnitudes picks a filter, and filter_row
 * writes that filter's type byte and then the filtered row; filter_row_best does all three. A null
 * row above stands for a row of zeros.
 */
#include "media/png_filter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Where the compiler can build for AVX2 beside the baseline, rows are filtered 32 bytes at a
// time on processors that have it (the choice and the bytes are the same).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QELVORY_FILTER_AVX2 1
#include <immintrin.h>
#endif

namespace qelvory {
namespace {

// a and c are always taken this many bytes back.
constexpr size_t BPP = 4;
// Filters in PngFilter order, None first, used as indexes into every cost array.
constexpr int FILTERS = 5;

// With p = a + b - c these are |p - a|, |p - b| and |p - c|, ties going to a, then b. Example: a
// 10, b 20, c 15 give pa 5, pb 5, pc 0, so c.
inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int pc = (a + b - 2 * c) < 0 ? 2 * c - a - b : a + b - 2 * c;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// a: the byte a pixel to the left, b: the byte above, c: the byte above a.
template <PngFilter F>
inline uint8_t filtered(uint8_t x, uint8_t a, uint8_t b, uint8_t c) {
    if constexpr (F == PngFilter::None) return x;
    if constexpr (F == PngFilter::Sub) return uint8_t(x - a);
    if constexpr (F == PngFilter::Up) return uint8_t(x - b);
    // a + b is an int, so 255 + 255 does not wrap before the halving.
    if constexpr (F == PngFilter::Average) return uint8_t(x - ((a + b) >> 1));
    if constexpr (F == PngFilter::Paeth) return uint8_t(x - paeth(a, b, c));
}

// The byte read as signed, made absolute: 3 and 253 both give 3, and 128 gives 128.
inline uint32_t magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

// What a filter leaves in a row: its bytes that are not zero, and the sum of their magnitudes
// as signed bytes.
struct Cost {
    uint64_t nonzero = 0;
    uint64_t magnitudes = 0;
    void add(uint8_t v) {
        nonzero += v != 0;
        magnitudes += magnitude(v);
    }
};

template <PngFilter F>
void filter_scalar(const uint8_t* row, const uint8_t* above, size_t from, size_t to, uint8_t* out) {
    for (size_t i = from; i < to; ++i) {
        // The first pixel has no left neighbour, so a and c are 0 for it.
        const uint8_t a = i >= BPP ? row[i - BPP] : 0, c = i >= BPP ? above[i - BPP] : 0;
        out[i] = filtered<F>(row[i], a, above[i], c);
    }
}

// All five filters from one read of each byte. It adds onto costs rather than setting them, so
// callers pass zeroed totals or the vector loop's totals.
void costs_scalar(const uint8_t* row, const uint8_t* above, size_t from, size_t to, Cost costs[FILTERS]) {
    for (size_t i = from; i < to; ++i) {
        const uint8_t x = row[i], b = above[i];
        const uint8_t a = i >= BPP ? row[i - BPP] : 0, c = i >= BPP ? above[i - BPP] : 0;
        costs[0].add(filtered<PngFilter::None>(x, a, b, c));
        costs[1].add(filtered<PngFilter::Sub>(x, a, b, c));
        costs[2].add(filtered<PngFilter::Up>(x, a, b, c));
        costs[3].add(filtered<PngFilter::Average>(x, a, b, c));
        costs[4].add(filtered<PngFilter::Paeth>(x, a, b, c));
    }
}

#if defined(__SSE2__)
// 16 bytes at a time from byte BPP on (every load stays inside the rows); the ends are scalar.
constexpr size_t LANES = 16;

// Inputs are bytes widened to 16 bits, so that a difference such as 0 - 255 keeps its sign; SSE2
// has no 16-bit absolute value, hence max(x, 0 - x).
inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {  // 16-bit lanes
    const __m128i zero = _mm_setzero_si128();
    __m128i pa = _mm_sub_epi16(b, c), pb = _mm_sub_epi16(a, c);
    __m128i pc = _mm_add_epi16(pa, pb);
    pa = _mm_max_epi16(pa, _mm_sub_epi16(zero, pa));
    pb = _mm_max_epi16(pb, _mm_sub_epi16(zero, pb));
    pc = _mm_max_epi16(pc, _mm_sub_epi16(zero, pc));
    // not_a marks lanes where a loses to b or to c, c_not_b those where c beats b; together they
    // choose as paeth() does, ties included.
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i c_not_b = _mm_cmpgt_epi16(pb, pc);
    const __m128i bc = _mm_or_si128(_mm_and_si128(c_not_b, c), _mm_andnot_si128(c_not_b, b));
    return _mm_or_si128(_mm_and_si128(not_a, bc), _mm_andnot_si128(not_a, a));
}

template <PngFilter F>
inline __m128i filtered16(const uint8_t* row, const uint8_t* above, size_t i) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    if constexpr (F == PngFilter::None) return x;
    // Reading at row + i - BPP is why vector blocks start at i = BPP.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - BPP));
    if constexpr (F == PngFilter::Sub) return _mm_sub_epi8(x, a);
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    if constexpr (F == PngFilter::Up) return _mm_sub_epi8(x, b);
    if constexpr (F == PngFilter::Average) {
        // avg_epu8 rounds up; the floor is one less where a + b is odd.
        const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
        // Example: a 3, b 4: avg_epu8 gives 4, (3 ^ 4) & 1 is 1, so 3, the floor of 7 / 2.
        return _mm_sub_epi8(x, avg);
    }
    if constexpr (F == PngFilter::Paeth) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i - BPP));
        const __m128i zero = _mm_setzero_si128();
        // Paeth needs 16-bit widths, so the 16 bytes go as two halves of 8 lanes and are packed
        // back; each result is 0..255, so the saturating pack changes nothing.
        const __m128i lo = paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
        const __m128i hi = paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
        return _mm_sub_epi8(x, _mm_packus_epi16(lo, hi));
    }
}

// Two 64-bit sums each: of the bytes that are zero, and of the bytes' magnitudes as signed bytes.
struct Sums16 {
    __m128i zeros = _mm_setzero_si128(), magnitudes = _mm_setzero_si128();
    void add(__m128i v) {
        const __m128i zero = _mm_setzero_si128();
        // cmpeq marks zero bytes 0xFF, masked down to 1, and sad_epu8 against zero adds up each 8
        // bytes into its 64-bit half.
        zeros = _mm_add_epi64(zeros, _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(v, zero), _mm_set1_epi8(1)), zero));
        // min(v, 0 - v) read unsigned is the same as magnitude(): for 200 it is min(200, 56) = 56,
        // and for 128 it is 128.
        magnitudes = _mm_add_epi64(magnitudes, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
    }
};

inline uint64_t total(__m128i sums) {
    uint64_t halves[2];
    std::memcpy(halves, &sums, sizeof halves);
    return halves[0] + halves[1];
}

// End of the whole 16-byte blocks after the first pixel; a row too short for one gives BPP.
// Example: 50 bytes give 4 + 2 * 16 = 36, leaving 36..50 to the scalar loop.
inline size_t vector_end(size_t row_bytes) {
    return row_bytes < BPP + LANES ? BPP : BPP + (row_bytes - BPP) / LANES * LANES;
}

void costs(const uint8_t* row, const uint8_t* above, size_t row_bytes, Cost out[FILTERS]) {
    const size_t end = vector_end(row_bytes);
    Sums16 s[FILTERS];
    for (size_t i = BPP; i < end; i += LANES) {
        s[0].add(filtered16<PngFilter::None>(row, above, i));
        s[1].add(filtered16<PngFilter::Sub>(row, above, i));
        s[2].add(filtered16<PngFilter::Up>(row, above, i));
        s[3].add(filtered16<PngFilter::Average>(row, above, i));
        s[4].add(filtered16<PngFilter::Paeth>(row, above, i));
    }
    for (int f = 0; f < FILTERS; ++f) {
        // The vector loop saw end - BPP bytes; those it did not count as zero are nonzero.
        out[f].nonzero = (end - BPP) - total(s[f].zeros);
        out[f].magnitudes = total(s[f].magnitudes);
    }
    // The totals are set first because costs_scalar adds to them. For rows shorter than BPP, end
    // lies past row_bytes and the tail loop does nothing.
    costs_scalar(row, above, 0, std::min(BPP, row_bytes), out);
    costs_scalar(row, above, end, row_bytes, out);
}

template <PngFilter F>
void filter_all(const uint8_t* row, const uint8_t* above, size_t row_bytes, uint8_t* out) {
    const size_t end = vector_end(row_bytes);
    for (size_t i = BPP; i < end; i += LANES)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), filtered16<F>(row, above, i));
    // The first pixel and the tail, which the vector loop does not touch.
    filter_scalar<F>(row, above, 0, std::min(BPP, row_bytes), out);
    filter_scalar<F>(row, above, end, row_bytes, out);
}
#else
// Marks builds without SSE2, where the AVX2 path below is left out as well.
#define QELVORY_FILTER_SCALAR_ONLY 1
void costs(const uint8_t* row, const uint8_t* above, size_t row_bytes, Cost out[FILTERS]) {
    // Adds onto out, which starts at zero from Cost's member defaults.
    costs_scalar(row, above, 0, row_bytes, out);
}

template <PngFilter F>
void filter_all(const uint8_t* row, const uint8_t* above, size_t row_bytes, uint8_t* out) {
    filter_scalar<F>(row, above, 0, row_bytes, out);
}
#endif

#if defined(QELVORY_FILTER_AVX2) && !defined(QELVORY_FILTER_SCALAR_ONLY)
// Functions so marked may use AVX2 while the rest of the file stays at the baseline; they run only
// when HAS_AVX2 is true.
#define AVX2 __attribute__((target("avx2")))
constexpr size_t WIDE = 32;

AVX2 inline __m256i paeth32(__m256i a, __m256i b, __m256i c) {  // 16-bit lanes
    __m256i pa = _mm256_sub_epi16(b, c), pb = _mm256_sub_epi16(a, c);
    __m256i pc = _mm256_add_epi16(pa, pb);
    pa = _mm256_abs_epi16(pa);
    pb = _mm256_abs_epi16(pb);
    pc = _mm256_abs_epi16(pc);
    const __m256i not_a = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
    // A 16-bit compare mask is all ones or all zeros in both bytes of a lane, so the byte-wise
    // blend picks whole lanes: c where pb > pc, else b.
    const __m256i bc = _mm256_blendv_epi8(b, c, _mm256_cmpgt_epi16(pb, pc));
    // a where not_a is clear, else the choice between b and c.
    return _mm256_blendv_epi8(a, bc, not_a);
}

template <PngFilter F>
AVX2 inline __m256i filtered32(const uint8_t* row, const uint8_t* above, size_t i) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
    if constexpr (F == PngFilter::None) return x;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i - BPP));
    if constexpr (F == PngFilter::Sub) return _mm256_sub_epi8(x, a);
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + i));
    if constexpr (F == PngFilter::Up) return _mm256_sub_epi8(x, b);
    if constexpr (F == PngFilter::Average) {
        const __m256i avg = _mm256_sub_epi8(_mm256_avg_epu8(a, b),
                                            _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
        return _mm256_sub_epi8(x, avg);
    }
    if constexpr (F == PngFilter::Paeth) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + i - BPP));
        const __m256i zero = _mm256_setzero_si256();
        // unpack and pack work within each 128-bit half, so the bytes come back in order.
        const __m256i lo = paeth32(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero),
                                   _mm256_unpacklo_epi8(c, zero));
        const __m256i hi = paeth32(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero),
                                   _mm256_unpackhi_epi8(c, zero));
        return _mm256_sub_epi8(x, _mm256_packus_epi16(lo, hi));
    }
}

struct Sums32 {
    // No initial values, so costs_avx2 zeroes them before its loop.
    __m256i zeros, magnitudes;
};

AVX2 inline void add32(Sums32& s, __m256i v) {
    const __m256i zero = _mm256_setzero_si256();
    s.zeros = _mm256_add_epi64(
        s.zeros, _mm256_sad_epu8(_mm256_and_si256(_mm256_cmpeq_epi8(v, zero), _mm256_set1_epi8(1)), zero));
    s.magnitudes = _mm256_add_epi64(s.magnitudes, _mm256_sad_epu8(_mm256_min_epu8(v, _mm256_sub_epi8(zero, v)), zero));
}

// Four 64-bit sums, one for each 8 bytes of the 32.
AVX2 inline uint64_t total32(__m256i sums) {
    uint64_t quarters[4];
    std::memcpy(quarters, &sums, sizeof quarters);
    return quarters[0] + quarters[1] + quarters[2] + quarters[3];
}

// As vector_end with 32-byte blocks. Example: 4000 bytes give 4 + 124 * 32 = 3972, leaving 28
// bytes to the scalar loop.
inline size_t wide_end(size_t row_bytes) {
    return row_bytes < BPP + WIDE ? BPP : BPP + (row_bytes - BPP) / WIDE * WIDE;
}

AVX2 void costs_avx2(const uint8_t* row, const uint8_t* above, size_t row_bytes, Cost out[FILTERS]) {
    const size_t end = wide_end(row_bytes);
    Sums32 s[FILTERS];
    for (auto& one : s) one.zeros = one.magnitudes = _mm256_setzero_si256();
    for (size_t i = BPP; i < end; i += WIDE) {
        add32(s[0], filtered32<PngFilter::None>(row, above, i));
        add32(s[1], filtered32<PngFilter::Sub>(row, above, i));
        add32(s[2], filtered32<PngFilter::Up>(row, above, i));
        add32(s[3], filtered32<PngFilter::Average>(row, above, i));
        add32(s[4], filtered32<PngFilter::Paeth>(row, above, i));
    }
    for (int f = 0; f < FILTERS; ++f) {
        out[f].nonzero = (end - BPP) - total32(s[f].zeros);
        out[f].magnitudes = total32(s[f].magnitudes);
    }
    costs_scalar(row, above, 0, std::min(BPP, row_bytes), out);
    costs_scalar(row, above, end, row_bytes, out);
}

template <PngFilter F>
AVX2 void filter_all_avx2(const uint8_t* row, const uint8_t* above, size_t row_bytes, uint8_t* out) {
    const size_t end = wide_end(row_bytes);
    for (size_t i = BPP; i < end; i += WIDE)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), filtered32<F>(row, above, i));
    filter_scalar<F>(row, above, 0, std::min(BPP, row_bytes), out);
    filter_scalar<F>(row, above, end, row_bytes, out);
}
#undef AVX2

// Read once at static initialization; every row's dispatch below only tests it.
const bool HAS_AVX2 = __builtin_cpu_supports("avx2");

void best_costs(const uint8_t* row, const uint8_t* above, size_t row_bytes, Cost out[FILTERS]) {
    if (HAS_AVX2) costs_avx2(row, above, row_bytes, out);
    else costs(row, above, row_bytes, out);
}

template <PngFilter F>
void filter_fastest(const uint8_t* row, const uint8_t* above, size_t row_bytes, uint8_t* out) {
    if (HAS_AVX2) filter_all_avx2<F>(row, above, row_bytes, out);
    else filter_all<F>(row, above, row_bytes, out);
}
#else
void best_costs(const uint8_t* row, const uint8_t* above, size_t row_bytes, Cost out[FILTERS]) {
    costs(row, above, row_bytes, out);
}

template <PngFilter F>
void filter_fastest(const uint8_t* row, const uint8_t* above, size_t row_bytes, uint8_t* out) {
    filter_all<F>(row, above, row_bytes, out);
}
#endif

}  // namespace

void filter_row(PngFilter filter, const uint8_t* row, const uint8_t* above, size_t row_bytes, uint8_t* out) {
    // A null above means the first row: the filters then see zeros above, so Up gives the same
    // bytes as None and Average subtracts half of a.
    std::vector<uint8_t> zeros;
    if (!above) {
        zeros.assign(row_bytes, 0);
        above = zeros.data();
    }
    // out needs row_bytes + 1 bytes: the filter's type byte, then the filtered bytes.
    out[0] = uint8_t(filter);
    switch (filter) {
        case PngFilter::None: std::memcpy(out + 1, row, row_bytes); break;
        case PngFilter::Sub: filter_fastest<PngFilter::Sub>(row, above, row_bytes, out + 1); break;
        case PngFilter::Up: filter_fastest<PngFilter::Up>(row, above, row_bytes, out + 1); break;
        case PngFilter::Average: filter_fastest<PngFilter::Average>(row, above, row_bytes, out + 1); break;
        case PngFilter::Paeth: filter_fastest<PngFilter::Paeth>(row, above, row_bytes, out + 1); break;
    }
}

PngFilterCosts filter_costs(const uint8_t* row, const uint8_t* above, size_t row_bytes) {
    std::vector<uint8_t> zeros;
    if (!above) {
        zeros.assign(row_bytes, 0);
        above = zeros.data();
    }
    // Cost's member defaults make these totals start at zero, which the scalar additions depend
    // on.
    Cost totals[FILTERS];
    best_costs(row, above, row_bytes, totals);
    PngFilterCosts out;
    for (int f = 0; f < FILTERS; ++f) {
        out.nonzero[f] = totals[f].nonzero;
        out.magnitudes[f] = totals[f].magnitudes;
    }
    return out;
}

// Fewest nonzero bytes wins, equal counts go to the smaller magnitude sum, and full ties to the
// earlier filter, since only a strictly smaller cost replaces best.
PngFilter fewest_nonzero(const PngFilterCosts& c) {
    int best = 0;
    for (int f = 1; f < FILTERS; ++f)
        if (c.nonzero[f] != c.nonzero[best] ? c.nonzero[f] < c.nonzero[best] : c.magnitudes[f] < c.magnitudes[best])
            best = f;
    return PngFilter(best);
}

// Only the magnitude sums count; ties go to the earlier filter.
PngFilter least_magnitudes(const PngFilterCosts& c) {
    int best = 0;
    for (int f = 1; f < FILTERS; ++f)
        if (c.magnitudes[f] < c.magnitudes[best]) best = f;
    return PngFilter(best);
}

// Scores the row, picks by fewest_nonzero, writes row_bytes + 1 bytes to out with that filter, and
// returns how many filtered bytes are nonzero.
size_t filter_row_best(const uint8_t* row, const uint8_t* above, size_t row_bytes, uint8_t* out) {
    const PngFilterCosts costs = filter_costs(row, above, row_bytes);
    const PngFilter best = fewest_nonzero(costs);
    filter_row(best, row, above, row_bytes, out);
    return size_t(costs.nonzero[int(best)]);
}

}  // namespace qelvory

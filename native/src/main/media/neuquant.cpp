#include "media/neuquant.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace qelvory {
namespace {

// Learning schedule: 100 cycles, after each of which the learning rate and the neighbourhood
// shrink; a neuron's bias makes rarely winning neurons easier to win, so none stays unused.
constexpr int LEARNING_CYCLES = 100;
constexpr float INITIAL_ALPHA = 1.0f;
constexpr float BETA = 1.0f / 1024.0f;  // frequency tracking rate
constexpr float GAMMA = 1024.0f;        // weight of the frequency in the bias
constexpr float RADIUS_DECAY = 30.0f;   // the radius loses 1/30 each cycle
// Sampling steps through the image by one of these primes, one that does not divide the pixel
// count, so the samples are spread over the whole image rather than down a few columns.
constexpr size_t PRIMES[] = {499, 491, 487, 503};
constexpr size_t MIN_SAMPLED_PIXELS = 503;  // smaller images are learnt from every pixel

// The arrays always have 256 slots so that the per-sample loops have a fixed length, which the
// compiler vectorises; slots past the network's size sit far outside the colour cube and never win.
constexpr size_t SLOTS = 256;
constexpr float UNUSED_SLOT = 1.0e6f;

class Network {
public:
    explicit Network(size_t size) : n_(size) {
        r_.fill(UNUSED_SLOT), g_.fill(UNUSED_SLOT), b_.fill(UNUSED_SLOT);
        freq_.fill(1.0f / float(n_)), bias_.fill(0.0f);
        // Start along the grey diagonal, black to white.
        for (size_t i = 0; i < n_; ++i) r_[i] = g_[i] = b_[i] = float(i) * 256.0f / float(n_);
    }

    void learn(std::span<const uint8_t> rgb, int sample_factor) {
        const size_t pixels = rgb.size() / 3;
        if (pixels == 0) return;
        if (pixels < MIN_SAMPLED_PIXELS) sample_factor = 1;
        const float alpha_decay = 30.0f + float(sample_factor - 1) / 3.0f;
        const size_t samples = pixels / size_t(sample_factor);
        const size_t cycle_length = std::max<size_t>(1, samples / LEARNING_CYCLES);

        size_t step = 1;
        if (pixels >= MIN_SAMPLED_PIXELS) {
            step = PRIMES[3];
            for (size_t p : PRIMES)
                if (pixels % p != 0) {
                    step = p;
                    break;
                }
        }

        float alpha = INITIAL_ALPHA;
        float radius = float(n_) / 8.0f;
        std::vector<float> neighbour_rate;
        int rad = 0;
        auto set_neighbourhood = [&] {
            rad = int(radius);
            if (rad <= 1) rad = 0;
            neighbour_rate.assign(size_t(rad), 0.0f);
            for (int m = 0; m < rad; ++m)
                neighbour_rate[size_t(m)] = alpha * float(rad * rad - m * m) / float(rad * rad);
        };
        set_neighbourhood();

        size_t pos = 0;
        for (size_t i = 1; i <= samples; ++i) {
            const float r = rgb[pos * 3], g = rgb[pos * 3 + 1], b = rgb[pos * 3 + 2];
            const size_t winner = contest(r, g, b);
            move(winner, alpha, r, g, b);
            for (int m = 1; m < rad; ++m) {
                const float rate = neighbour_rate[size_t(m)];
                if (winner + size_t(m) < n_) move(winner + size_t(m), rate, r, g, b);
                if (winner >= size_t(m)) move(winner - size_t(m), rate, r, g, b);
            }
            pos = (pos + step) % pixels;
            if (i % cycle_length == 0) {
                alpha -= alpha / alpha_decay;
                radius -= radius / RADIUS_DECAY;
                set_neighbourhood();
            }
        }
    }

    std::vector<Rgb> palette() const {
        std::vector<Rgb> out(n_);
        auto to_byte = [](float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
        for (size_t i = 0; i < n_; ++i) out[i] = {to_byte(r_[i]), to_byte(g_[i]), to_byte(b_[i])};
        return out;
    }

private:
    // Finds the neuron nearest the sample after the bias (the one that learns) and credits the
    // unbiased nearest one with a win.
    size_t contest(float r, float g, float b) {
        for (size_t i = 0; i < SLOTS; ++i) {
            dist_[i] = std::fabs(r_[i] - r) + std::fabs(g_[i] - g) + std::fabs(b_[i] - b);
            biased_[i] = dist_[i] - bias_[i];
        }
        const size_t nearest = first_minimum(dist_);
        const size_t biased = first_minimum(biased_);
        for (size_t i = 0; i < SLOTS; ++i) {
            const float decay = freq_[i] * BETA;
            freq_[i] -= decay;
            bias_[i] += decay * GAMMA;
        }
        freq_[nearest] += BETA;
        bias_[nearest] -= BETA * GAMMA;
        return biased;
    }

    // Index of the smallest value, the lowest index on a tie; searched four lanes at a time.
    static size_t first_minimum(const std::array<float, SLOTS>& v) {
        using Floats = float __attribute__((vector_size(16)));
        using Ints = int32_t __attribute__((vector_size(16)));
        Floats best;
        std::memcpy(&best, v.data(), sizeof best);
        Ints at = {0, 1, 2, 3}, index = at;
        for (size_t i = 4; i < SLOTS; i += 4) {
            Floats x;
            std::memcpy(&x, v.data() + i, sizeof x);
            index += 4;
            const Ints lower = x < best;
            best = lower ? x : best;
            at = lower ? index : at;
        }
        int winner = 0;
        for (int j = 1; j < 4; ++j)
            if (best[j] < best[winner] || (best[j] == best[winner] && at[j] < at[winner])) winner = j;
        return size_t(at[winner]);
    }

    void move(size_t i, float rate, float r, float g, float b) {
        r_[i] -= rate * (r_[i] - r);
        g_[i] -= rate * (g_[i] - g);
        b_[i] -= rate * (b_[i] - b);
    }

    size_t n_;
    std::array<float, SLOTS> r_, g_, b_, freq_, bias_, dist_, biased_;
};

}  // namespace

std::vector<Rgb> neuquant_palette(std::span<const uint8_t> rgb, size_t colours, int sample_factor) {
    colours = std::clamp<size_t>(colours, 1, 256);
    sample_factor = std::clamp(sample_factor, NEUQUANT_MIN_SAMPLE_FACTOR, NEUQUANT_MAX_SAMPLE_FACTOR);
    Network net(colours);
    net.learn(rgb, sample_factor);
    return net.palette();
}

NearestColour::NearestColour(std::span<const Rgb> palette) {
    by_green_.reserve(palette.size());
    for (size_t i = 0; i < palette.size() && i < 256; ++i)
        by_green_.push_back({palette[i][0], palette[i][1], palette[i][2], uint8_t(i)});
    std::stable_sort(by_green_.begin(), by_green_.end(),
                     [](const Entry& a, const Entry& b) { return a.g < b.g; });
    size_t e = 0;
    for (int g = 0; g < 256; ++g) {
        while (e < by_green_.size() && by_green_[e].g < g) ++e;
        start_[size_t(g)] = uint16_t(e);
    }
}

uint8_t NearestColour::find(uint8_t r8, uint8_t g8, uint8_t b8) const {
    const int r = r8, g = g8, b = b8;
    const int n = int(by_green_.size());
    int best = INT_MAX, best_index = 256;
    auto consider = [&](const Entry& e) {
        const int dr = e.r - r, dg = e.g - g, db = e.b - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < best || (d == best && e.index < best_index)) best = d, best_index = e.index;
    };
    int up = start_[g8], down = up - 1;
    // Entries are in green order, so once the green difference alone exceeds the best distance
    // no entry further out in that direction can win.
    while (up < n || down >= 0) {
        if (up < n) {
            const int dg = by_green_[size_t(up)].g - g;
            if (dg * dg > best)
                up = n;
            else
                consider(by_green_[size_t(up++)]);
        }
        if (down >= 0) {
            const int dg = g - by_green_[size_t(down)].g;
            if (dg * dg > best)
                down = -1;
            else
                consider(by_green_[size_t(down--)]);
        }
    }
    return uint8_t(best_index);
}

}  // namespace qelvory

#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qelvory {

using Rgb = std::array<uint8_t, 3>;

inline constexpr int NEUQUANT_MIN_SAMPLE_FACTOR = 1;   // every pixel: slowest, best
inline constexpr int NEUQUANT_MAX_SAMPLE_FACTOR = 30;  // fastest

// Kohonen self-organising colour quantisation (Dekker, 1994): a one-dimensional chain of
// `colours` neurons learns from every sample_factor-th pixel of rgb (3 bytes a pixel).
// Returns exactly `colours` entries (1 to 256); sample_factor is clamped to 1..30.
std::vector<Rgb> neuquant_palette(std::span<const uint8_t> rgb, size_t colours, int sample_factor);

// Nearest colour of a palette by squared distance in RGB, searched outward from the entries of
// similar green so that most candidates are never examined. Ties go to the lower index.
class NearestColour {
public:
    explicit NearestColour(std::span<const Rgb> palette);
    uint8_t find(uint8_t r, uint8_t g, uint8_t b) const;

private:
    struct Entry {
        int r, g, b;
        uint8_t index;
    };
    std::vector<Entry> by_green_;
    std::array<uint16_t, 256> start_{};  // first entry whose green is >= g
};

}  // namespace qelvory

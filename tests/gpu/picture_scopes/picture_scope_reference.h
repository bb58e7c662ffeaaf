// The luma waveform, RGB waveform and vectorscope computed on the host in double precision,
// straight from their definitions. The device holds the matrix, the pixels and the quantities
// the definitions call float in single precision: wherever a formula's step yields such a
// float, the reference rounds that step's exact result to float (`to_float`), as the device's
// correctly rounded single-precision arithmetic does; every other step is exact.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "half_image.h"

using colour_matrix = std::array<float, 16>;

// Rows Y, U, V (r, g, b, offset) of full-range R'G'B' to Y'CbCr for the given luma weights of red
// and blue; row 3 zero.
colour_matrix luma_chroma_matrix(double red_weight, double blue_weight);
colour_matrix bt709_matrix();
colour_matrix bt601_matrix();

double to_float(double value);

// Counts of partials 0 .. S - 1 as the accumulator holds them after the merge (partial 0 the
// totals, the others their own counts), and the flag words.
struct scope_counts {
    std::vector<uint32_t> partials;  // S x 65536 words (S x 196608 for the RGB waveform)
    std::vector<uint32_t> flags;     // 6 words for a waveform, 1 for the vectorscope
};

scope_counts reference_luma_waveform(const half_image& image, const colour_matrix& matrix,
                                     unsigned int partials);
scope_counts reference_rgb_waveform(const half_image& image, unsigned int partials);
scope_counts reference_vectorscope(const half_image& image, const colour_matrix& matrix,
                                   unsigned int partials);

// The first picture row of each of the 18 vectorscope bands, and 256 at the end.
std::array<unsigned int, 19> vectorscope_band_edges();

// A picture value: min(255, trunc(scaled)), with scaled below 0 or not a number giving 0.
uint8_t picture_value(double scaled);
// The picture a scope makes from partial 0 (4 bytes a cell), starting from `before`.
std::vector<uint8_t> luma_picture(const scope_counts& counts, float intensity, std::vector<uint8_t> before);
std::vector<uint8_t> rgb_picture(const scope_counts& counts, float intensity);
std::vector<uint8_t> vectorscope_picture(const scope_counts& counts, float intensity);

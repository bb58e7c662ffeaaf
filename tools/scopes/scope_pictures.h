// Drawing the scopes' results as RGB pictures a person can read: the histogram from its vertex
// heights, the waveforms and the vectorscope from the 256 x 256 pictures the library makes,
// enlarged twice, with their graticules.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "colour_matrices.h"
#include "cuda_cpu_vector_types.h"

struct rgb_picture {
    unsigned int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // rows packed, top row first

    rgb_picture(unsigned int w, unsigned int h, uint8_t grey);
    uint8_t* at(unsigned int x, unsigned int y) { return &rgb[(size_t{y} * width + x) * 3]; }
};

struct bin_range {
    unsigned int first, last;
};

// 1024 bins across, bar heights on a logarithmic scale, the channels added where they overlap,
// grey lines at the first and last bin in use (none when no bin is).
rgb_picture draw_histogram(const std::vector<float2>& vertices, std::optional<bin_range> in_use);

// `cells` is a scope picture of the library: 256 x 256 cells of 4 bytes. The brightness of a
// trace follows the cell's byte on a logarithmic scale, so that a single sample shows.
//
// Luma waveform: the image's strips left to right, levels from black at the bottom to white at
// the top, graticule lines every tenth of the range.
rgb_picture draw_luma_waveform(const std::vector<uint8_t>& cells);
// RGB waveform as a parade (red, green, blue panels side by side) or overlaid in one panel.
rgb_picture draw_rgb_parade(const std::vector<uint8_t>& cells);
rgb_picture draw_rgb_overlay(const std::vector<uint8_t>& cells);
// Vectorscope: U to the right, V upwards, the disc's edge (red when the scope flagged pixels
// outside the disc, grey otherwise), the axes, and target boxes where the matrix puts 75% (large)
// and 100% (small) red, yellow, green, cyan, blue and magenta, for the targets inside the disc.
rgb_picture draw_vectorscope(const std::vector<uint8_t>& cells, const colour_matrix& matrix,
                             bool pixels_outside_disc);

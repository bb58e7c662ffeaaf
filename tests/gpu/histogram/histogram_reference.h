// The histogram scope computed on the host in double precision, straight from its definition.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "half_image.h"

struct histogram_result {
    std::vector<uint32_t> partials;  // tiles x 3072 words, after the merge
    uint32_t below = 0;
    uint32_t above = 0;
    std::array<uint32_t, 10> stats{};
    std::vector<float> heights;                  // 1024 x 3: vertex y of bin b, channel c
    std::vector<uint16_t> levels;                // 1024
    std::array<std::vector<uint16_t>, 3> lists;  // 256 each
};

histogram_result reference_histogram(const half_image& image, unsigned int tiles, unsigned int ignore_mask);

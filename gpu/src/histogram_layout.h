// Word layout of the histogram buffer, shared by the export and its kernels.
#pragma once

#include <cstddef>

#include "cuda_platform.h"

namespace histogram_layout {

constexpr unsigned int bins = 1024;
constexpr unsigned int channels = 3;  // R, G, B
constexpr unsigned int partial_words = bins * channels;
constexpr unsigned int flag_words = 2;  // below bin 0, above the last bin
constexpr unsigned int stats_words = 10;

// Tile p's count of bin b, channel c is at word p x partial_words + channels x b + c.
__host__ __device__ constexpr size_t partial_offset(unsigned int tile) {
    return size_t{tile} * partial_words;
}
__host__ __device__ constexpr size_t below_flag_offset(unsigned int tiles) {
    return size_t{tiles} * partial_words;
}
__host__ __device__ constexpr size_t above_flag_offset(unsigned int tiles) {
    return below_flag_offset(tiles) + 1;
}
__host__ __device__ constexpr size_t stats_offset(unsigned int tiles) {
    return size_t{tiles} * (partial_words + 8);
}

// Statistics record, words in order.
enum stats_word : unsigned int {
    red_first,
    red_last,
    green_first,
    green_last,
    blue_first,
    blue_last,
    any_first,
    any_last,
    peak_bin,
    peak_count,
};

// rgbChannelIgnoreMask: 16 ignores red, 32 green, 64 blue.
__host__ __device__ constexpr unsigned int ignore_bit(unsigned int channel) {
    return 16u << channel;
}

}  // namespace histogram_layout

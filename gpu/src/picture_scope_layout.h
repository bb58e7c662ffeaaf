// Word layout of the scopes that end in a 256 x 256 picture (luma waveform, RGB waveform,
// vectorscope), shared by the exports and their kernels.
#pragma once

#include <cstddef>

#include "cuda_platform.h"

namespace picture_scope_layout {

// The picture: 256 x 256 cells of 4 bytes, cell (row, column) at row x 256 + column. A waveform's
// rows are levels (0 black .. 255 white) and its columns strips of the image; the vectorscope's
// columns are U and its rows V, from -0.5 at cell 0.
constexpr unsigned int side = 256;
constexpr unsigned int cells = side * side;
constexpr size_t picture_bytes = size_t{cells} * 4;

// ---- Waveforms -----------------------------------------------------------------------
// Counts in sixteenths of a sample: each sample adds 16, split between its two nearest levels.
constexpr unsigned int sample_weight = 16;
constexpr unsigned int levels = side;
constexpr unsigned int strips = side;
constexpr unsigned int rgb_channels = 3;
// A waveform accumulator reserves this many words per partial, whatever it uses of them; the
// six flag words follow the last partial's share.
constexpr size_t waveform_partial_stride = 262144;
constexpr unsigned int waveform_flag_words = 6;
// Flag words: luma below 0 at 0, above 1 at 3; RGB channel c below 0 at c, above 1 at 3 + c.
constexpr unsigned int below_flag = 0;
constexpr unsigned int above_flag = 3;

__host__ __device__ constexpr size_t waveform_flags_offset(unsigned int partials) {
    return size_t{partials} * waveform_partial_stride;
}
// Luma: partial p's weight of (level, strip) is one word; partials lie 65536 words apart.
__host__ __device__ constexpr size_t luma_word(unsigned int partial, unsigned int level, unsigned int strip) {
    return size_t{partial} * cells + size_t{level} * side + strip;
}
// RGB: three words a cell (R, G, B); partials lie 196608 words apart.
__host__ __device__ constexpr size_t rgb_word(unsigned int partial, unsigned int level, unsigned int strip,
                                              unsigned int channel) {
    return rgb_channels * luma_word(partial, level, strip) + channel;
}

// ---- Vectorscope ---------------------------------------------------------------------------
// The picture's rows are counted in 18 bands of 14 or 15 rows, one block per band.
constexpr unsigned int bands = 18;
constexpr unsigned int band_rows_max = 15;

// Partial p's count of (row, column) at p x 65536 + row x 256 + column; the flag word follows
// the last partial.
__host__ __device__ constexpr size_t vectorscope_flag_offset(unsigned int partials) {
    return size_t{partials} * cells;
}

}  // namespace picture_scope_layout

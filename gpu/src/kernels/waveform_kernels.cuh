// Luma and RGB waveform kernels: each block counts one strip's share of rows into shared
// counters (one partial per block row), the merge adds the partials, and the conversion turns
// the totals into the 256 x 256 picture.
#pragma once

#include "../picture_scope_layout.h"
#include "colour_matrix.cuh"
#include "scope_rules.cuh"

// The block's area: strip blockIdx.y (tile column s mod tileW, tile row s div tileW) and, of its
// rows, the share of partial blockIdx.x: rowsPerPart = max(rows / partials, 1) in float. The last
// partial runs to the strip's last row, so float rounding never drops rows; a partial past the
// strip's rows is empty rather than wrapping.
__device__ __forceinline__ scope_area waveform_block_area(unsigned int imgW, unsigned int imgH,
                                                          unsigned int tileW, unsigned int tileH) {
    const unsigned int strip = blockIdx.y;
    const scope_area tile = tile_area(imgW, imgH, tileW, tileH, strip % tileW, strip / tileW);
    const unsigned int part = blockIdx.x, parts = gridDim.x;
    const float rows_per_part =
        fmaxf(__fdiv_rn(__uint2float_rn(tile.height()), __uint2float_rn(parts)), 1.0f);
    const unsigned int begin = tile.y0 + __float2uint_rz(__fmul_rn(rows_per_part, __uint2float_rn(part)));
    unsigned int end = tile.y1;
    if (part + 1 < parts) {
        end = min(end, tile.y0 + __float2uint_rz(__fmul_rn(rows_per_part, __uint2float_rn(part + 1))));
    }
    return {tile.x0, tile.x1, begin, max(begin, end)};
}

// A sample value in 0 .. 1 splits its 16 units between level trunc(v x 255) and the next one:
// the lower level keeps trunc(16 - 16 x frac), frac being the part above the level.
struct level_split {
    unsigned int level;
    unsigned int low_weight;

    __device__ static level_split of(float value) {
        const float scaled = __fmul_rn(value, 255.0f);
        const unsigned int level = __float2uint_rz(scaled);
        const float fraction = __fsub_rn(scaled, __uint2float_rn(level));
        return {level, __float2uint_rz(__fsub_rn(16.0f, __fmul_rn(16.0f, fraction)))};
    }
};

// The last sample value a thread met and how often in a row: a run costs at most two shared
// atomic adds (run x weight on each of the two levels).
struct level_run {
    float value = 0.0f;
    level_split split{0, 0};
    unsigned int length = 0;

    __device__ void add(float new_value, unsigned int* counters, unsigned int stride, unsigned int offset) {
        if (length > 0 && new_value == value) {
            ++length;
            return;
        }
        flush(counters, stride, offset);
        value = new_value;
        split = level_split::of(new_value);
        length = 1;
    }
    __device__ void flush(unsigned int* counters, unsigned int stride, unsigned int offset) {
        using picture_scope_layout::sample_weight;
        if (length == 0) return;
        if (split.low_weight > 0)
            atomicAdd(&counters[stride * split.level + offset], length * split.low_weight);
        if (split.low_weight < sample_weight) {
            atomicAdd(&counters[stride * (split.level + 1) + offset],
                      length * (sample_weight - split.low_weight));
        }
        length = 0;
    }
};

// Whether a sample lies below 0, above 1 (not a number counts as above: it has no level), or
// within the levels.
enum class sample_range { below, above, within };

__device__ __forceinline__ sample_range range_of(float value) {
    if (value < 0.0f) return sample_range::below;
    if (!(value <= 1.0f)) return sample_range::above;
    return sample_range::within;
}

// Block (partial p, strip s): the luma Y (colour matrix row 0) of every pixel of its area.
__global__ void _LUK_WaveformLuma(unsigned short* pImage, unsigned int imgW, unsigned int imgH,
                                  unsigned int tileW, unsigned int tileH, unsigned int* pDevWaveLumaInt,
                                  unsigned int subWaveCount) {
    using namespace picture_scope_layout;
    QV_SHARED(unsigned int, counters, [levels]);
    if (tileW > imgW || tileH > imgH) return;
    const scope_area area = waveform_block_area(imgW, imgH, tileW, tileH);

    for (unsigned int k = threadIdx.x; k < levels; k += blockDim.x) counters[k] = 0;
    __syncthreads();

    const matrix_row luma = matrix_row::load(matrix_luma_row);
    level_run run;
    bool below = false, above = false;
    for (area_walk walk(area, imgW, threadIdx.x, blockDim.x); !walk.done(); walk.advance()) {
        const size_t pixel = walk.pixel();
        const float y = luma.apply(image_component(pImage, pixel, 0), image_component(pImage, pixel, 1),
                                   image_component(pImage, pixel, 2));
        switch (range_of(y)) {
            case sample_range::below:
                below = true;
                break;
            case sample_range::above:
                above = true;
                break;
            case sample_range::within:
                run.add(y, counters, 1, 0);
                break;
        }
    }
    run.flush(counters, 1, 0);
    unsigned int* flags = pDevWaveLumaInt + waveform_flags_offset(subWaveCount);
    if (below) qv_raise_flag(&flags[below_flag]);
    if (above) qv_raise_flag(&flags[above_flag]);
    __syncthreads();

    for (unsigned int level = threadIdx.x; level < levels; level += blockDim.x)
        pDevWaveLumaInt[luma_word(blockIdx.x, level, blockIdx.y)] = counters[level];
}

__global__ void _GPU_WaveLumaMerge(unsigned int* pDevWaveLumaInt, unsigned int subWaveCount) {
    using namespace picture_scope_layout;
    merge_partials(pDevWaveLumaInt, cells, 1, cells, subWaveCount);
}

// Thread t of block x: cell x x 256 + t. Byte 0 the level's samples times the intensity; byte 3
// marks a lit cell; bytes 1 and 2, and byte 3 of a dark cell, are left as they were.
__global__ void _GPU_WaveLumaIntToByte(unsigned char* pDevWave, unsigned int* pDevWaveLumaInt,
                                       float statsIntensity) {
    using namespace picture_scope_layout;
    const unsigned int cell = blockIdx.x * blockDim.x + threadIdx.x;
    if (cell >= cells) return;
    const unsigned int value = picture_byte(
        __fmul_rn(__fmul_rn(__uint2float_rn(pDevWaveLumaInt[cell]), 1.0f / sample_weight), statsIntensity));
    pDevWave[4 * cell] = static_cast<unsigned char>(value);
    if (value != 0) pDevWave[4 * cell + 3] = 255;
}

// Block (partial p, strip s): R, G and B of every pixel of its area, each on its own levels.
__global__ void _GPU_WaveformRgb(unsigned short* pImage, unsigned int imgW, unsigned int imgH,
                                 unsigned int tileW, unsigned int tileH, unsigned int* pDevWaveRgbInt,
                                 unsigned int subWaveCount) {
    using namespace picture_scope_layout;
    QV_SHARED(unsigned int, counters, [levels * rgb_channels]);
    if (tileW > imgW || tileH > imgH) return;
    const scope_area area = waveform_block_area(imgW, imgH, tileW, tileH);

    for (unsigned int k = threadIdx.x; k < levels * rgb_channels; k += blockDim.x) counters[k] = 0;
    __syncthreads();

    level_run runs[rgb_channels];
    bool below[rgb_channels] = {}, above[rgb_channels] = {};
    for (area_walk walk(area, imgW, threadIdx.x, blockDim.x); !walk.done(); walk.advance()) {
        const size_t pixel = walk.pixel();
        for (unsigned int c = 0; c < rgb_channels; ++c) {
            const float value = image_component(pImage, pixel, c);
            switch (range_of(value)) {
                case sample_range::below:
                    below[c] = true;
                    break;
                case sample_range::above:
                    above[c] = true;
                    break;
                case sample_range::within:
                    runs[c].add(value, counters, rgb_channels, c);
                    break;
            }
        }
    }
    unsigned int* flags = pDevWaveRgbInt + waveform_flags_offset(subWaveCount);
    for (unsigned int c = 0; c < rgb_channels; ++c) {
        runs[c].flush(counters, rgb_channels, c);
        if (below[c]) qv_raise_flag(&flags[below_flag + c]);
        if (above[c]) qv_raise_flag(&flags[above_flag + c]);
    }
    __syncthreads();

    for (unsigned int k = threadIdx.x; k < levels * rgb_channels; k += blockDim.x) {
        pDevWaveRgbInt[rgb_word(blockIdx.x, k / rgb_channels, blockIdx.y, k % rgb_channels)] = counters[k];
    }
}

__global__ void _GPU_WaveRgbMerge(unsigned int* pDevWaveRgbInt, unsigned int subWaveCount) {
    using namespace picture_scope_layout;
    merge_partials(pDevWaveRgbInt, cells, rgb_channels, size_t{cells} * rgb_channels, subWaveCount);
}

// Thread t of block x: cell x x 256 + t, every byte written. Bytes 0 to 2 the samples of R, G, B
// times the intensity; byte 3 marks a cell where any of them is lit.
__global__ void _GPU_WaveRgbIntToByte(unsigned char* pDevWave, unsigned int* pDevWaveRgbInt,
                                      float statsIntensity) {
    using namespace picture_scope_layout;
    const unsigned int cell = blockIdx.x * blockDim.x + threadIdx.x;
    if (cell >= cells) return;
    bool lit = false;
    for (unsigned int c = 0; c < rgb_channels; ++c) {
        const unsigned int value = picture_byte(__fmul_rn(
            __fmul_rn(__uint2float_rn(pDevWaveRgbInt[rgb_channels * cell + c]), 1.0f / sample_weight),
            statsIntensity));
        pDevWave[4 * cell + c] = static_cast<unsigned char>(value);
        lit = lit || value != 0;
    }
    pDevWave[4 * cell + 3] = lit ? 255 : 0;
}

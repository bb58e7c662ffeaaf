// Vectorscope kernels: the picture's 256 rows of V are cut into 18 bands whose counters fit a
// block's shared memory; each band's block reads every pixel of its partial and counts those
// whose V falls into the band. The merge adds the partials; the conversion makes the picture.
#pragma once

#include "../picture_scope_layout.h"
#include "colour_matrix.cuh"
#include "scope_rules.cuh"

// Band b covers the picture rows rowStart .. rowEnd - 1 (rows = trunc(b x 256 / 18 + 0.5), with
// 256 / 18 as the float 14.222222) and the values vLow <= V < vHigh of those rows; the last
// band reaches 0.1 further, so that V = 0.5 is counted.
struct vectorscope_band {
    unsigned int row_start, row_end;
    float v_low, v_high;

    __device__ static vectorscope_band of(unsigned int band, bool last) {
        vectorscope_band range;
        range.row_start = band_edge(band);
        range.row_end = band_edge(band + 1);
        range.v_low = __fsub_rn(__fdiv_rn(__uint2float_rn(range.row_start), 256.0f), 0.5f);
        range.v_high = __fsub_rn(__fdiv_rn(__uint2float_rn(range.row_end), 256.0f), 0.5f);
        if (last) range.v_high = __fadd_rn(range.v_high, 0.1f);
        return range;
    }
    __device__ static unsigned int band_edge(unsigned int band) {
        return __float2uint_rz(__fadd_rn(__fmul_rn(__uint2float_rn(band), 14.222222f), 0.5f));
    }
};

// The pixels [begin, end) of partial blockIdx.x: perPart = max(total / partials, 1) in float,
// start = trunc(perPart x p), end = trunc(perPart x (p + 1)) (at least start + 1). The last
// partial runs to the last pixel, so float rounding never drops pixels; a partial past the
// last pixel is empty rather than wrapping.
struct pixel_share {
    unsigned long long begin, end;

    __device__ static pixel_share of_this_block(unsigned long long total) {
        const unsigned int part = blockIdx.x, parts = gridDim.x;
        const float per_part = fmaxf(__fdiv_rn(static_cast<float>(total), __uint2float_rn(parts)), 1.0f);
        const unsigned long long start = __float2uint_rz(__fmul_rn(per_part, __uint2float_rn(part)));
        unsigned long long end = total;
        if (part + 1 < parts) {
            const unsigned long long next = __float2uint_rz(__fmul_rn(per_part, __uint2float_rn(part + 1)));
            end = min(total, next > start ? next : start + 1);
        }
        return {start, max(start, end)};
    }
};

// Block (partial p, band blockIdx.y / tileW; tileH is not read): counts, among the pixels of
// partial p, those whose V (matrix row 2) lies in the band at row trunc((V - vLow) x 255) of the
// band and column trunc(U x 255 + 127.5), U being matrix row 1. A pixel of the band outside the
// disc U^2 + V^2 <= 0.25 (or whose U is not a number) raises the flag and is not counted.
__global__ void _GPU_VectorScope(unsigned short* pImage, unsigned int imgW, unsigned int imgH,
                                 unsigned int tileW, [[maybe_unused]] unsigned int tileH,
                                 unsigned int* pDevScopeInt, unsigned int subScopeCount) {
    using namespace picture_scope_layout;
    QV_SHARED(unsigned int, counters, [band_rows_max * side]);
    const vectorscope_band band = vectorscope_band::of(blockIdx.y / tileW, blockIdx.y == gridDim.y - 1);

    for (unsigned int k = threadIdx.x; k < band_rows_max * side; k += blockDim.x) counters[k] = 0;
    __syncthreads();

    const matrix_row u_row = matrix_row::load(matrix_u_row);
    const matrix_row v_row = matrix_row::load(matrix_v_row);
    const pixel_share share = pixel_share::of_this_block(static_cast<unsigned long long>(imgW) * imgH);
    counter_run run;
    bool outside = false;
    for (unsigned long long pixel = share.begin + threadIdx.x; pixel < share.end; pixel += blockDim.x) {
        const float red = image_component(pImage, pixel, 0);
        const float green = image_component(pImage, pixel, 1);
        const float blue = image_component(pImage, pixel, 2);
        const float v = v_row.apply(red, green, blue);
        if (!(v >= band.v_low && v < band.v_high)) continue;
        const float u = u_row.apply(red, green, blue);
        // Inside the disc |U| and V are at most 0.5 even after rounding, so the row stays within
        // the band and the column within 0 .. 255.
        if (!(__fadd_rn(__fmul_rn(u, u), __fmul_rn(v, v)) <= 0.25f)) {
            outside = true;
            continue;
        }
        const unsigned int row = __float2uint_rz(__fmul_rn(__fsub_rn(v, band.v_low), 255.0f));
        const unsigned int column = __float2uint_rz(__fadd_rn(__fmul_rn(u, 255.0f), 127.5f));
        run.add(row * side + column, counters, 1, 0);
    }
    run.flush(counters, 1, 0);
    if (outside) qv_raise_flag(&pDevScopeInt[vectorscope_flag_offset(subScopeCount)]);
    __syncthreads();

    unsigned int* partial = pDevScopeInt + size_t{blockIdx.x} * cells + size_t{band.row_start} * side;
    for (unsigned int k = threadIdx.x; k < (band.row_end - band.row_start) * side; k += blockDim.x)
        partial[k] = counters[k];
}

__global__ void _GPU_ScopeMerge(unsigned int* pDevScopeInt, unsigned int subScopeCount) {
    using namespace picture_scope_layout;
    merge_partials(pDevScopeInt, cells, 1, cells, subScopeCount);
}

// Thread t of block x: cell x x 256 + t, the count times the intensity in .x, .w marking a lit
// cell, .y and .z 0.
__global__ void _GPU_ScopeIntToByte(uchar4* pDevScope, unsigned int* pDevScopeInt, float statsIntensity) {
    using namespace picture_scope_layout;
    const unsigned int cell = blockIdx.x * blockDim.x + threadIdx.x;
    if (cell >= cells) return;
    const unsigned int value = picture_byte(__fmul_rn(__uint2float_rn(pDevScopeInt[cell]), statsIntensity));
    pDevScope[cell] = make_uchar4(static_cast<unsigned char>(value), 0, 0, value != 0 ? 255 : 0);
}

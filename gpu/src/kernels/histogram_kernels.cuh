// Histogram kernels: per-tile counting in shared memory, merge of the tiles, statistics and the
// geometry the host draws the histogram from.
#pragma once

#include "../histogram_layout.h"
#include "scope_rules.cuh"

// One block per tile (block y index = tile, row-major): counts its tile's bins into shared
// counters and writes them as the tile's partial. No global atomics: a partial has one writer.
__global__ void _GPU_Histogram(unsigned short* pImage, unsigned int imgW, unsigned int imgH,
                               unsigned int tileW, unsigned int tileH, unsigned int* pDevHistInt,
                               unsigned int numSubHist) {
    using namespace histogram_layout;
    QV_SHARED(unsigned int, counters, [partial_words]);
    if (tileW > imgW || tileH > imgH) return;

    const unsigned int tile = blockIdx.y;
    const scope_area area = tile_area(imgW, imgH, tileW, tileH, tile % tileW, tile / tileH);

    for (unsigned int k = threadIdx.x; k < partial_words; k += blockDim.x) counters[k] = 0;
    __syncthreads();

    counter_run runs[channels];
    bool below = false, above = false;
    for (area_walk walk(area, imgW, threadIdx.x, blockDim.x); !walk.done(); walk.advance()) {
        const size_t pixel = walk.pixel();
        for (unsigned int c = 0; c < channels; ++c) {
            const float value = image_component(pImage, pixel, c);
            // Not a number is out of range too; it would otherwise convert to bin 0.
            if (is_not_a_number(value)) {
                above = true;
                continue;
            }
            const int bin = __float2int_rz(__fadd_rn(__fmul_rn(value, static_cast<float>(bins - 1)), 0.5f));
            if (bin < 0) {
                below = true;
            } else if (bin >= static_cast<int>(bins)) {
                above = true;
            } else {
                runs[c].add(static_cast<unsigned int>(bin), counters, channels, c);
            }
        }
    }
    for (unsigned int c = 0; c < channels; ++c) runs[c].flush(counters, channels, c);
    // Every tile may raise the shared flags at once; each thread stores 1 at most once per flag.
    if (below) qv_raise_flag(&pDevHistInt[below_flag_offset(numSubHist)]);
    if (above) qv_raise_flag(&pDevHistInt[above_flag_offset(numSubHist)]);
    __syncthreads();

    unsigned int* partial = pDevHistInt + partial_offset(tile);
    for (unsigned int k = threadIdx.x; k < partial_words; k += blockDim.x) partial[k] = counters[k];
}

// Thread i adds bin i of every other tile into tile 0, for the channels that are not ignored.
__global__ void _GPU_HistMerge(unsigned int* pDevHistInt, unsigned int rgbChannelIgnoreMask,
                               unsigned int numSubHist) {
    using namespace histogram_layout;
    const unsigned int bin = blockIdx.x * blockDim.x + threadIdx.x;
    if (numSubHist == 1 || bin >= bins) return;
    for (unsigned int c = 0; c < channels; ++c) {
        if (rgbChannelIgnoreMask & ignore_bit(c)) continue;
        unsigned int total = 0;
        for (unsigned int p = 1; p < numSubHist; ++p)
            total += pDevHistInt[partial_offset(p) + channels * bin + c];
        pDevHistInt[channels * bin + c] += total;
    }
}

// One thread scans tile 0's totals into the statistics record (positions are bins).
__global__ void _GPU_HistStats(unsigned int* pDevHistInt, unsigned int rgbChannelIgnoreMask,
                               unsigned int numSubHist) {
    using namespace histogram_layout;
    if (blockIdx.x != 0 || threadIdx.x != 0) return;

    unsigned int first[channels] = {bins, bins, bins};
    unsigned int last[channels] = {0, 0, 0};
    unsigned int any_first_bin = bins - 1;
    unsigned int any_last_bin = 0;
    bool any_seen = false;
    unsigned int peak = 0;
    unsigned int peak_total = 0;
    for (unsigned int b = 0; b < bins; ++b) {
        for (unsigned int c = 0; c < channels; ++c) {
            if (rgbChannelIgnoreMask & ignore_bit(c)) continue;
            const unsigned int count = pDevHistInt[channels * b + c];
            if (count == 0) continue;
            first[c] = min(first[c], b);
            last[c] = b;
            any_last_bin = b;
            if (!any_seen) any_first_bin = b;
            any_seen = true;
            if (count > peak_total) {
                peak_total = count;
                peak = b;
            }
        }
    }

    unsigned int* record = pDevHistInt + stats_offset(numSubHist);
    for (unsigned int c = 0; c < channels; ++c) {
        record[2 * c] = first[c];
        record[2 * c + 1] = last[c];
    }
    record[any_last] = any_last_bin;
    if (any_first_bin < any_last_bin) {
        record[any_first] = any_first_bin;
        record[peak_bin] = peak;
        record[peak_count] = peak_total;
    } else {
        // One bin (or none): that bin is first, last and peak, with a nominal count of 1.
        record[any_first] = min(any_first_bin, any_last_bin);
        record[peak_bin] = any_last_bin;
        record[peak_count] = 1;
    }
}

constexpr unsigned int geometry_block = 32;

// Thread i: vertex heights and the levels entry of bin i; every fourth thread then the three
// per-channel list entries of its group of four bins.
__global__ void _GPU_HistVBOIBOs(unsigned int* pDevHistInt, float2* pDevHistVBO,
                                 unsigned short* pDevHistRedIBO, unsigned short* pDevHistGreenIBO,
                                 unsigned short* pDevHistBlueIBO, ushort2* pDevHistLevelsIBO,
                                 unsigned int rgbChannelIgnoreMask) {
    using namespace histogram_layout;
    QV_SHARED(unsigned int, counts, [channels * geometry_block]);
    const unsigned int bin = blockIdx.x * geometry_block + threadIdx.x;

    unsigned int strongest = 0;
    unsigned int strongest_count = 0;
    for (unsigned int c = 0; c < channels; ++c) {
        const unsigned int count = pDevHistInt[channels * bin + c];
        counts[c * geometry_block + threadIdx.x] = count;
        pDevHistVBO[4 * bin + c].y = static_cast<float>(count);
        const bool ignored = rgbChannelIgnoreMask & ignore_bit(c);
        // Red starts the comparison even when ignored (with 0); later channels take over when larger.
        if (c == 0) {
            strongest_count = ignored ? 0 : count;
        } else if (!ignored && count > strongest_count) {
            strongest = c;
            strongest_count = count;
        }
    }
    pDevHistLevelsIBO[bin].x = static_cast<unsigned short>(4 * bin + strongest);
    __syncthreads();

    if (threadIdx.x % 4 != 0) return;
    const unsigned int group = bin / 4;
    unsigned short* lists[channels] = {pDevHistRedIBO, pDevHistGreenIBO, pDevHistBlueIBO};
    for (unsigned int c = 0; c < channels; ++c) {
        const unsigned int* group_counts = counts + c * geometry_block + threadIdx.x;
        unsigned int best = 0;
        for (unsigned int k = 1; k < 4; ++k) {
            if (group_counts[k] > group_counts[best]) best = k;
        }
        if (group_counts[best] == 0) best = 2;
        lists[c][group] = static_cast<unsigned short>(4 * (4 * group + best) + c);
    }
}

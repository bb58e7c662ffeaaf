/*
 * Builds the histogram scope's expected outputs on the host. The image is cut into a square grid
 * of tiles, and each RGB component of each tile is counted into 1024 bins. The tiles are then
 * summed into tile 0 for the channels the mask keeps, and every statistic, height, level and index
 * list is read from those merged totals. NaN and values rounding past bin 1023 set the above flag,
 * and values rounding below 0 set the below flag; neither is counted.
 */
#include "histogram_reference.h"

#include <cmath>

namespace {

// Tile boundary rounded half up: 239 rows in 3 tiles give edges 0, 80, 159 and 239, so the tiles
// have 80, 79 and 80 rows.
unsigned int edge(unsigned int size, unsigned int tiles, unsigned int index) {
    return static_cast<unsigned int>(std::trunc(double(size) / tiles * index + 0.5));
}

// Mask bits 16, 32 and 64 leave out channels 0, 1 and 2.
bool ignored(unsigned int mask, int channel) {
    return mask & (16u << channel);
}

}  // namespace

histogram_result reference_histogram(const half_image& image, unsigned int tiles, unsigned int mask) {
    // tiles is taken as a square: 9 gives a 3 x 3 grid, walked row by row.
    const auto side = static_cast<unsigned int>(std::lround(std::sqrt(double(tiles))));
    histogram_result r;
    r.partials.assign(size_t{tiles} * 3072, 0);
    for (unsigned int t = 0; t < tiles; ++t) {
        const unsigned int column = t % side, row = t / side;
        for (unsigned int y = edge(image.height, side, row); y < edge(image.height, side, row + 1); ++y) {
            for (unsigned int x = edge(image.width, side, column); x < edge(image.width, side, column + 1);
                 ++x) {
                for (int c = 0; c < 3; ++c) {
                    const double v = image.component(size_t{y} * image.width + x, c);
                    if (std::isnan(v)) {
                        r.above = 1;
                        continue;
                    }
                    // Rounds to the nearest bin. -0.001 gives trunc(-0.523) = 0 and is counted,
                    // -0.002 gives -1 and sets below, and 1.001 gives 1024 and sets above.
                    const double bin = std::trunc(v * 1023.0 + 0.5);
                    if (bin < 0) {
                        r.below = 1;
                    } else if (bin > 1023) {
                        r.above = 1;
                    } else {
                        // Words interleave the channels: bin b of channel c is word 3b + c of the
                        // tile.
                        ++r.partials[size_t{t} * 3072 + 3 * static_cast<size_t>(bin) + c];
                    }
                }
            }
        }
    }
    // Only tile 0 receives the sums, and a left-out channel keeps tile 0's own counts there. The
    // other tiles stay as counted.
    for (unsigned int t = 1; t < tiles; ++t) {
        for (size_t word = 0; word < 3072; ++word) {
            if (!ignored(mask, static_cast<int>(word % 3)))
                r.partials[word] += r.partials[t * size_t{3072} + word];
        }
    }
    auto total = [&](unsigned int bin, int c) { return r.partials[3 * bin + c]; };

    // Statistics in bins: a channel without counts reads first 1024, last 0.
    std::array<uint32_t, 3> first{1024, 1024, 1024}, last{0, 0, 0};
    int any_first = -1, any_last = -1;
    uint32_t peak = 0, peak_count = 0;
    for (unsigned int b = 0; b < 1024; ++b) {
        for (int c = 0; c < 3; ++c) {
            if (ignored(mask, c) || total(b, c) == 0) continue;
            if (first[c] == 1024) first[c] = b;
            last[c] = b;
            if (any_first < 0) any_first = static_cast<int>(b);
            any_last = static_cast<int>(b);
            // Strict > keeps the first of equal counts in bin-then-channel order.
            if (total(b, c) > peak_count) {
                peak_count = total(b, c);
                peak = b;
            }
        }
    }
    for (int c = 0; c < 3; ++c) {
        r.stats[2 * c] = first[c];
        r.stats[2 * c + 1] = last[c];
    }
    // With fewer than two distinct bins, the range and the peak collapse to that bin, or to 0 when
    // nothing was counted, with a peak count of 1.
    if (any_first >= 0 && any_first < any_last) {
        r.stats[6] = any_first;
        r.stats[7] = any_last;
        r.stats[8] = peak;
        r.stats[9] = peak_count;
    } else {
        const uint32_t only = any_first >= 0 ? any_first : 0;
        r.stats[6] = only;
        r.stats[7] = only;
        r.stats[8] = only;
        r.stats[9] = 1;
    }

    r.heights.resize(1024 * 3);
    r.levels.resize(1024);
    for (unsigned int b = 0; b < 1024; ++b) {
        int strongest = 0;
        uint32_t strongest_count = ignored(mask, 0) ? 0 : total(b, 0);
        for (int c = 0; c < 3; ++c) {
            r.heights[3 * b + c] = static_cast<float>(total(b, c));
            if (c > 0 && !ignored(mask, c) && total(b, c) > strongest_count) {
                strongest = c;
                strongest_count = total(b, c);
            }
        }
        // Encodes the bin and its strongest channel, with ties going to the lower channel: bin 512
        // led by green gives 2049.
        r.levels[b] = static_cast<uint16_t>(4 * b + strongest);
    }
    for (int c = 0; c < 3; ++c) {
        r.lists[c].resize(256);
        for (unsigned int g = 0; g < 256; ++g) {
            unsigned int k = 0;
            for (unsigned int j = 1; j < 4; ++j) {
                if (total(4 * g + j, c) > total(4 * g + k, c)) k = j;
            }
            // An empty group of four bins picks its third bin: an empty red group 128 gives 4 x
            // 514 + 0 = 2056.
            if (total(4 * g + k, c) == 0) k = 2;
            r.lists[c][g] = static_cast<uint16_t>(4 * (4 * g + k) + c);
        }
    }
    return r;
}

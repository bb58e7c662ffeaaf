/*
 * Models on the CPU what the scope kernels should produce: per-partial count grids, flags and the
 * 256 x 256 RGBA picture. Every intermediate goes through to_float, so the model rounds to single
 * precision at each step. share_of splits rows (waveforms) or pixels (vectorscope) among partials.
 * waveform and reference_vectorscope fill each partial's grid and then add the other grids into
 * partial 0, which is the only grid the picture functions read. luma_chroma_matrix builds the
 * matrices: a luma row, a B difference row and an R difference row.
 */
#include "picture_scope_reference.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr unsigned int side = 256;
constexpr size_t cells = side * side;

// Row r of the matrix is entries 4r .. 4r + 3. The products and sums are rounded to float in the
// order k0 r + k1 g, then + k2 b, then + k3.
double row_of(const colour_matrix& m, unsigned int row, double r, double g, double b) {
    const float* k = &m[4 * row];
    return to_float(to_float(to_float(to_float(k[0] * r) + to_float(k[1] * g)) + to_float(k[2] * b)) + k[3]);
}

// Rows [begin, end) of a strip, or pixels of the image, that partial p of `parts` takes:
// share = max(count / parts, 1) in float, begin = trunc(share x p), end = trunc(share x (p + 1))
// (at least begin + 1), the last partial to the end, and never below begin.
struct share {
    double begin, end;
};
// Example for count 10 over 4 parts: each = 2.5, giving [0, 2), [2, 5), [5, 7) and [7, 10). For
// count 2 over 4 parts: each = 1, so part 2 is [2, 2) and part 3 is [3, 3), both empty.
share share_of(double count, unsigned int p, unsigned int parts) {
    const double each = to_float(std::max(to_float(to_float(count) / parts), 1.0));
    const double begin = std::trunc(to_float(each * p));
    double end = count;
    if (p + 1 < parts) {
        const double next = std::trunc(to_float(each * (p + 1)));
        end = std::min(count, next > begin ? next : begin + 1);
    }
    return {begin, std::max(begin, end)};
}

// Columns of strip s: trunc(width / 256 x s + 0.5), the quotient in float.
double strip_edge(unsigned int width, unsigned int s) {
    // Example for width 300: 300 / 256 = 1.171875; strip 1 starts at trunc(1.67) = 1, strip 255 at
    // trunc(299.33) = 299, and edge 256 is 300. For width 100, strip 0 spans [0, 0) and is empty.
    return std::trunc(to_float(to_float(to_float(double(width) / side) * s) + 0.5));
}

enum class range { below, above, within };
// NaN fails both tests and counts as above.
range range_of(double v) {
    if (v < 0) return range::below;
    if (!(v <= 1)) return range::above;
    return range::within;
}

// Adds a sample of 0 .. 1 to its two levels: 16 units, trunc(16 - 16 x frac) on level
// trunc(v x 255), the rest on the next.
template <typename Word>
void add_sample(double v, Word&& word) {
    // Example: v = 0.5 gives scaled = 127.5 and level 127; low = 8, so 8 units go on level 127 and
    // 8 on level 128. v = 1 gives low = 16, so all units go on level 255 and level 256 is never
    // touched.
    const double scaled = to_float(v * 255);
    const double level = std::trunc(scaled);
    const auto low = static_cast<uint32_t>(std::trunc(to_float(16 - 16 * (scaled - level))));
    word(static_cast<unsigned int>(level)) += low;
    if (low != 16) word(static_cast<unsigned int>(level) + 1) += 16 - low;
}

template <typename Sample>
scope_counts waveform(const half_image& image, unsigned int parts, unsigned int channels, Sample&& sample) {
    scope_counts out;
    out.partials.assign(parts * cells * channels, 0);
    out.flags.assign(6, 0);
    for (unsigned int p = 0; p < parts; ++p) {
        const share rows = share_of(image.height, p, parts);
        for (unsigned int s = 0; s < side; ++s) {
            for (double y = rows.begin; y < rows.end; ++y) {
                for (double x = strip_edge(image.width, s); x < strip_edge(image.width, s + 1); ++x) {
                    const size_t pixel = static_cast<size_t>(y) * image.width + static_cast<size_t>(x);
                    for (unsigned int c = 0; c < channels; ++c) {
                        const double v = sample(pixel, c);
                        switch (range_of(v)) {
                            case range::below:
                                out.flags[c] = 1;
                                break;
                            case range::above:
                                out.flags[3 + c] = 1;
                                break;
                            case range::within:
                                add_sample(v, [&](unsigned int level) -> uint32_t& {
                                    return out.partials[channels * (p * cells + level * side + s) + c];
                                });
                        }
                    }
                }
            }
        }
    }
    // After this loop partial 0's grid holds the totals; the other grids keep their own counts.
    for (unsigned int p = 1; p < parts; ++p) {
        for (size_t w = 0; w < cells * channels; ++w)
            out.partials[w] += out.partials[p * cells * channels + w];
    }
    return out;
}

}  // namespace

double to_float(double value) {
    return static_cast<float>(value);
}

// Row 0 is luma, rows 1 and 2 are (B - Y) / u and (R - Y) / v, and row 3 and the offset column are
// zero. Row 1's blue entry is (1 - kb) / u = 0.5.
colour_matrix luma_chroma_matrix(double kr, double kb) {
    const double kg = 1 - kr - kb;
    const double u = 2 * (1 - kb), v = 2 * (1 - kr);  // (B - Y) / u and (R - Y) / v span -0.5 .. 0.5
    return {static_cast<float>(kr),
            static_cast<float>(kg),
            static_cast<float>(kb),
            0.0f,
            static_cast<float>(-kr / u),
            static_cast<float>(-kg / u),
            0.5f,
            0.0f,
            0.5f,
            static_cast<float>(-kg / v),
            static_cast<float>(-kb / v),
            0.0f,
            0.0f,
            0.0f,
            0.0f,
            0.0f};
}

colour_matrix bt709_matrix() {
    return luma_chroma_matrix(0.2126, 0.0722);
}

colour_matrix bt601_matrix() {
    return luma_chroma_matrix(0.299, 0.114);
}

scope_counts reference_luma_waveform(const half_image& image, const colour_matrix& matrix,
                                     unsigned int parts) {
    return waveform(image, parts, 1, [&](size_t pixel, unsigned int) {
        return row_of(matrix, 0, image.component(pixel, 0), image.component(pixel, 1),
                      image.component(pixel, 2));
    });
}

scope_counts reference_rgb_waveform(const half_image& image, unsigned int parts) {
    return waveform(image, parts, 3,
                    [&](size_t pixel, unsigned int c) { return double(image.component(pixel, c)); });
}

// Example: edge 1 is trunc(14.72) = 14, edge 9 is trunc(128.5) = 128 and edge 18 is 256.
std::array<unsigned int, 19> vectorscope_band_edges() {
    std::array<unsigned int, 19> edges{};
    for (unsigned int b = 0; b < edges.size(); ++b)
        edges[b] = static_cast<unsigned int>(std::trunc(to_float(to_float(b * to_float(14.222222)) + 0.5)));
    return edges;
}

// v comes from row 2 and u from row 1. A point is counted only in the band whose [low, high) holds
// v; the last band is widened by 0.1 so that v = 0.5 is included. Points outside the 0.5 radius
// set the flag and are not counted. Example: u = v = 0 falls in band 9, where low = 0, so the
// point lands on row 128, column trunc(127.5) = 127, which is cell 32895.
scope_counts reference_vectorscope(const half_image& image, const colour_matrix& matrix, unsigned int parts) {
    const std::array<unsigned int, 19> edges = vectorscope_band_edges();
    const double total = double(image.width) * image.height;
    scope_counts out;
    out.partials.assign(parts * cells, 0);
    out.flags.assign(1, 0);
    for (unsigned int p = 0; p < parts; ++p) {
        const share pixels = share_of(total, p, parts);
        for (double i = pixels.begin; i < pixels.end; ++i) {
            const auto pixel = static_cast<size_t>(i);
            const double r = image.component(pixel, 0), g = image.component(pixel, 1),
                         b = image.component(pixel, 2);
            const double v = row_of(matrix, 2, r, g, b);
            for (unsigned int band = 0; band < 18; ++band) {
                const double v_low = edges[band] / 256.0 - 0.5;
                double v_high = edges[band + 1] / 256.0 - 0.5;
                if (band == 17) v_high = to_float(v_high + to_float(0.1));
                if (!(v >= v_low && v < v_high)) continue;
                const double u = row_of(matrix, 1, r, g, b);
                if (!(to_float(to_float(u * u) + to_float(v * v)) <= 0.25)) {
                    out.flags[0] = 1;
                    continue;
                }
                const auto row = static_cast<size_t>(std::trunc(to_float(to_float(v - v_low) * 255)));
                const auto column = static_cast<size_t>(std::trunc(to_float(to_float(u * 255) + 127.5)));
                ++out.partials[p * cells + (edges[band] + row) * side + column];
            }
        }
    }
    for (unsigned int p = 1; p < parts; ++p) {
        for (size_t w = 0; w < cells; ++w) out.partials[w] += out.partials[p * cells + w];
    }
    return out;
}

// Zero, negative and NaN give 0; anything of 255 or more gives 255.
uint8_t picture_value(double scaled) {
    if (!(scaled > 0)) return 0;
    return static_cast<uint8_t>(std::min(255.0, std::trunc(scaled)));
}

namespace {

// A waveform cell's value: its units / 16 x intensity, each step in float.
uint8_t waveform_value(uint32_t units, float intensity) {
    // Example at intensity 0.3: 16 units (one full sample) give 0.3, which is 0; 1000 units give
    // 62.5 x 0.3 = 18.75, which is 18.
    return picture_value(to_float(to_float(to_float(units) * 0.0625) * intensity));
}

}  // namespace

// Only the red byte and, where the value is nonzero, the alpha byte are written; every other byte
// keeps what the given picture held.
std::vector<uint8_t> luma_picture(const scope_counts& counts, float intensity, std::vector<uint8_t> picture) {
    for (size_t cell = 0; cell < cells; ++cell) {
        const uint8_t value = waveform_value(counts.partials[cell], intensity);
        picture[4 * cell] = value;
        if (value) picture[4 * cell + 3] = 255;
    }
    return picture;
}

std::vector<uint8_t> rgb_picture(const scope_counts& counts, float intensity) {
    std::vector<uint8_t> picture(4 * cells);
    for (size_t cell = 0; cell < cells; ++cell) {
        for (unsigned int c = 0; c < 3; ++c)
            picture[4 * cell + c] = waveform_value(counts.partials[3 * cell + c], intensity);
        // Alpha is 255 where any channel is nonzero.
        picture[4 * cell + 3] = picture[4 * cell] || picture[4 * cell + 1] || picture[4 * cell + 2] ? 255 : 0;
    }
    return picture;
}

std::vector<uint8_t> vectorscope_picture(const scope_counts& counts, float intensity) {
    std::vector<uint8_t> picture(4 * cells, 0);
    for (size_t cell = 0; cell < cells; ++cell) {
        // Raw counts are scaled, with no division by 16: at 0.3, a count of 5 gives 1 and a count
        // of 3 gives 0.
        const uint8_t value = picture_value(to_float(to_float(counts.partials[cell]) * intensity));
        picture[4 * cell] = value;
        if (value) picture[4 * cell + 3] = 255;
    }
    return picture;
}

/*
 * Computes on the host, in double, the results the filter kernels are checked against: Deriche
 * coefficient sets, the two column recursions, a direct sampled-Gaussian convolution and an
 * impulse-response comparison. filter_column does the work on one column. recursive_column_pass
 * copies each column and component out of an rgba_plane, filters it and copies it back. The
 * two-dimensional filters run a column pass, transpose, run a second column pass and transpose
 * back. With half storage each stored value is rounded through half, so the reference carries the
 * same rounding a half output would.
 */
#include "gaussian_reference.h"

#include <algorithm>
#include <cmath>

#include "../support/half_float.h"

deriche_set deriche_coefficients(float sigma) {
    // Worked example: sigma 1.695 gives alpha 1, ema ≈ 0.3679, ema2 ≈ 0.1353, b1 ≈ -0.7358, b2 ≈
    // 0.1353, k ≈ 0.3996 / 1.6005 ≈ 0.2496, and a1 = 0 because alpha - 1 is 0.
    const float alpha = 1.695f / sigma;
    const float ema = expf(-alpha);
    const float ema2 = expf(-2.0f * alpha);
    const float b1 = -2.0f * ema;
    const float b2 = ema2;
    const float k = (1.0f - ema) * (1.0f - ema) / (1.0f + 2.0f * alpha * ema - ema2);
    const float a0 = k;
    const float a1 = k * (alpha - 1.0f) * ema;
    const float a2 = k * (alpha + 1.0f) * ema;
    const float a3 = -k * ema2;
    // coefp is the causal output that a constant unit input settles to: y = (a0 + a1) x - (b1 +
    // b2) y solved for y. coefn is the same for the anticausal side, and both seed the recursions
    // at the column ends.
    const float coefp = (a0 + a1) / (1.0f + b1 + b2);
    const float coefn = (a2 + a3) / (1.0f + b1 + b2);
    return {a0, a1, a2, a3, b1, b2, coefp, coefn};
}

deriche_set identity_coefficients() {
    // a0 and coefp of 1 pass the causal input through. a2 = a3 = coefn = 0 make the anticausal
    // part add exactly 0.
    return {1, 0, 0, 0, 0, 0, 1, 0};
}

double rgba_plane::largest_magnitude(bool alpha) const {
    double largest = 0;
    // Starting at 3 for alpha only skips the first three colour values; the modulo test picks the
    // components. An empty plane gives 0.
    for (size_t i = alpha ? 3 : 0; i < values.size(); ++i) {
        if ((i % 4 == 3) == alpha) largest = std::max(largest, std::fabs(values[i]));
    }
    return largest;
}

namespace {

double stored(double value, pixel_storage storage) {
    return storage == pixel_storage::half ? from_half(to_half(value)) : value;
}

// Filters `column` (h values) in place, with the edge values repeated beyond both ends.
void filter_column(std::vector<double>& column, const deriche_set& k, pixel_storage storage,
                   std::optional<double> gain) {
    // The first loop overwrites column, but the second loop still needs the unfiltered inputs, so
    // it reads them from this copy.
    const std::vector<double> in = column;
    const size_t h = in.size();

    // The state is seeded as if in[0] had been repeated forever before the column: previous input
    // in[0] and both previous outputs at their steady value coefp * in[0].
    double xp = in[0], yp = k.coefp * in[0], yb = yp;
    for (size_t y = 0; y < h; ++y) {
        const double yc = k.a0 * in[y] + k.a1 * xp - k.b1 * yp - k.b2 * yb;
        column[y] = stored(yc, storage);
        xp = in[y];
        yb = yp;
        yp = yc;
    }

    double xn = in[h - 1], xa = xn, yn = k.coefn * in[h - 1], ya = yn;
    // Runs y from h - 1 down to 0; the test-then-decrement form stops without wrapping the
    // unsigned index.
    for (size_t y = h; y-- > 0;) {
        // xn and xa hold in[y + 1] and in[y + 2] here, because xn takes in[y] only after yc is
        // computed. Past the end both start as in[h - 1].
        const double yc = k.a2 * xn + k.a3 * xa - k.b1 * yn - k.b2 * ya;
        xa = xn;
        xn = in[y];
        ya = yn;
        yn = yc;
        const double sum = column[y] + yc;
        column[y] = stored(gain ? sum * *gain : sum, storage);
    }
}

// The sampled Gaussian of `sigma` for offsets -radius .. radius, normalised to sum 1.
std::vector<double> sampled_gaussian(double sigma, int radius) {
    std::vector<double> taps(2 * radius + 1);
    double sum = 0;
    for (int n = -radius; n <= radius; ++n)
        sum += taps[n + radius] = std::exp(-0.5 * n * n / (sigma * sigma));
    for (double& tap : taps) tap /= sum;
    return taps;
}

// Every column convolved with the taps, rows beyond the image taken from its first or last row.
rgba_plane convolve_columns(const rgba_plane& in, const std::vector<double> taps[4]) {
    rgba_plane out(in.width, in.height);
    const int last_row = static_cast<int>(in.height) - 1;
    for (unsigned int c = 0; c < 4; ++c) {
        const int radius = static_cast<int>(taps[c].size() / 2);
        for (unsigned int y = 0; y < in.height; ++y) {
            for (unsigned int x = 0; x < in.width; ++x) {
                double sum = 0;
                for (int n = -radius; n <= radius; ++n) {
                    // Clamping the row repeats the first or last row beyond the edge.
                    const int row = std::clamp(static_cast<int>(y) + n, 0, last_row);
                    sum += taps[c][n + radius] * in.at(x, static_cast<unsigned int>(row), c);
                }
                out.at(x, y, c) = sum;
            }
        }
    }
    return out;
}

}  // namespace

rgba_plane recursive_column_pass(const rgba_plane& in, const deriche_set& colour, const deriche_set& alpha,
                                 pixel_storage storage, std::optional<double> gain) {
    rgba_plane out(in.width, in.height);
    std::vector<double> column(in.height);
    for (unsigned int x = 0; x < in.width; ++x) {
        for (unsigned int c = 0; c < 4; ++c) {
            for (unsigned int y = 0; y < in.height; ++y) column[y] = in.at(x, y, c);
            filter_column(column, c == 3 ? alpha : colour, storage, gain);
            for (unsigned int y = 0; y < in.height; ++y) out.at(x, y, c) = column[y];
        }
    }
    return out;
}

rgba_plane transposed(const rgba_plane& in) {
    rgba_plane out(in.height, in.width);
    for (unsigned int y = 0; y < in.height; ++y) {
        for (unsigned int x = 0; x < in.width; ++x) {
            for (unsigned int c = 0; c < 4; ++c) out.at(y, x, c) = in.at(x, y, c);
        }
    }
    return out;
}

rgba_plane recursive_gaussian(const rgba_plane& in, const deriche_set& colour, const deriche_set& alpha,
                              pixel_storage storage, double gain) {
    // Only the second pass gets the gain, so it is applied once. The transposes turn rows into
    // columns for the column pass.
    const rgba_plane columns = recursive_column_pass(in, colour, alpha, storage, std::nullopt);
    return transposed(recursive_column_pass(transposed(columns), colour, alpha, storage, gain));
}

rgba_plane gaussian_convolution(const rgba_plane& in, double sigma_colour, double sigma_alpha) {
    std::vector<double> taps[4];
    for (unsigned int c = 0; c < 4; ++c) {
        const double sigma = c == 3 ? sigma_alpha : sigma_colour;
        taps[c] = sampled_gaussian(sigma, static_cast<int>(std::ceil(8 * sigma)));
    }
    return transposed(convolve_columns(transposed(convolve_columns(in, taps)), taps));
}

kernel_comparison compare_with_gaussian(const deriche_set& set, double sigma) {
    // The response decays as exp(-1.695 |n| / sigma): below 1e-25 of its peak within 40 sigma.
    const int radius = static_cast<int>(std::ceil(40 * sigma)) + 8;
    std::vector<double> response(2 * radius + 1, 0.0);
    response[radius] = 1;
    // Float4 storage and no gain keep the impulse response free of rounding and scaling.
    filter_column(response, set, pixel_storage::float4, std::nullopt);
    const std::vector<double> gaussian = sampled_gaussian(sigma, radius);

    kernel_comparison result{0, 0, 0};
    for (size_t n = 0; n < response.size(); ++n) {
        result.deriche_sum += response[n];
        result.deriche_l1 += std::fabs(response[n]);
        result.distance_l1 += std::fabs(response[n] - gaussian[n]);
    }
    return result;
}

double luminance(const uint16_t* pixel) {
    return 0.3086 * from_half(pixel[0]) + 0.6094 * from_half(pixel[1]) + 0.082 * from_half(pixel[2]);
}

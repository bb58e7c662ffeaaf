/*
 * Turns a sigma into the eight coefficients of Deriche's recursive Gaussian, with a clamp for each
 * filter: the RGBA set never goes below a sigma of 0.1, and the CA set falls back to a
 * pass-through set for tiny sigmas. Both sets are capped at largest_gaussian_sigma.
 * colour_and_alpha then packs two sets into float2 pairs, with colour in x and alpha in y, for the
 * CA kernels.
 */
#include "gaussian_coefficients.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float smallest_rgba_sigma = 0.1f;
constexpr float identity_sigma = 0.0001f;

// Deriche's smoothing filter for alpha = 1.695 / sigma, in float as the kernels use it.
gaussian_coefficients deriche_coefficients(float sigma) {
    const float alpha = 1.695f / sigma;
    const float ema = expf(-alpha);
    const float ema2 = expf(-2.0f * alpha);
    gaussian_coefficients c;
    c.b1 = -2.0f * ema;
    c.b2 = ema2;
    // k scales the taps so that the causal and anticausal responses together sum to 1 (Deriche's
    // normalisation).
    const float k = (1.0f - ema) * (1.0f - ema) / (1.0f + 2.0f * alpha * ema - ema2);
    c.a0 = k;
    c.a1 = k * (alpha - 1.0f) * ema;
    c.a2 = k * (alpha + 1.0f) * ema;
    c.a3 = -k * ema2;
    // coefp and coefn are the outputs, per unit of input, at which the causal and the anticausal
    // recursion settle for a constant input.
    c.coefp = (c.a0 + c.a1) / (1.0f + c.b1 + c.b2);
    c.coefn = (c.a2 + c.a3) / (1.0f + c.b1 + c.b2);
    return c;
}

}  // namespace

gaussian_coefficients rgba_gaussian_coefficients(float sigma) {
    // The negated comparison is also true for NaN, so NaN takes the 0.1 floor; infinity reaches
    // std::min and becomes the largest sigma.
    if (!(sigma >= smallest_rgba_sigma)) return deriche_coefficients(smallest_rgba_sigma);
    return deriche_coefficients(std::min(sigma, largest_gaussian_sigma));
}

gaussian_coefficients ca_gaussian_coefficients(float sigma) {
    if (!(sigma > identity_sigma)) {
        // The output is the input: coefp 1 and coefn 0.
        return gaussian_coefficients{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
    }
    return deriche_coefficients(std::min(sigma, largest_gaussian_sigma));
}

gaussian_coefficient_pairs colour_and_alpha(const gaussian_coefficients& colour,
                                            const gaussian_coefficients& alpha) {
    return {make_float2(colour.a0, alpha.a0),       make_float2(colour.a1, alpha.a1),
            make_float2(colour.a2, alpha.a2),       make_float2(colour.a3, alpha.a3),
            make_float2(colour.b1, alpha.b1),       make_float2(colour.b2, alpha.b2),
            make_float2(colour.coefp, alpha.coefp), make_float2(colour.coefn, alpha.coefn)};
}

// Coefficients of the recursive Gaussian filters (Deriche's second-order causal and anticausal
// recursions), computed on the host for one sigma. The kernels only run the recursions.
#pragma once

#include "cuda_platform.h"

struct gaussian_coefficients {
    float a0, a1, a2, a3, b1, b2, coefp, coefn;
};

// One set for the colour components (x) and one for alpha (y).
struct gaussian_coefficient_pairs {
    float2 a0, a1, a2, a3, b1, b2, coefp, coefn;
};

// The largest sigma filtered as asked. The recursions run in float, and their gain misses 1 by
// about 1e-7 / alpha^2 (the rounding of b1 and b2 against 1 + b1 + b2 = (1 - e^-alpha)^2): up to
// here a constant picture comes out within 1.2%, beyond it visibly darker or brighter (each pass
// 7% off at 2000), and from about 8000 a pole passes 1 and the recursion diverges.
constexpr float largest_gaussian_sigma = 500.0f;

// velt_GaussianFilter_RGBA's set: a sigma below 0.1 or not a number filters as 0.1, one above
// the largest (infinity included) as the largest.
gaussian_coefficients rgba_gaussian_coefficients(float sigma);

// velt_GaussianFilter_CA's set for one of its sigmas: the identity (the component passes
// unchanged) for a sigma of at most 0.0001 or not a number, the largest for one above it.
gaussian_coefficients ca_gaussian_coefficients(float sigma);

gaussian_coefficient_pairs colour_and_alpha(const gaussian_coefficients& colour,
                                            const gaussian_coefficients& alpha);

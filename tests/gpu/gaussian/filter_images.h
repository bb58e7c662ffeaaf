// Pictures of the filter tests, their device forms and the tolerances of the comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gaussian_reference.h"

size_t pixel_bytes(pixel_storage storage);
// The plane as device pixels: float4, or four halves rounded to the nearest.
std::vector<unsigned char> encode(const rgba_plane& plane, pixel_storage storage);
rgba_plane decode(const std::vector<unsigned char>& bytes, unsigned int width, unsigned int height,
                  pixel_storage storage);
// What the plane holds once stored in that form.
rgba_plane stored_as(const rgba_plane& plane, pixel_storage storage);

// Flat squares of dark and light (full-range edges), grain in one part, single bright pixels, and
// an alpha of its own (a ramp across checks of another size); components within [0, 1].
rgba_plane test_picture(unsigned int width, unsigned int height, unsigned int seed);
rgba_plane constant_picture(unsigned int width, unsigned int height, const double rgba[4]);

// The largest |a - b| among the colour components (alpha = false) or alpha, and where it is.
struct difference {
    double largest = 0;
    unsigned int x = 0, y = 0, c = 0;
};
difference largest_difference(const rgba_plane& a, const rgba_plane& b, bool alpha);

// Bound of the float rounding in `passes` passes of the recursions over values up to `magnitude`:
// each step rounds a few times in terms up to (|a0| + ... + |b2|) x magnitude, and the recursion
// carries an error on with a gain of up to 1 / (1 + b1 + b2) (its two poles lie at e^-alpha).
double float_rounding_bound(const deriche_set& k, double magnitude, int passes);
// Bound of the half roundings of `passes` passes: the causal result and the sum are stored as
// half, and float and double results may round to neighbouring halves.
double half_rounding_bound(double magnitude, int passes);

// Success when every component of `result` lies within the rounding bounds of `passes` passes
// around `expected`: R, G, B for the `colour` set, A for `alpha`, over the magnitudes of `input`
// times the gain (when above 1), with the half roundings where the output is half.
::testing::AssertionResult within_rounding(const rgba_plane& result, const rgba_plane& expected,
                                           const rgba_plane& input, const deriche_set& colour,
                                           const deriche_set& alpha, pixel_storage storage, int passes,
                                           double gain);

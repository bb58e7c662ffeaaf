// The Gaussian filters, transposes and luminance planes computed on the host in double precision,
// written from their definitions: Deriche's recursions with their coefficient formulas, and a
// direct convolution with a sampled Gaussian.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// One coefficient set of the recursions.
struct deriche_set {
    double a0, a1, a2, a3, b1, b2, coefp, coefn;
};

// The coefficients for one sigma (alpha = 1.695 / sigma): the formulas evaluated in float with
// expf, as the filters compute them on the host (they reach the kernels as floats), widened.
deriche_set deriche_coefficients(float sigma);
// The set that passes a component through unchanged.
deriche_set identity_coefficients();

// Four doubles (R, G, B, A) a pixel, rows packed.
struct rgba_plane {
    unsigned int width = 0, height = 0;
    std::vector<double> values;

    rgba_plane(unsigned int w, unsigned int h) : width(w), height(h), values(size_t{w} * h * 4) {}
    double& at(unsigned int x, unsigned int y, unsigned int c) {
        return values[(size_t{y} * width + x) * 4 + c];
    }
    double at(unsigned int x, unsigned int y, unsigned int c) const {
        return values[(size_t{y} * width + x) * 4 + c];
    }
    // Largest |value| of the colour components (alpha = false) or of alpha.
    double largest_magnitude(bool alpha) const;
};

enum class pixel_storage { float4, half };

// One pass: every column through the causal and the anticausal recursion, R, G, B with `colour`
// and A with `alpha`, the two results added; with `gain` the sum multiplied by it. With half
// storage the causal result is rounded to half and the sum is rounded again.
rgba_plane recursive_column_pass(const rgba_plane& in, const deriche_set& colour, const deriche_set& alpha,
                                 pixel_storage storage, std::optional<double> gain);
rgba_plane transposed(const rgba_plane& in);
// The whole filter: columns, transpose, columns with the gain, transpose back.
rgba_plane recursive_gaussian(const rgba_plane& in, const deriche_set& colour, const deriche_set& alpha,
                              pixel_storage storage, double gain);

// Convolution of the columns and then the rows with the sampled Gaussian exp(-n^2 / (2 sigma^2)),
// normalised to sum 1, the edge pixels repeated beyond the image; R, G, B with sigma_colour, A
// with sigma_alpha.
rgba_plane gaussian_convolution(const rgba_plane& in, double sigma_colour, double sigma_alpha);

// The impulse response of the two recursions (both directions, summed) and its distance to the
// sampled Gaussian of `sigma`.
struct kernel_comparison {
    double deriche_sum;  // sum of the response (1 for an exact filter)
    double deriche_l1;   // sum of |response|
    double distance_l1;  // sum of |response - Gaussian|
};
kernel_comparison compare_with_gaussian(const deriche_set& set, double sigma);

// 0.3086 R + 0.6094 G + 0.082 B of a half RGBA pixel.
double luminance(const uint16_t* pixel);

// velt_GaussianFilter_RGBA and velt_GaussianFilter_CA on the CPU stand-in: against the
// recursions computed in double precision, against a direct convolution with a sampled Gaussian,
// their edge cases, refusals and failed launches. Every buffer sits between guard bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "../support/device_buffer.h"
#include "../support/half_float.h"
#include "../support/library_test.h"
#include "cuda_cpu_testing.h"
#include "filter_images.h"
#include "gaussian_reference.h"
#include "velt_cuda.h"

namespace {

namespace stand_in = cuda_cpu::testing;

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float not_a_number = std::numeric_limits<float>::quiet_NaN();
// The format code of float4 pixels; half pixels use whichever half code a case gives (0, 1 and 2
// all appear below).
constexpr int float4_format = 4;

int format_code(pixel_storage storage, int half_code) {
    return storage == pixel_storage::float4 ? float4_format : half_code;
}

// The three buffers of one filter call, each between guard bytes; dst and tmp start as 0xCD.
struct filter_call {
    // src starts zeroed and gets the encoded input; dst and tmp are filled with 0xCD so bytes the
    // filter leaves alone can be told apart, and tmp takes the output's pixel size.
    filter_call(const rgba_plane& input, pixel_storage in, pixel_storage out, int half_code = 0)
        : width(input.width),
          height(input.height),
          in_format(format_code(in, half_code)),
          out_format(format_code(out, half_code)),
          out_storage(out),
          src(pixels() * pixel_bytes(in), 0),
          dst(pixels() * pixel_bytes(out), 0xCD),
          tmp(pixels() * pixel_bytes(out), 0xCD) {
        src.write(encode(input, in));
    }

    // Widened to size_t before multiplying so width × height cannot wrap in unsigned int.
    size_t pixels() const { return size_t{width} * height; }
    int rgba(float sigma, float gain, int threads) {
        return velt_GaussianFilter_RGBA(in_format, src.get(), out_format, dst.get(), tmp.get(),
                                        static_cast<int>(width), static_cast<int>(height), sigma, gain,
                                        threads);
    }
    int ca(float sigma_colour, float sigma_alpha, float gain, int threads) {
        return velt_GaussianFilter_CA(in_format, src.get(), out_format, dst.get(), tmp.get(),
                                      static_cast<int>(width), static_cast<int>(height), sigma_colour,
                                      sigma_alpha, gain, threads);
    }
    // Decoded in the output storage, which may differ from the input's.
    rgba_plane result() const { return decode(dst.read(), width, height, out_storage); }
    bool guards_intact() const { return src.guards_intact() && dst.guards_intact() && tmp.guards_intact(); }

    // width and height are declared before the buffers, so they are already set when the buffer
    // initialisers call pixels(); moving them below would size the buffers from unset values.
    unsigned int width, height;
    int in_format, out_format;
    pixel_storage out_storage;
    guarded_device_buffer<unsigned char> src, dst, tmp;
};

class GaussianFilter : public LibraryTest {};

// The coefficients a sigma gets: the filters' limits written out (0.1 and 500 for RGBA; the
// identity at or below 0.0001 for CA).
deriche_set rgba_set(float sigma) {
    // fmax returns its other argument for a NaN, so NaN and -infinity become 0.1 and +infinity
    // becomes 500, as the limit tests expect.
    return deriche_coefficients(std::fmin(std::fmax(sigma, 0.1f), 500.0f));
}
deriche_set ca_set(float sigma) {
    // A NaN or exactly 0.0001 fails the comparison and gives the identity; an infinite sigma is
    // cut to 500.
    return sigma > 0.0001f ? deriche_coefficients(std::fmin(sigma, 500.0f)) : identity_coefficients();
}

std::string describe(const difference& d, const rgba_plane& result, const rgba_plane& expected) {
    return "at (" + std::to_string(d.x) + ", " + std::to_string(d.y) + ") component " + std::to_string(d.c) +
           ": " + std::to_string(result.at(d.x, d.y, d.c)) + " for " +
           std::to_string(expected.at(d.x, d.y, d.c));
}

// ---- The whole filter against the recursions -------------------------------------------------

struct recursion_case {
    const char* name;
    friend void PrintTo(const recursion_case& c, std::ostream* out) { *out << c.name; }
    bool colour_and_alpha;  // velt_GaussianFilter_CA
    pixel_storage in, out;
    int half_code;
    float sigma_colour, sigma_alpha;  // equal for RGBA
    float gain;
    unsigned int width, height;
    int threads;
};

class GaussianFilterRecursion : public GaussianFilter,
                                public ::testing::WithParamInterface<recursion_case> {};

TEST_P(GaussianFilterRecursion, FiltersColumnsThenRows) {
    const recursion_case& c = GetParam();
    // Storing the picture first gives the input its half or float rounding, so the reference
    // starts from the very values the filter reads; the seed for 61 × 43 is 61 × 7 + 43 = 470.
    const rgba_plane input = stored_as(test_picture(c.width, c.height, c.width * 7 + c.height), c.in);
    filter_call call(input, c.in, c.out, c.half_code);
    const int result = c.colour_and_alpha ? call.ca(c.sigma_colour, c.sigma_alpha, c.gain, c.threads)
                                          : call.rgba(c.sigma_colour, c.gain, c.threads);
    ASSERT_EQ(result, 0) << ::testing::PrintToString(errors());
    // Four launches per call: column pass, transpose, row pass, transpose back, in the order the
    // launch-failure cases number them.
    EXPECT_EQ(stand_in::launches_run(), 4u);

    const deriche_set colour = c.colour_and_alpha ? ca_set(c.sigma_colour) : rgba_set(c.sigma_colour);
    // The RGBA filter uses one set for all four components.
    const deriche_set alpha = c.colour_and_alpha ? ca_set(c.sigma_alpha) : colour;
    // The double-precision reference gets the output storage, and the rounding bound allows for
    // two passes, the column and the row recursion.
    const rgba_plane expected = recursive_gaussian(input, colour, alpha, c.out, c.gain);
    const rgba_plane filtered = call.result();
    EXPECT_TRUE(within_rounding(filtered, expected, input, colour, alpha, c.out, 2, c.gain));
    EXPECT_TRUE(call.guards_intact()) << "a thread wrote outside its image";
}

constexpr auto half = pixel_storage::half;
constexpr auto float4s = pixel_storage::float4;

// Every accepted pairing of storages for both filters (float input with half output is refused, so
// it has no case); ca_half_to_half gives alpha sigma 0, hence the identity set. For width 1000, 4
// × 256 = 1024 leaves 24 spare threads, and 5 × 256 = 1280 covers the 1080 transposed rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, GaussianFilterRecursion,
    ::testing::Values(
        recursion_case{"rgba_float_to_float", false, float4s, float4s, 0, 3.0f, 3.0f, 1.0f, 61, 43, 64},
        recursion_case{"rgba_half_to_float", false, half, float4s, 0, 1.2f, 1.2f, 0.9f, 61, 43, 64},
        recursion_case{"rgba_half_to_half", false, half, half, 2, 8.0f, 8.0f, 1.0f, 61, 43, 64},
        recursion_case{"ca_float_to_float", true, float4s, float4s, 0, 2.0f, 6.0f, 1.1f, 61, 43, 64},
        recursion_case{"ca_half_to_float", true, half, float4s, 1, 0.5f, 3.0f, 1.0f, 61, 43, 64},
        recursion_case{"ca_half_to_half", true, half, half, 0, 4.0f, 0.0f, 2.0f, 61, 43, 64},
        // 4 blocks in the column pass (the last with 24 threads without a column), 5 in the row pass.
        recursion_case{"width_1000_with_256_threads", false, half, half, 0, 5.0f, 5.0f, 1.0f, 1000, 1080,
                       256},
        recursion_case{"one_row", false, half, half, 0, 2.0f, 2.0f, 1.0f, 97, 1, 32},
        recursion_case{"one_column", true, float4s, float4s, 0, 3.0f, 1.0f, 1.0f, 1, 77, 32},
        recursion_case{"sizes_not_multiples_of_16", false, float4s, float4s, 0, 1.5f, 1.5f, 1.0f, 37, 23,
                       16}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The whole filter against a sampled Gaussian ---------------------------------------------

struct gaussian_case {
    const char* name;
    friend void PrintTo(const gaussian_case& c, std::ostream* out) { *out << c.name; }
    float sigma_colour, sigma_alpha;  // equal: velt_GaussianFilter_RGBA
    float gain;
};

class GaussianFilterApproximation : public GaussianFilter,
                                    public ::testing::WithParamInterface<gaussian_case> {};

// Deriche's filter is not a Gaussian: its response k (1 + alpha |n|) e^(-alpha |n|) differs from
// the sampled Gaussian g by some L1 distance D (about 0.05 at sigma 0.5, 0.12 to 0.14 from sigma 1
// on). The two-dimensional difference (d x d) - (g x g) = (d - g) x d + g x (d - g) then has an
// L1 norm of at most D (|d| + 1); as it sums to (sum d)^2 - 1, a pixel of a picture within
// [m, M] can differ by at most D (|d| + 1) (M - m) / 2 + |(sum d)^2 - 1| |M + m| / 2, times the
// gain, plus the float rounding.
TEST_P(GaussianFilterApproximation, StaysWithinDerichesDistanceOfTheGaussian) {
    const gaussian_case& c = GetParam();
    // 96 × 80 with seed 3, stored as half and filtered into float4, so only float rounding adds to
    // the kernels' difference.
    const rgba_plane input = stored_as(test_picture(96, 80, 3), half);
    filter_call call(input, half, float4s);
    const bool one_sigma = c.sigma_colour == c.sigma_alpha;
    // Equal sigmas go through velt_GaussianFilter_RGBA, different ones through
    // velt_GaussianFilter_CA.
    const int result = one_sigma ? call.rgba(c.sigma_colour, c.gain, 64)
                                 : call.ca(c.sigma_colour, c.sigma_alpha, c.gain, 64);
    ASSERT_EQ(result, 0) << ::testing::PrintToString(errors());

    // The convolution applies no gain, so it is applied here to every component.
    rgba_plane expected = gaussian_convolution(input, c.sigma_colour, c.sigma_alpha);
    for (double& value : expected.values) value *= c.gain;
    const rgba_plane filtered = call.result();
    for (const bool is_alpha : {false, true}) {
        const float sigma = is_alpha ? c.sigma_alpha : c.sigma_colour;
        // No clamping is needed here: every case sigma lies within 0.1 to 500.
        const deriche_set k = deriche_coefficients(sigma);
        const kernel_comparison kernels = compare_with_gaussian(k, sigma);
        double low = INFINITY, high = -INFINITY;
        // low and high span only the components of this kind: alpha starts at index 3, colour
        // skips every fourth value.
        for (size_t i = is_alpha ? 3 : 0; i < input.values.size(); ++i) {
            if ((i % 4 == 3) != is_alpha) continue;
            low = std::fmin(low, input.values[i]);
            high = std::fmax(high, input.values[i]);
        }
        // For a picture within [0, 1] both (high - low) / 2 and |high + low| / 2 are at most 0.5;
        // the rounding term takes high × gain as the largest magnitude.
        const double bound =
            c.gain * (kernels.distance_l1 * (kernels.deriche_l1 + 1) * (high - low) / 2 +
                      std::fabs(kernels.deriche_sum * kernels.deriche_sum - 1) * std::fabs(high + low) / 2) +
            float_rounding_bound(k, high * c.gain, 2);
        const difference d = largest_difference(filtered, expected, is_alpha);
        EXPECT_LE(d.largest, bound) << describe(d, filtered, expected) << " (L1 distance of the kernels "
                                    << kernels.distance_l1 << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Sigmas, GaussianFilterApproximation,
                         ::testing::Values(gaussian_case{"sigma_0_5", 0.5f, 0.5f, 1.0f},
                                           gaussian_case{"sigma_1", 1.0f, 1.0f, 1.0f},
                                           gaussian_case{"sigma_2", 2.0f, 2.0f, 0.5f},
                                           gaussian_case{"sigma_5", 5.0f, 5.0f, 1.0f},
                                           gaussian_case{"sigma_10", 10.0f, 10.0f, 1.0f},
                                           gaussian_case{"sigma_20", 20.0f, 20.0f, 1.0f},
                                           gaussian_case{"colour_1_5_alpha_12", 1.5f, 12.0f, 1.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A constant picture -------------------------------------------------------------------

struct constant_case {
    const char* name;
    friend void PrintTo(const constant_case& c, std::ostream* out) { *out << c.name; }
    float sigma;
    pixel_storage out;
};

class GaussianFilterConstant : public GaussianFilter, public ::testing::WithParamInterface<constant_case> {};

// The edges repeat the border value and coefp + coefn = 1, so the output is the input times the
// gain, within what float allows: each pass scales a constant by the coefficients' gain
// (a0 + a1 + a2 + a3) / (1 + b1 + b2) once the recursions settle, and by coefp + coefn at the
// edges, both 1 up to the coefficients' rounding; and each recursion settles within a few
// roundings of its terms (up to 2 |y|) of its fixed point, carried on by 1 / (1 + b1 + b2).
TEST_P(GaussianFilterConstant, StaysConstantTimesTheGain) {
    const constant_case& c = GetParam();
    // These four values are exact as halves, so the half input adds no rounding of its own.
    const double rgba[4] = {0.25, 0.5, 0.75, 1.0};
    const float gain = 0.7f;
    const rgba_plane input = constant_picture(53, 41, rgba);
    // Each sigma goes through both filters; with a NaN sigma RGBA filters as at 0.1 while CA takes
    // the identity, and with 0.05 RGBA takes 0.1 while CA keeps 0.05.
    for (const bool colour_and_alpha : {false, true}) {
        SCOPED_TRACE(colour_and_alpha ? "CA" : "RGBA");
        filter_call call(input, half, c.out);
        ASSERT_EQ(colour_and_alpha ? call.ca(c.sigma, c.sigma, gain, 32) : call.rgba(c.sigma, gain, 32), 0);

        const deriche_set k = colour_and_alpha ? ca_set(c.sigma) : rgba_set(c.sigma);
        // settled is what one pass multiplies a constant by once the recursions no longer feel the
        // edge; per_pass takes the larger of its and the edges' departure from 1.
        const double settled = (k.a0 + k.a1 + k.a2 + k.a3) / (1 + k.b1 + k.b2);
        const double per_pass = std::fmax(std::fabs(settled - 1), std::fabs(k.coefp + k.coefn - 1));
        const rgba_plane filtered = call.result();
        for (size_t i = 0; i < filtered.values.size(); ++i) {
            const double expected = rgba[i % 4] * gain;
            constexpr double float_epsilon = 0x1p-24;
            // Two passes each add up to per_pass relative error, and the float rounding is carried
            // on by 1 / (1 + b1 + b2); half output adds two half steps at the expected value.
            double tolerance = expected * (2 * per_pass + 8 * float_epsilon / (1 + k.b1 + k.b2));
            if (c.out == half) tolerance += half_rounding_bound(expected, 2);
            ASSERT_NEAR(filtered.values[i], expected, tolerance) << "value " << i;
        }
    }
}

// Sigmas from below 0.1 to beyond 500, including 1e12, infinity and NaN, with float and half
// output alternating.
INSTANTIATE_TEST_SUITE_P(
    Sigmas, GaussianFilterConstant,
    ::testing::Values(constant_case{"sigma_0_05", 0.05f, float4s}, constant_case{"sigma_0_5", 0.5f, half},
                      constant_case{"sigma_3", 3.0f, float4s}, constant_case{"sigma_20", 20.0f, half},
                      constant_case{"sigma_100", 100.0f, float4s},
                      constant_case{"sigma_500", 500.0f, float4s}, constant_case{"sigma_huge", 1e12f, half},
                      constant_case{"sigma_infinite", infinity, float4s},
                      constant_case{"sigma_not_a_number", not_a_number, float4s}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Sigmas at and beyond the limits ------------------------------------------------------

// The filtered picture as raw output bytes, for exact comparisons.
std::vector<unsigned char> rgba_output(const rgba_plane& input, float sigma) {
    // Half input and output at gain 1; a failed call is reported by EXPECT_EQ and its bytes are
    // returned anyway.
    filter_call call(input, half, half);
    EXPECT_EQ(call.rgba(sigma, 1.0f, 32), 0) << sigma;
    return call.dst.read();
}

TEST_F(GaussianFilter, RgbaSigmasBelowATenthFilterAsATenth) {
    const rgba_plane input = stored_as(test_picture(40, 30, 5), half);
    const std::vector<unsigned char> tenth = rgba_output(input, 0.1f);
    // 0.1 must change the picture, or the equalities below would also hold for an unfiltered
    // output.
    EXPECT_NE(tenth, encode(input, half)) << "a tenth still blurs a little";
    for (const float sigma : {0.05f, 0.0f, -2.0f, -infinity, not_a_number}) {
        EXPECT_EQ(rgba_output(input, sigma), tenth) << sigma;
    }
}

TEST_F(GaussianFilter, HugeSigmasFilterAsTheLargest) {
    const rgba_plane input = stored_as(test_picture(40, 30, 6), half);
    const std::vector<unsigned char> largest = rgba_output(input, 500.0f);
    for (const float sigma : {500.5f, 1e4f, 6e7f, 1e30f, infinity}) {
        EXPECT_EQ(rgba_output(input, sigma), largest) << sigma;
    }
    filter_call call(input, half, half);
    // Both sigmas clamp to 500, so CA must give exactly the bytes of RGBA at 500.
    ASSERT_EQ(call.ca(infinity, 1e20f, 1.0f, 32), 0);
    EXPECT_EQ(call.dst.read(), largest) << "CA with both sigmas beyond the largest";
}

// ---- One sigma left at zero ----------------------------------------------------------------

struct unfiltered_case {
    const char* name;
    friend void PrintTo(const unfiltered_case& c, std::ostream* out) { *out << c.name; }
    float sigma_colour, sigma_alpha;
    pixel_storage out;
};

class GaussianFilterUnfiltered : public GaussianFilter,
                                 public ::testing::WithParamInterface<unfiltered_case> {};

// The component with the zero sigma comes out as it went in times the gain, exactly; the others
// exactly as velt_GaussianFilter_RGBA filters them with their sigma.
TEST_P(GaussianFilterUnfiltered, KeepsTheComponentsWithoutASigma) {
    const unfiltered_case& c = GetParam();
    const float gain = 0.8f;
    const rgba_plane input = stored_as(test_picture(45, 38, 8), half);
    filter_call both(input, half, c.out);
    ASSERT_EQ(both.ca(c.sigma_colour, c.sigma_alpha, gain, 32), 0) << ::testing::PrintToString(errors());
    // True for a zero or NaN alpha sigma; when the colour sigma is 0 or 0.0001 instead, alpha is
    // the filtered part and colour the kept one.
    const bool alpha_kept = !(c.sigma_alpha > 0.0001f);
    filter_call one(input, half, c.out);
    // The reference RGBA call gets the sigma that is actually filtered, so CA's filtered
    // components must equal its values exactly.
    ASSERT_EQ(one.rgba(alpha_kept ? c.sigma_colour : c.sigma_alpha, gain, 32), 0);

    const rgba_plane filtered = both.result(), reference = one.result();
    for (size_t i = 0; i < filtered.values.size(); ++i) {
        // Alpha indices when alpha is kept, colour indices otherwise.
        const bool kept = (i % 4 == 3) == alpha_kept;
        if (kept) {
            const float scaled = static_cast<float>(input.values[i]) * gain;
            // The kept value is the float product, rounded once more to half when the output is
            // half; e.g. 0.5 × 0.8 is taken in float, then stored as the nearest half.
            const double expected = c.out == half ? from_half(to_half(scaled)) : scaled;
            ASSERT_EQ(filtered.values[i], expected) << "value " << i;
        } else {
            ASSERT_EQ(filtered.values[i], reference.values[i]) << "value " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GaussianFilterUnfiltered,
                         ::testing::Values(unfiltered_case{"alpha_sigma_0_half", 4.0f, 0.0f, half},
                                           unfiltered_case{"alpha_sigma_0_float", 2.5f, 0.0f, float4s},
                                           unfiltered_case{"colour_sigma_0_half", 0.0f, 3.0f, half},
                                           unfiltered_case{"colour_sigma_tiny_float", 0.0001f, 6.0f, float4s},
                                           unfiltered_case{"alpha_sigma_not_a_number", 1.0f, not_a_number,
                                                           half}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Refused calls ----------------------------------------------------------------------------

struct refusal_case {
    const char* name;
    friend void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }
    pixel_storage in, out;
    int width, height, threads;
    int missing;  // 0: none, 1: src, 2: dst, 3: tmp
    const char* reason;
};

class GaussianFilterRefusal : public GaussianFilter, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(GaussianFilterRefusal, IsReportedBeforeAnythingRuns) {
    const refusal_case& c = GetParam();
    for (const bool colour_and_alpha : {false, true}) {
        SCOPED_TRACE(colour_and_alpha ? "CA" : "RGBA");
        // Capture starts before the call so the single error message it reports can be compared
        // below.
        veltcore_testing::start_capture();
        const rgba_plane input = test_picture(8, 8, 1);
        filter_call call(input, c.in, c.out);
        // dst and tmp are both filled with 0xCD and sized in the output storage, so dst's bytes
        // also serve as the untouched form of tmp.
        const std::vector<unsigned char> untouched = call.dst.read();
        // The size passed is the case's width and height, not 8 × 8; only the chosen buffer is
        // replaced by a null pointer.
        void* src = c.missing == 1 ? nullptr : call.src.get();
        void* dst = c.missing == 2 ? nullptr : call.dst.get();
        void* tmp = c.missing == 3 ? nullptr : call.tmp.get();
        const int result = colour_and_alpha
                               ? velt_GaussianFilter_CA(call.in_format, src, call.out_format, dst, tmp,
                                                        c.width, c.height, 2.0f, 2.0f, 1.0f, c.threads)
                               : velt_GaussianFilter_RGBA(call.in_format, src, call.out_format, dst, tmp,
                                                          c.width, c.height, 2.0f, 1.0f, c.threads);
        EXPECT_EQ(result, -1);
        // Refusals carry number 1 for RGBA and 5 for CA, the numbers of each filter's first
        // launch.
        const std::string number = colour_and_alpha ? "5" : "1";
        EXPECT_EQ(errors(),
                  std::vector<std::string>{"CUDA Gaussian Kernel Failed(" + number + "): " + c.reason});
        EXPECT_EQ(stand_in::launches_run(), 0u);
        EXPECT_EQ(call.dst.read(), untouched);
        EXPECT_EQ(call.tmp.read(), untouched);
    }
}

// Zero and negative thread counts share one message, as do a zero width and a negative height.
INSTANTIATE_TEST_SUITE_P(
    Cases, GaussianFilterRefusal,
    ::testing::Values(
        refusal_case{"float_input_half_output", float4s, half, 8, 8, 32, 0,
                     "a float input with a half-float output is not supported"},
        refusal_case{"no_threads", half, half, 8, 8, 0, 0, "no threads per block"},
        refusal_case{"negative_threads", half, half, 8, 8, -64, 0, "no threads per block"},
        refusal_case{"width_0", half, float4s, 0, 8, 32, 0, "the image has no pixels"},
        refusal_case{"negative_height", half, half, 8, -8, 32, 0, "the image has no pixels"},
        refusal_case{"no_source", half, half, 8, 8, 32, 1, "an image buffer is missing"},
        refusal_case{"no_destination", float4s, float4s, 8, 8, 32, 2, "an image buffer is missing"},
        refusal_case{"no_intermediate_buffer", half, float4s, 8, 8, 32, 3, "an image buffer is missing"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Failed launches --------------------------------------------------------------------------

struct launch_failure_case {
    const char* name;
    friend void PrintTo(const launch_failure_case& c, std::ostream* out) { *out << c.name; }
    bool colour_and_alpha;
    int failing_launch;  // 0: none injected
    int threads;
    const char* message;
};

class GaussianFilterLaunchFailure : public GaussianFilter,
                                    public ::testing::WithParamInterface<launch_failure_case> {};

TEST_P(GaussianFilterLaunchFailure, StopsWithTheLaunchesNumber) {
    const launch_failure_case& c = GetParam();
    filter_call call(test_picture(20, 12, 2), half, half);
    // fail_launch makes the n-th launch fail; failing_launch 0 injects nothing.
    if (c.failing_launch) stand_in::fail_launch(c.failing_launch);
    EXPECT_EQ(c.colour_and_alpha ? call.ca(1.0f, 2.0f, 1.0f, c.threads) : call.rgba(1.0f, 1.0f, c.threads),
              -1);
    EXPECT_EQ(errors(), std::vector<std::string>{c.message});
    // Failing launch 3 leaves launches 1 and 2 run, so 3 - 1 = 2; with nothing injected no launch
    // is counted as run.
    EXPECT_EQ(stand_in::launches_run(), static_cast<size_t>(c.failing_launch ? c.failing_launch - 1 : 0))
        << "the launches before the failing one ran, none after it";
}

// Error numbers run 1 to 4 for RGBA's launches and 5 to 8 for CA's; the 2048-thread case injects
// nothing, yet its first launch fails with invalid configuration.
INSTANTIATE_TEST_SUITE_P(
    Cases, GaussianFilterLaunchFailure,
    ::testing::Values(launch_failure_case{"rgba_column_pass", false, 1, 32,
                                          "CUDA Gaussian Kernel Failed(1): unspecified launch failure"},
                      launch_failure_case{"rgba_transpose", false, 2, 32,
                                          "CUDA Gaussian Kernel Failed(2): unspecified launch failure"},
                      launch_failure_case{"rgba_row_pass", false, 3, 32,
                                          "CUDA Gaussian Kernel Failed(3): unspecified launch failure"},
                      launch_failure_case{"rgba_transpose_back", false, 4, 32,
                                          "CUDA Gaussian Kernel Failed(4): unspecified launch failure"},
                      launch_failure_case{"ca_column_pass", true, 1, 32,
                                          "CUDA Gaussian Kernel Failed(5): unspecified launch failure"},
                      launch_failure_case{"ca_transpose", true, 2, 32,
                                          "CUDA Gaussian Kernel Failed(6): unspecified launch failure"},
                      launch_failure_case{"ca_row_pass", true, 3, 32,
                                          "CUDA Gaussian Kernel Failed(7): unspecified launch failure"},
                      launch_failure_case{"ca_transpose_back", true, 4, 32,
                                          "CUDA Gaussian Kernel Failed(8): unspecified launch failure"},
                      launch_failure_case{"threads_above_the_device_limit", false, 0, 2048,
                                          "CUDA Gaussian Kernel Failed(1): invalid configuration argument"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GaussianFilter, AnErrorLeftFromEarlierIsClearedFirst) {
    filter_call call(test_picture(20, 12, 4), half, float4s);
    // An error left pending before the call must not make the filter fail: the call returns 0,
    // reports nothing, and leaves cudaGetLastError at success.
    stand_in::set_pending_error(cudaErrorLaunchFailure);
    EXPECT_EQ(call.rgba(2.0f, 1.0f, 32), 0);
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

}  // namespace

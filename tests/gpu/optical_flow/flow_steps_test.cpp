// The optical-flow steps on the CPU stand-in, each against its formula (flow_reference.h).
// Device planes are allocated exactly (stride x height floats), so that a read past one is
// caught by AddressSanitizer; their padding columns hold NaN, so that a read of padding shows
// in the results; output planes start as a marker, so that unwritten pixels and writes into
// the padding show.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cuda_cpu_testing.h"
#include "device_buffer.h"
#include "flow_reference.h"
#include "velt_cuda.h"

namespace {

namespace stand_in = cuda_cpu::testing;

// A marker value. Output buffers start filled with it, so a pixel still holding it was never
// written, and padding must still hold it afterwards.
constexpr float untouched = -12345.0f;
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// The buffer is exactly stride x height floats. Columns from width to stride keep NaN, so a kernel
// that reads padding shows NaN in its result.
host_plane constant_plane(int width, int height, int stride, float value) {
    host_plane plane{width, height, stride,
                     std::vector<float>(static_cast<size_t>(stride) * height, nan_value)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) plane.values[static_cast<size_t>(y) * stride + x] = value;
    }
    return plane;
}

// Values come from a seeded mt19937 in [low, high), so every run gets the same planes. The padding
// stays NaN because the plane starts from constant_plane.
host_plane random_plane(int width, int height, int stride, unsigned int seed, float low = 0.0f,
                        float high = 1.0f) {
    host_plane plane = constant_plane(width, height, stride, 0.0f);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(low, high);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) plane.values[static_cast<size_t>(y) * stride + x] = value(random);
    }
    return plane;
}

// A plane on the device; `pointer` is what the exports take references to.
struct device_plane {
    // Copies all stride x height values, the NaN padding included, so the device plane reads
    // exactly like the host one.
    explicit device_plane(const host_plane& plane)
        : width(plane.width), height(plane.height), stride(plane.stride), buffer(plane.values.size(), 0.0f) {
        buffer.write(plane.values);
    }
    // An output plane: every float, the padding included, starts as the marker.
    device_plane(int width, int height, int stride)
        : width(width),
          height(height),
          stride(stride),
          buffer(static_cast<size_t>(stride) * height, untouched) {}

    int width, height, stride;
    device_buffer<float> buffer;
    // This is initialised from buffer, which is declared above it and so is constructed first.
    // Moving this member above buffer would call get() on an unconstructed buffer.
    float* pointer = buffer.get();
};

// The tolerance is relative, with a floor of 1. For expected 100 and tolerance 1e-5, up to 1.01e-3
// passes. A NaN actual against a finite expected fails, because the comparison with NaN is false.
bool same_or_both_nan(double actual, double expected, double tolerance) {
    if (std::isnan(expected)) return std::isnan(actual);
    return std::fabs(actual - expected) <= tolerance * (1.0 + std::fabs(expected));
}

// Every pixel of `out` within the tolerance of the reference (NaN where it is NaN), and the
// padding columns untouched.
void expect_plane(const device_plane& out, const reference_plane& expected, double tolerance = 1e-5) {
    // Reads the whole buffer, and the loop runs up to stride so the padding columns are checked
    // too.
    const std::vector<float> values = out.buffer.read();
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.stride; ++x) {
            const float actual = values[static_cast<size_t>(y) * out.stride + x];
            if (x >= out.width) {
                ASSERT_EQ(actual, untouched) << "padding written at (" << x << ", " << y << ")";
                continue;
            }
            // The reference is packed by width, while the device values are laid out by stride.
            const double wanted = expected[static_cast<size_t>(y) * out.width + x];
            ASSERT_TRUE(same_or_both_nan(actual, wanted, tolerance))
                << "at (" << x << ", " << y << "): " << actual << ", expected " << wanted;
        }
    }
}

class FlowSteps : public ::testing::Test {
  protected:
    void SetUp() override { stand_in::reset(); }
    // The check runs before the reset. A test that left an error pending without reading it fails
    // here.
    void TearDown() override {
        // cudaGetLastError also consumes the error, which is why tests that read the error
        // themselves leave cudaSuccess here.
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        stand_in::reset();
    }
};

// ---- Mirrored bilinear sampling (through the warp) ---------------------------------------

// Hand-worked samples of a one-row plane: pixel `x` warped by `u`.
struct mirror_case {
    const char* name;
    // Lets gtest print a case by its name instead of its bytes.
    friend void PrintTo(const mirror_case& c, std::ostream* out) { *out << c.name; }
    std::vector<float> row;
    int x;
    float u;
    float expected;
};

class FlowMirror : public FlowSteps, public ::testing::WithParamInterface<mirror_case> {};

// A one-row plane with v = 0: pixel x is sampled at x + u, so each case tests one mirrored
// bilinear sample.
TEST_P(FlowMirror, ReflectsOnceThenClamps) {
    const mirror_case& c = GetParam();
    const int width = static_cast<int>(c.row.size());
    device_plane image(host_plane{width, 1, width, c.row});
    device_plane u(constant_plane(width, 1, width, c.u));
    device_plane v(constant_plane(width, 1, width, 0.0f));
    device_plane out(width, 1, width);
    EXPECT_EQ(CUDA_Flow_WarpImage(image.pointer, width, 1, width, u.pointer, v.pointer, out.pointer), 1);
    // Exact equality holds because every expected value is a weight of 0, 0.5 or 0.25 between
    // integers, which float represents exactly.
    EXPECT_EQ(out.buffer.read()[c.x], c.expected);
}

// Traces for width 4: u = 0.25 at x = 0 gives px = 0.25, so 10 + 10 x 0.25 = 12.5. u = -1.5 gives
// px = -1.5, left -2 mirrors to 2 (30) and -1 to 1 (20), with fx = 0.5, so 25. u = 2 at x = 3
// gives px = 5, which mirrors to 2, so 30. u = 100 gives 103, which mirrors to -96 and clamps to
// 0, so 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlowMirror,
    ::testing::Values(
        mirror_case{"between_two_pixels", {10, 20, 30, 40}, 0, 0.25f, 12.5f},
        mirror_case{"one_before_the_first_pixel_is_the_second", {10, 20, 30, 40}, 0, -1.0f, 20.0f},
        mirror_case{
            "half_before_the_first_pixel_is_between_it_and_its_mirror", {10, 20, 30, 40}, 0, -0.5f, 15.0f},
        mirror_case{"between_mirrored_pixels", {10, 20, 30, 40}, 0, -1.5f, 25.0f},
        // px = -2^-25, and px + 1 rounds up to 1: truncation toward zero would pair pixel 0 with
        // pixel 1 at a weight of 1 and answer 20.
        mirror_case{
            "a_hair_before_the_first_centre_is_the_first_pixel", {10, 20, 30, 40}, 0, -0x1p-25f, 10.0f},
        mirror_case{"the_plane_length_before_is_the_last_pixel", {10, 20, 30, 40}, 0, -3.0f, 40.0f},
        mirror_case{"further_before_clamps_to_the_last_pixel", {10, 20, 30, 40}, 0, -6.0f, 40.0f},
        mirror_case{"one_past_the_end_is_the_last_pixel", {10, 20, 30, 40}, 3, 1.0f, 40.0f},
        mirror_case{"two_past_the_end", {10, 20, 30, 40}, 3, 2.0f, 30.0f},
        mirror_case{"far_past_the_end_clamps_to_the_first_pixel", {10, 20, 30, 40}, 3, 100.0f, 10.0f},
        mirror_case{"two_pixels_before", {10, 20}, 0, -1.0f, 20.0f},
        mirror_case{"two_pixels_further_before", {10, 20}, 0, -3.0f, 20.0f},
        mirror_case{"two_pixels_past", {10, 20}, 1, 2.0f, 10.0f},
        mirror_case{"one_pixel_before", {10}, 0, -1.0f, 10.0f},
        mirror_case{"one_pixel_past", {10}, 0, 7.5f, 10.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// How the random flows are altered before the warp.
enum class flow_kind { random, infinite, not_a_number };

struct sampling_case {
    const char* name;
    friend void PrintTo(const sampling_case& c, std::ostream* out) { *out << c.name; }
    int width, height, stride;
    flow_kind kind;
    float reach;  // random flows lie within +-reach pixels
};

class FlowSampling : public FlowSteps, public ::testing::WithParamInterface<sampling_case> {};

// Checks the warp against reference_warp over many sizes, strides and flow ranges, including flows
// far outside the plane and non-finite flows.
TEST_P(FlowSampling, WarpMatchesTheReference) {
    const sampling_case& c = GetParam();
    const host_plane image = random_plane(c.width, c.height, c.stride, 11);
    host_plane u = random_plane(c.width, c.height, c.stride, 12, -c.reach, c.reach);
    host_plane v = random_plane(c.width, c.height, c.stride, 13, -c.reach, c.reach);
    if (c.kind != flow_kind::random) {
        // Even indices of u and the index after each in v get the bad value, so pixels with a bad
        // u alternate with pixels with a bad v. For infinite flows the reference itself gives NaN
        // there (fx or fy = inf - inf), so the kernel must give NaN too.
        for (size_t i = 0; i < u.values.size(); i += 2) {
            u.values[i] = c.kind == flow_kind::infinite ? infinity : nan_value;
            v.values[(i + 1) % v.values.size()] = c.kind == flow_kind::infinite ? -infinity : nan_value;
        }
    }
    device_plane image_on_device(image), u_on_device(u), v_on_device(v);
    device_plane out(c.width, c.height, c.stride);
    // WarpImage returns 1, as it also does for refused and failed launches later in this file.
    EXPECT_EQ(CUDA_Flow_WarpImage(image_on_device.pointer, c.width, c.height, c.stride, u_on_device.pointer,
                                  v_on_device.pointer, out.pointer),
              1);
    expect_plane(out, reference_warp(image, u, v), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlowSampling,
    ::testing::Values(sampling_case{"one_pixel", 1, 1, 1, flow_kind::random, 3},
                      sampling_case{"one_pixel_far_outside", 1, 1, 3, flow_kind::random, 1000},
                      sampling_case{"one_row", 5, 1, 8, flow_kind::random, 3},
                      sampling_case{"one_column", 1, 5, 1, flow_kind::random, 3},
                      sampling_case{"two_by_one", 2, 1, 2, flow_kind::random, 3},
                      sampling_case{"one_by_two", 1, 2, 1, flow_kind::random, 3},
                      sampling_case{"two_by_two", 2, 2, 2, flow_kind::random, 3},
                      sampling_case{"two_by_two_far_outside", 2, 2, 3, flow_kind::random, 1e6f},
                      sampling_case{"sub_pixel", 3, 3, 3, flow_kind::random, 1.5f},
                      sampling_case{"with_padding", 37, 13, 40, flow_kind::random, 20},
                      sampling_case{"far_outside", 37, 13, 37, flow_kind::random, 1e4f},
                      sampling_case{"beyond_the_integers", 6, 5, 7, flow_kind::random, 1e30f},
                      sampling_case{"infinite_flows", 6, 5, 7, flow_kind::infinite, 2},
                      sampling_case{"flows_not_a_number", 6, 5, 7, flow_kind::not_a_number, 2},
                      sampling_case{"one_pixel_infinite", 1, 1, 1, flow_kind::infinite, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlowSteps, ZeroFlowWarpsToTheFrameItself) {
    // Every width and height up to 130: at some of them the centre of the first pixel comes out
    // a hair before it in float, at others a centre a hair before the next pixel edge.
    const int height = 130;
    // A stride of width + 3 leaves three NaN padding columns on every row, so a read past the
    // right edge shows as NaN.
    for (int width = 1; width <= 130; ++width) {
        SCOPED_TRACE(width);
        const host_plane image = random_plane(width, height, width + 3, 21 + width);
        device_plane image_on_device(image);
        device_plane zero(constant_plane(width, height, width + 3, 0.0f));
        device_plane out(width, height, width + 3);
        CUDA_Flow_WarpImage(image_on_device.pointer, width, height, width + 3, zero.pointer, zero.pointer,
                            out.pointer);
        // The expected frame is packed by width and holds the pixel values themselves, since zero
        // flow samples each pixel at its own centre.
        reference_plane frame;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) frame.push_back(image.at(x, y));
        }
        // Within the precision of the float coordinates (a few units in the last place of x).
        expect_plane(out, frame, 2e-5);
    }
}

// ---- Derivatives ---------------------------------------------------------------------------

struct size_case {
    const char* name;
    friend void PrintTo(const size_case& c, std::ostream* out) { *out << c.name; }
    int width, height, stride;
};

class FlowDerivatives : public FlowSteps, public ::testing::WithParamInterface<size_case> {};

// ComputeDerivatives returns 0 here and also when its launch is refused.
TEST_P(FlowDerivatives, MatchTheReference) {
    const size_case& c = GetParam();
    const host_plane source = random_plane(c.width, c.height, c.stride, 31);
    const host_plane target = random_plane(c.width, c.height, c.stride, 32);
    device_plane source_on_device(source), target_on_device(target);
    device_plane Ix(c.width, c.height, c.stride), Iy(c.width, c.height, c.stride),
        Iz(c.width, c.height, c.stride);
    EXPECT_EQ(CUDA_Flow_ComputeDerivatives(source_on_device.pointer, target_on_device.pointer, c.width,
                                           c.height, c.stride, Ix.pointer, Iy.pointer, Iz.pointer),
              0);
    // The reference reads the host planes through their stride, so it sees the same values as the
    // device planes.
    const reference_derivatives expected = reference_compute_derivatives(source, target);
    expect_plane(Ix, expected.Ix);
    expect_plane(Iy, expected.Iy);
    expect_plane(Iz, expected.Iz);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlowDerivatives,
                         ::testing::Values(size_case{"one_pixel", 1, 1, 1}, size_case{"two_by_two", 2, 2, 3},
                                           size_case{"one_column", 1, 7, 1}, size_case{"one_row", 9, 1, 9},
                                           size_case{"one_block_and_a_bit", 33, 7, 36},
                                           size_case{"several_blocks", 70, 13, 72}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlowSteps, IdenticalFramesHaveNoTemporalDifference) {
    const int width = 45, height = 20, stride = 48;
    const host_plane frame = random_plane(width, height, stride, 41);
    device_plane source(frame), target(frame);
    device_plane Ix(width, height, stride), Iy(width, height, stride), Iz(width, height, stride);
    CUDA_Flow_ComputeDerivatives(source.pointer, target.pointer, width, height, stride, Ix.pointer,
                                 Iy.pointer, Iz.pointer);
    const reference_derivatives of_the_frame = reference_compute_derivatives(frame, frame);
    expect_plane(Ix, of_the_frame.Ix);
    expect_plane(Iy, of_the_frame.Iy);
    // Both frames hold the same values, so the two samples at each centre are equal, and tolerance
    // 0.0 admits only an exact zero.
    expect_plane(Iz, reference_plane(static_cast<size_t>(width) * height, 0.0), 0.0);
}

TEST_F(FlowSteps, DerivativesOfARampAreItsSlopes) {
    const int width = 40, height = 30;
    host_plane ramp = constant_plane(width, height, width, 0.0f);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) ramp.values[static_cast<size_t>(y) * width + x] = 0.1f * x + 0.2f * y;
    }
    device_plane source(ramp), target(ramp);
    device_plane Ix(width, height, width), Iy(width, height, width), Iz(width, height, width);
    CUDA_Flow_ComputeDerivatives(source.pointer, target.pointer, width, height, width, Ix.pointer, Iy.pointer,
                                 Iz.pointer);
    const std::vector<float> gx = Ix.buffer.read(), gy = Iy.buffer.read();
    // Two pixels from the border the stencil reads no mirrored sample.
    for (int y = 2; y < height - 2; ++y) {
        for (int x = 2; x < width - 2; ++x) {
            // The five-point stencil is exact on a linear ramp: for slope 0.1 it gives (-0.2 + 0.8
            // + 0.8 - 0.2) / 12 = 0.1. Averaging two identical frames keeps that value.
            ASSERT_NEAR(gx[static_cast<size_t>(y) * width + x], 0.1f, 1e-5) << x << ", " << y;
            ASSERT_NEAR(gy[static_cast<size_t>(y) * width + x], 0.2f, 1e-5) << x << ", " << y;
        }
    }
}

// ---- Downscale and upscale -----------------------------------------------------------------

struct scaling_case {
    const char* name;
    friend void PrintTo(const scaling_case& c, std::ostream* out) { *out << c.name; }
    int src_width, src_height, src_stride;
    int width, height, stride;
    // Downscale ignores this, and its cases pass 0.
    float scale;  // upscale only
};

class FlowDownscale : public FlowSteps, public ::testing::WithParamInterface<scaling_case> {};

// CUDA_Flow_Downscale returns 0. The reference is built at the output size and samples fine in its
// own coordinates.
TEST_P(FlowDownscale, MatchesTheReference) {
    const scaling_case& c = GetParam();
    const host_plane fine = random_plane(c.src_width, c.src_height, c.src_stride, 51);
    device_plane fine_on_device(fine);
    device_plane out(c.width, c.height, c.stride);
    EXPECT_EQ(CUDA_Flow_Downscale(fine_on_device.pointer, c.src_width, c.src_height, c.src_stride, c.width,
                                  c.height, c.stride, out.pointer),
              0);
    expect_plane(out, reference_downscale(fine, c.width, c.height));
}

// The mean of four samples of a constant is the constant. Only rounding in the four-term sum can
// move it, hence the tolerance of 1e-7.
TEST_P(FlowDownscale, KeepsAConstant) {
    const scaling_case& c = GetParam();
    device_plane fine(constant_plane(c.src_width, c.src_height, c.src_stride, 0.7f));
    device_plane out(c.width, c.height, c.stride);
    CUDA_Flow_Downscale(fine.pointer, c.src_width, c.src_height, c.src_stride, c.width, c.height, c.stride,
                        out.pointer);
    // The marker 0.7f is widened to double, so the float value, not 0.7, is expected.
    expect_plane(out, reference_plane(static_cast<size_t>(c.width) * c.height, 0.7f), 1e-7);
}

// The cases cover an exact half, odd sizes with a stride, down to one pixel, a thin plane, and a
// non-integer factor of 2.5 (40 to 16).
INSTANTIATE_TEST_SUITE_P(Sizes, FlowDownscale,
                         ::testing::Values(scaling_case{"half", 64, 48, 64, 32, 24, 32, 0},
                                           scaling_case{"odd_half", 33, 17, 40, 17, 9, 17, 0},
                                           scaling_case{"two_by_two_to_one", 2, 2, 2, 1, 1, 1, 0},
                                           scaling_case{"one_pixel", 1, 1, 1, 1, 1, 1, 0},
                                           scaling_case{"thin", 5, 3, 5, 2, 1, 3, 0},
                                           scaling_case{"by_two_and_a_half", 40, 30, 41, 16, 12, 16, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

class FlowUpscale : public FlowSteps, public ::testing::WithParamInterface<scaling_case> {};

// CUDA_Flow_Upscale returns 1. Negative values and a negative scale also test the sign.
TEST_P(FlowUpscale, MatchesTheReferenceTimesTheScale) {
    const scaling_case& c = GetParam();
    const host_plane coarse = random_plane(c.src_width, c.src_height, c.src_stride, 61, -2.0f, 2.0f);
    device_plane coarse_on_device(coarse);
    device_plane out(c.width, c.height, c.stride);
    EXPECT_EQ(CUDA_Flow_Upscale(coarse_on_device.pointer, c.src_width, c.src_height, c.src_stride, c.width,
                                c.height, c.stride, c.scale, out.pointer),
              1);
    expect_plane(out, reference_upscale(coarse, c.width, c.height, c.scale));
}

TEST_P(FlowUpscale, MultipliesAConstantByTheScaleUpToTheBorders) {
    const scaling_case& c = GetParam();
    device_plane coarse(constant_plane(c.src_width, c.src_height, c.src_stride, 1.25f));
    device_plane out(c.width, c.height, c.stride);
    CUDA_Flow_Upscale(coarse.pointer, c.src_width, c.src_height, c.src_stride, c.width, c.height, c.stride,
                      c.scale, out.pointer);
    // Interpolating a constant adds (b - a) x fx = 0, so every sample is 1.25 exactly, and with
    // tolerance 0.0 the result must equal the float product 1.25f x scale.
    expect_plane(out, reference_plane(static_cast<size_t>(c.width) * c.height, 1.25f * c.scale), 0.0);
}

// from_one_pixel reads only the single mirrored pixel, so every output is 1.25 x -1.5 in the
// constant test. same_size upscales 10 x 7 into a wider stride with scale 1.
INSTANTIATE_TEST_SUITE_P(Sizes, FlowUpscale,
                         ::testing::Values(scaling_case{"double", 16, 12, 16, 32, 24, 32, 2.0f},
                                           scaling_case{"odd_sizes", 17, 9, 20, 33, 17, 35, 33.0f / 17.0f},
                                           scaling_case{"from_one_pixel", 1, 1, 1, 5, 3, 5, -1.5f},
                                           scaling_case{"from_two_by_two", 2, 2, 2, 7, 9, 8, 2.0f},
                                           scaling_case{"same_size", 10, 7, 10, 10, 7, 12, 1.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Jacobi iteration ----------------------------------------------------------------------

struct jacobi_inputs {
    host_plane du0, dv0, Ix, Iy, Iz;
};

// Different seeds for each plane, with Iz kept smaller than the increments and gradients.
jacobi_inputs random_jacobi_inputs(const size_case& c) {
    return {random_plane(c.width, c.height, c.stride, 71, -3.0f, 3.0f),
            random_plane(c.width, c.height, c.stride, 72, -3.0f, 3.0f),
            random_plane(c.width, c.height, c.stride, 73, -1.0f, 1.0f),
            random_plane(c.width, c.height, c.stride, 74, -1.0f, 1.0f),
            random_plane(c.width, c.height, c.stride, 75, -0.5f, 0.5f)};
}

struct jacobi_outputs {
    device_plane du1, dv1;
};

// One Jacobi step on the device; du1 and dv1 start as the marker.
void run_jacobi_step(const jacobi_inputs& in, float alpha, jacobi_outputs& out) {
    device_plane du0(in.du0), dv0(in.dv0), Ix(in.Ix), Iy(in.Iy), Iz(in.Iz);
    CUDA_Flow_SolveForUpdate(du0.pointer, dv0.pointer, Ix.pointer, Iy.pointer, Iz.pointer, in.du0.width,
                             in.du0.height, in.du0.stride, alpha, out.du1.pointer, out.dv1.pointer);
}

class FlowJacobi : public FlowSteps, public ::testing::WithParamInterface<size_case> {};

// The reference reads only the old increment, so its answer does not depend on order. Running the
// kernel forward, reversed and shuffled checks that its answer does not either.
TEST_P(FlowJacobi, MatchesTheReferenceInEveryThreadOrder) {
    const size_case& c = GetParam();
    const jacobi_inputs in = random_jacobi_inputs(c);
    const float alpha = 0.5f;
    const reference_increment expected = reference_jacobi_step(in.du0, in.dv0, in.Ix, in.Iy, in.Iz, alpha);
    for (auto order :
         {stand_in::fiber_order::forward, stand_in::fiber_order::reverse, stand_in::fiber_order::shuffled}) {
        SCOPED_TRACE(static_cast<int>(order));
        stand_in::set_fiber_order(order);
        // Fresh outputs for each order, so values written under an earlier order cannot pass for
        // this one.
        jacobi_outputs out{{c.width, c.height, c.stride}, {c.width, c.height, c.stride}};
        run_jacobi_step(in, alpha, out);
        expect_plane(out.du1, expected.du);
        expect_plane(out.dv1, expected.dv);
    }
}

// Widths just below, at and above 32 and its multiples, plus single rows and columns, with strides
// equal to or wider than the width.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FlowJacobi,
    ::testing::Values(size_case{"one_pixel", 1, 1, 1}, size_case{"one_row", 40, 1, 40},
                      size_case{"one_column", 1, 14, 2}, size_case{"less_than_a_block", 31, 5, 31},
                      size_case{"exactly_one_block", 32, 6, 32}, size_case{"one_block_and_a_bit", 33, 7, 34},
                      size_case{"whole_blocks", 64, 12, 64}, size_case{"blocks_and_a_bit", 65, 13, 70},
                      size_case{"many_blocks", 100, 37, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// With zero derivatives frac = 0 / 0.01 = 0, so each output is the clamped four-neighbour mean.
// For example (0, 0) gives (0 + 4 + 12 + 0) / 4 = 4, and (1, 1) gives (12 + 20 + 4 + 16) / 4 = 13.
// The NaN padding must not reach any mean.
TEST_F(FlowSteps, JacobiWithoutDerivativesAveragesTheFourNeighbours) {
    // Border pixels stand in for their missing neighbours.
    const host_plane du0{3, 2, 4, {0, 4, 8, nan_value, 12, 16, 20, nan_value}};
    const host_plane dv0{3, 2, 4, {0, -4, -8, nan_value, -12, -16, -20, nan_value}};
    const host_plane zero = constant_plane(3, 2, 4, 0.0f);
    jacobi_outputs out{{3, 2, 4}, {3, 2, 4}};
    run_jacobi_step({du0, dv0, zero, zero, zero}, 0.01f, out);
    expect_plane(out.du1, {4, 7, 10, 10, 13, 16}, 0.0);
    expect_plane(out.dv1, {-4, -7, -10, -10, -13, -16}, 0.0);
}

// ---- Add and merges --------------------------------------------------------------------------

TEST_F(FlowSteps, AddCoversTheCountAndNothingMore) {
    // 300 elements take two blocks of 256; the last 212 threads must not touch the rest.
    const host_plane sum = random_plane(512, 1, 512, 81), op = random_plane(512, 1, 512, 82);
    device_plane sum_on_device(sum), op_on_device(op);
    // Only the first 300 of the 512 elements are summed.
    CUDA_Flow_Add(sum_on_device.pointer, op_on_device.pointer, 300);
    const std::vector<float> result = sum_on_device.buffer.read();
    for (size_t i = 0; i < result.size(); ++i) {
        // Elements past 300 must keep their original value bit for bit. The float sum on the host
        // must equal the device's sum exactly.
        ASSERT_EQ(result[i], i < 300 ? sum.values[i] + op.values[i] : sum.values[i]) << i;
    }
}

TEST_F(FlowSteps, MergesFillOneFourComponentImageWithTwoFlows) {
    const int count = 300;
    const host_plane u_fwd = random_plane(count, 1, count, 91), v_fwd = random_plane(count, 1, count, 92);
    const host_plane u_rev = random_plane(count, 1, count, 93), v_rev = random_plane(count, 1, count, 94);
    device_plane a(u_fwd), b(v_fwd), c(u_rev), d(v_rev);
    // 320 four-float pixels for 300 merged ones. The 20 spare pixels catch writes past the count.
    device_buffer<float> dest(4 * 320, untouched);
    float* dest_pointer = dest.get();

    // Pixel i occupies dest[4i] to dest[4i + 3]. The forward merge writes components 0 and 1 and
    // must leave 2 and 3 as the marker.
    CUDA_Flow_Merge_UV_FWD(a.pointer, b.pointer, count, dest_pointer);
    std::vector<float> pixels = dest.read();
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(pixels[4 * i], u_fwd.values[i]);
        ASSERT_EQ(pixels[4 * i + 1], v_fwd.values[i]);
        ASSERT_EQ(pixels[4 * i + 2], untouched);
        ASSERT_EQ(pixels[4 * i + 3], untouched);
    }

    // The reverse merge fills components 2 and 3 and must keep the forward values in 0 and 1,
    // while the spare pixels stay the marker throughout.
    CUDA_Flow_Merge_UV_REV(c.pointer, d.pointer, count, dest_pointer);
    pixels = dest.read();
    for (int i = 0; i < 320; ++i) {
        const bool merged = i < count;
        ASSERT_EQ(pixels[4 * i], merged ? u_fwd.values[i] : untouched) << i;
        ASSERT_EQ(pixels[4 * i + 1], merged ? v_fwd.values[i] : untouched) << i;
        ASSERT_EQ(pixels[4 * i + 2], merged ? u_rev.values[i] : untouched) << i;
        ASSERT_EQ(pixels[4 * i + 3], merged ? v_rev.values[i] : untouched) << i;
    }
}

// ---- Launches the runtime refuses -------------------------------------------------------------

struct refused_case {
    const char* name;
    friend void PrintTo(const refused_case& c, std::ostream* out) { *out << c.name; }
    int size;
};

class FlowRefusedLaunch : public FlowSteps, public ::testing::WithParamInterface<refused_case> {
  protected:
    // The error stays pending for the caller, and nothing ran.
    void expect_refused() {
        // cudaGetLastError also consumes the error, so each refusal is checked on its own and
        // TearDown sees cudaSuccess. The last check asserts that the output is untouched.
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
        EXPECT_EQ(stand_in::launches_run(), 0u);
        for (float value : out.buffer.read()) ASSERT_EQ(value, untouched);
    }

    // 8 x 8 planes with no padding. Each refused call below gets n in just one of its sizes or
    // counts.
    device_plane in{constant_plane(8, 8, 8, 1.0f)};
    device_plane out{8, 8, 8};
};

// Each export keeps its fixed return value even when refused: 0 for ComputeDerivatives and
// Downscale, and 1 for Upscale and WarpImage.
TEST_P(FlowRefusedLaunch, EveryStepLeavesTheErrorPendingAndKeepsItsResult) {
    const int n = GetParam().size;
    CUDA_Flow_Add(out.pointer, in.pointer, n);
    expect_refused();
    EXPECT_EQ(
        CUDA_Flow_ComputeDerivatives(in.pointer, in.pointer, n, 8, 8, out.pointer, out.pointer, out.pointer),
        0);
    expect_refused();
    EXPECT_EQ(
        CUDA_Flow_ComputeDerivatives(in.pointer, in.pointer, 8, n, 8, out.pointer, out.pointer, out.pointer),
        0);
    expect_refused();
    // Here n is the destination width, and at the Upscale call below it is the destination height.
    EXPECT_EQ(CUDA_Flow_Downscale(in.pointer, 8, 8, 8, n, 4, 8, out.pointer), 0);
    expect_refused();
    CUDA_Flow_Merge_UV_FWD(in.pointer, in.pointer, n, out.pointer);
    expect_refused();
    CUDA_Flow_Merge_UV_REV(in.pointer, in.pointer, n, out.pointer);
    expect_refused();
    CUDA_Flow_SolveForUpdate(in.pointer, in.pointer, in.pointer, in.pointer, in.pointer, n, 8, 8, 1.0f,
                             out.pointer, out.pointer);
    expect_refused();
    CUDA_Flow_SolveForUpdate(in.pointer, in.pointer, in.pointer, in.pointer, in.pointer, 8, n, 8, 1.0f,
                             out.pointer, out.pointer);
    expect_refused();
    EXPECT_EQ(CUDA_Flow_Upscale(in.pointer, 8, 8, 8, 4, n, 8, 2.0f, out.pointer), 1);
    expect_refused();
    EXPECT_EQ(CUDA_Flow_WarpImage(in.pointer, n, 8, 8, in.pointer, in.pointer, out.pointer), 1);
    expect_refused();
}

// Zero, plus one negative value small and one large in magnitude.
INSTANTIATE_TEST_SUITE_P(Sizes, FlowRefusedLaunch,
                         ::testing::Values(refused_case{"zero", 0},
                                           refused_case{"negative_within_a_block", -5},
                                           refused_case{"negative", -1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlowSteps, AFailedLaunchKeepsTheFixedResult) {
    device_plane in(constant_plane(8, 8, 8, 1.0f));
    device_plane out(8, 8, 8);
    // The launch is made to fail. WarpImage still returns 1, the failure shows only as
    // cudaErrorLaunchFailure, and out keeps the marker everywhere.
    stand_in::fail_launch(1);
    EXPECT_EQ(CUDA_Flow_WarpImage(in.pointer, 8, 8, 8, in.pointer, in.pointer, out.pointer), 1);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    for (float value : out.buffer.read()) ASSERT_EQ(value, untouched);
}

}  // namespace

// The filter kernels and the transposes on the CPU stand-in, launched one at a time through the
// library's internal launchers: each recursion against the double-precision reference, each
// transpose exactly, with guard bytes around every buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../support/device_buffer.h"
#include "blocks_to_cover.h"
#include "cuda_cpu_testing.h"
#include "filter_images.h"
#include "gaussian_reference.h"
#include "image_transpose.h"
#include "kernel_launchers.h"

namespace {

namespace stand_in = cuda_cpu::testing;

// Narrows each coefficient to float in field order for the launchers. The sets from
// deriche_coefficients were computed in float and widened, so this returns exactly those floats.
gaussian_coefficients as_floats(const deriche_set& k) {
    return {static_cast<float>(k.a0),    static_cast<float>(k.a1),   static_cast<float>(k.a2),
            static_cast<float>(k.a3),    static_cast<float>(k.b1),   static_cast<float>(k.b2),
            static_cast<float>(k.coefp), static_cast<float>(k.coefn)};
}

// x of each pair comes from the colour set and y from the alpha set, so the ca kernels can filter
// alpha with its own coefficients.
gaussian_coefficient_pairs as_float_pairs(const deriche_set& colour, const deriche_set& alpha) {
    const gaussian_coefficients c = as_floats(colour), a = as_floats(alpha);
    return {make_float2(c.a0, a.a0),       make_float2(c.a1, a.a1),      make_float2(c.a2, a.a2),
            make_float2(c.a3, a.a3),       make_float2(c.b1, a.b1),      make_float2(c.b2, a.b2),
            make_float2(c.coefp, a.coefp), make_float2(c.coefn, a.coefn)};
}

// 0 stands for the identity set.
deriche_set coefficients_for(float sigma) {
    // Zero sigma never reaches deriche_coefficients, which divides by sigma. The ca_h2f and ca_h2h
    // rows use it to leave colour or alpha unfiltered.
    return sigma == 0 ? identity_coefficients() : deriche_coefficients(sigma);
}

// Launches one kernel on (id, od); the rgba kernels take the colour set for all components.
using kernel_launch = void (*)(dim3 grid, dim3 block, void* id, void* od, unsigned int w, unsigned int h,
                               const deriche_set& colour, const deriche_set& alpha, float gain);

// Gives the untyped buffer pointer the element type a launcher takes: float4 for float4 storage,
// unsigned short (one half per component) for half storage.
template <typename T>
T* as(void* pointer) {
    return static_cast<T*>(pointer);
}

// One row of the table. PrintTo makes gtest print the name instead of the struct's bytes.
struct kernel_case {
    const char* name;
    friend void PrintTo(const kernel_case& c, std::ostream* out) { *out << c.name; }
    kernel_launch launch;
    // The storages set the buffer sizes, the encoding and decoding, and the half rounding in the
    // reference.
    pixel_storage in, out;
    float sigma_colour, sigma_alpha;  // equal for the rgba kernels
    std::optional<float> gain;        // the S kernels
    // threads is the block size; the grid is as many blocks as it takes to cover width.
    unsigned int width, height, threads;
};

class RecursiveKernel : public ::testing::TestWithParam<kernel_case> {
  protected:
    void SetUp() override { stand_in::reset(); }
    void TearDown() override { stand_in::reset(); }
};

// Encodes a test picture into the input buffer, launches one kernel, and compares the decoded
// output with recursive_column_pass on the same input. It then checks both buffers' guard bytes.
TEST_P(RecursiveKernel, RunsTheRecursionsDownEveryColumn) {
    const kernel_case& c = GetParam();
    const deriche_set colour = coefficients_for(c.sigma_colour), alpha = coefficients_for(c.sigma_alpha);
    const rgba_plane input = stored_as(test_picture(c.width, c.height, c.width + c.height), c.in);
    const size_t pixels = size_t{c.width} * c.height;
    guarded_device_buffer<unsigned char> id(pixels * pixel_bytes(c.in), 0);
    // The output starts as filler bytes, so a pixel the kernel never writes keeps a value unlikely
    // to pass for a filtered one.
    guarded_device_buffer<unsigned char> od(pixels * pixel_bytes(c.out), 0xCD);
    id.write(encode(input, c.in));

    // For 45 columns and 32 threads this launches 2 blocks. Kernels without a gain get 1.0f, which
    // their wrappers ignore.
    c.launch(dim3(blocks_to_cover(static_cast<int>(c.width), static_cast<int>(c.threads))), dim3(c.threads),
             id.get(), od.get(), c.width, c.height, colour, alpha, c.gain.value_or(1.0f));
    // A launch error fails the case before any output is read.
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);

    // Without a gain the reference gets nullopt and multiplies by nothing.
    const std::optional<double> gain = c.gain ? std::optional<double>(*c.gain) : std::nullopt;
    const rgba_plane expected = recursive_column_pass(input, colour, alpha, c.out, gain);
    const rgba_plane result = decode(od.read(), c.width, c.height, c.out);
    // The tolerance is worked out by within_rounding from the input, the sets, the output storage
    // and the gain, 1 when absent.
    EXPECT_TRUE(within_rounding(result, expected, input, colour, alpha, c.out, 1, c.gain.value_or(1.0f)));
    EXPECT_TRUE(id.guards_intact());
    EXPECT_TRUE(od.guards_intact()) << "a thread wrote outside the image";
}

// Shorthands for the table below.
constexpr auto half = pixel_storage::half;
constexpr auto float4s = pixel_storage::float4;

// 45 columns with 32 threads a block: the second block has 19 threads without a column.
INSTANTIATE_TEST_SUITE_P(
    Kernels, RecursiveKernel,
    ::testing::Values(
        kernel_case{"rgba_f2f",
                    [](dim3 g, dim3 b, void* id, void* od, unsigned int w, unsigned int h,
                       const deriche_set& k, const deriche_set&, float) {
                        // The rgba kernels take one set for all four components and ignore the
                        // alpha set. Their rows give equal sigmas so that the reference, which
                        // filters A with alpha, computes the same thing.
                        launch_recursiveGaussian_rgba_f2f(g, b, as<float4>(id), as<float4>(od), w, h,
                                                          as_floats(k));
                    },
                    float4s, float4s, 2.5f, 2.5f, std::nullopt, 45, 37, 32},
        kernel_case{"rgba_h2f",
                    [](dim3 g, dim3 b, void* id, void* od, unsigned int w, unsigned int h,
                       const deriche_set& k, const deriche_set&, float) {
                        // Reads half components and writes float4, so only the reference's output
                        // rounding follows c.out.
                        launch_recursiveGaussian_rgba_h2f(g, b, as<unsigned short>(id), as<float4>(od), w, h,
                                                          as_floats(k));
                    },
                    half, float4s, 0.7f, 0.7f, std::nullopt, 45, 37, 32},
        kernel_case{"rgba_h2h",
                    [](dim3 g, dim3 b, void* id, void* od, unsigned int w, unsigned int h,
                       const deriche_set& k, const deriche_set&, float) {
                        launch_recursiveGaussian_rgba_h2h(g, b, as<unsigned short>(id),
                                                          as<unsigned short>(od), w, h, as_floats(k));
                    },
                    half, half, 6.0f, 6.0f, std::nullopt, 45, 37, 32},
        kernel_case{"rgbaS_f2f",
                    [](dim3 g, dim3 b, void* id, void* od, unsigned int w, unsigned int h,
                       const deriche_set& k, const deriche_set&, float gain) {
                        // The S kernels multiply the summed recursions by the gain, checked here
                        // with a gain of 0.75.
                        launch_recursiveGaussian_rgbaS_f2f(g, b, as<float4>(id), as<float4>(od), w, h,
                                                           as_floats(k), gain);
                    },
                    float4s, float4s, 4.0f, 4.0f, 0.75f, 45, 37, 32},
        kernel_case{"rgbaS_h2h",
                    [](dim3 g, dim3 b, void* id, void* od, unsigned int w, unsigned int h,
                       const deriche_set& k, const deriche_set&, float gain) {
                        launch_recursiveGaussian_rgbaS_h2h(g, b, as<unsigned short>(id),
                                                           as<unsigned short>(od), w, h, as_floats(k), gain);
                    },
                    half, half, 1.5f, 1.5f, 1.5f, 45, 37, 32},
        kernel_case{"ca_f2f",
                    [](dim3 g, dim3 b, void* id, void* od, unsigned int w, unsigned int h,
                       const deriche_set& colour, const deriche_set& alpha, float) {
                        // The ca kernels get both sets as pairs, which lets the colour and alpha
                        // sigmas differ (3.0 and 0.3 here).
                        launch_recursiveGaussian_ca_f2f(g, b, as<float4>(id), as<float4>(od), w, h,
                                                        as_float_pairs(colour, alpha));
                    },
                    float4s, float4s, 3.0f, 0.3f, std::nullopt, 45, 37, 32},
        kernel_case{"ca_h2f",
                    [](dim3 g, dim3 b, void* id, void* od, unsigned int w, unsigned int h,
                       const deriche_set& colour, const deriche_set& alpha, float) {
                        // A colour sigma of 0 makes RGB pass through unchanged while alpha is
                        // filtered with sigma 5.
                        launch_recursiveGaussian_ca_h2f(g, b, as<unsigned short>(id), as<float4>(od), w, h,
                                                        as_float_pairs(colour, alpha));
                    },
                    half, float4s, 0.0f, 5.0f, std::nullopt, 45, 37, 32},
        kernel_case{"ca_h2h",
                    [](dim3 g, dim3 b, void* id, void* od, unsigned int w, unsigned int h,
                       const deriche_set& colour, const deriche_set& alpha, float) {
                        // An alpha sigma of 0 leaves alpha unchanged while RGB is filtered with
                        // sigma 9.
                        launch_recursiveGaussian_ca_h2h(g, b, as<unsigned short>(id), as<unsigned short>(od),
                                                        w, h, as_float_pairs(colour, alpha));
                    },
                    half, half, 9.0f, 0.0f, std::nullopt, 45, 37, 32},
        kernel_case{"caS_f2f",
                    [](dim3 g, dim3 b, void* id, void* od, unsigned int w, unsigned int h,
                       const deriche_set& colour, const deriche_set& alpha, float gain) {
                        // Combines separate colour and alpha sets with a gain.
                        launch_recursiveGaussian_caS_f2f(g, b, as<float4>(id), as<float4>(od), w, h,
                                                         as_float_pairs(colour, alpha), gain);
                    },
                    float4s, float4s, 2.0f, 8.0f, 2.0f, 45, 37, 32},
        kernel_case{"caS_h2h",
                    [](dim3 g, dim3 b, void* id, void* od, unsigned int w, unsigned int h,
                       const deriche_set& colour, const deriche_set& alpha, float gain) {
                        launch_recursiveGaussian_caS_h2h(g, b, as<unsigned short>(id), as<unsigned short>(od),
                                                         w, h, as_float_pairs(colour, alpha), gain);
                    },
                    half, half, 5.0f, 1.0f, 0.5f, 45, 37, 32},
        kernel_case{"one_row_h2h",
                    [](dim3 g, dim3 b, void* id, void* od, unsigned int w, unsigned int h,
                       const deriche_set& k, const deriche_set&, float) {
                        // A height of 1 makes each column a single pixel, so both recursions run
                        // on their edge seeds alone. 70 columns with 64 threads leave 58 threads
                        // of the second block without a column.
                        launch_recursiveGaussian_rgba_h2h(g, b, as<unsigned short>(id),
                                                          as<unsigned short>(od), w, h, as_floats(k));
                    },
                    half, half, 3.0f, 3.0f, std::nullopt, 70, 1, 64},
        kernel_case{"one_column_f2f",
                    [](dim3 g, dim3 b, void* id, void* od, unsigned int w, unsigned int h,
                       const deriche_set& k, const deriche_set&, float) {
                        // One column of 90 rows in one block of 64 threads, 63 of them without a
                        // column.
                        launch_recursiveGaussian_rgba_f2f(g, b, as<float4>(id), as<float4>(od), w, h,
                                                          as_floats(k));
                    },
                    float4s, float4s, 3.0f, 3.0f, std::nullopt, 1, 90, 64}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Transposes ------------------------------------------------------------------------------

struct transpose_case {
    const char* name;
    friend void PrintTo(const transpose_case& c, std::ostream* out) { *out << c.name; }
    // true selects 16-byte float4 pixels and cuda_transpose_f4; false selects 8-byte pixels of
    // four halves and cuda_transpose_ui2.
    bool float4_pixels;
    int width, height;
};

// Same resets as RecursiveKernel, which also restores the fiber order changed in the test.
class Transpose : public ::testing::TestWithParam<transpose_case> {
  protected:
    void SetUp() override { stand_in::reset(); }
    void TearDown() override { stand_in::reset(); }
};

// Transposes a patterned image under three fiber orders and checks that every pixel lands at its
// transposed place and that no guard byte changed.
TEST_P(Transpose, MovesEveryPixelAndNothingElse) {
    const transpose_case& c = GetParam();
    // 8 bytes are four 16-bit halves.
    const size_t bytes = c.float4_pixels ? 16 : 8;
    const size_t pixels = size_t(c.width) * size_t(c.height);
    // Every byte of pixel i names i, so a misplaced pixel shows.
    std::vector<unsigned char> input(pixels * bytes);
    for (size_t i = 0; i < pixels; ++i) {
        for (size_t b = 0; b < bytes; ++b)
            input[i * bytes + b] = static_cast<unsigned char>((i >> (8 * (b % 3))) + b);
    }
    guarded_device_buffer<unsigned char> src(input.size(), 0), dst(input.size(), 0xCD);
    src.write(input);

    for (auto order :
         {stand_in::fiber_order::forward, stand_in::fiber_order::reverse, stand_in::fiber_order::shuffled}) {
        // A failure names the order as its integer value.
        SCOPED_TRACE(static_cast<int>(order));
        stand_in::set_fiber_order(order);
        if (c.float4_pixels) {
            cuda_transpose_f4(src.get(), dst.get(), c.width, c.height);
        } else {
            cuda_transpose_ui2(src.get(), dst.get(), c.width, c.height);
        }
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);

        const std::vector<unsigned char> output = dst.read();
        // Source pixel (col, r) of the width x height image goes to row col, column r of the
        // height-wide output. Example: in 37x23, col 2 and row 1 move from pixel 39 to pixel 2 *
        // 23 + 1 = 47.
        for (int r = 0; r < c.height; ++r) {
            for (int col = 0; col < c.width; ++col) {
                const size_t from = (size_t(r) * c.width + col) * bytes,
                             to = (size_t(col) * c.height + r) * bytes;
                // ASSERT stops at the first misplaced pixel, so one fault does not print thousands
                // of lines.
                ASSERT_EQ(std::memcmp(&output[to], &input[from], bytes), 0)
                    << "column " << col << " row " << r;
            }
        }
        EXPECT_TRUE(dst.guards_intact()) << "a thread of an edge tile wrote outside the image";
        EXPECT_TRUE(src.guards_intact());
    }
}

// The 37x23, 23x37 and 33x17 sizes are not multiples of 16, unlike the one-tile case. The
// one-pixel, one-row and one-column cases put every pixel at an edge.
INSTANTIATE_TEST_SUITE_P(Shapes, Transpose,
                         ::testing::Values(transpose_case{"half_37x23", false, 37, 23},
                                           transpose_case{"half_23x37", false, 23, 37},
                                           transpose_case{"half_one_tile", false, 16, 16},
                                           transpose_case{"half_one_pixel", false, 1, 1},
                                           transpose_case{"half_one_row", false, 50, 1},
                                           transpose_case{"float4_37x23", true, 37, 23},
                                           transpose_case{"float4_one_column", true, 1, 50},
                                           transpose_case{"float4_33x17", true, 33, 17}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// cuda_copy_rgba2f and cuda_copyblock_rgba2f on the CPU stand-in against the luminance computed
// in double precision, with guard bytes around the planes.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "../support/device_buffer.h"
#include "../support/half_float.h"
#include "../support/library_test.h"
#include "cuda_cpu_testing.h"
#include "gaussian_reference.h"
#include "velt_cuda.h"

namespace {

namespace stand_in = cuda_cpu::testing;

// Fill value for the destination planes. Refusal tests require every value to still equal it, so a
// write anywhere would show; padded block-copy pixels must instead read exactly 0.
constexpr float untouched = -3.0f;

// Random components within [-0.5, 1.5] (alpha too, which must not count).
std::vector<uint16_t> half_picture(int width, int height, unsigned int seed) {
    // A fixed seed per test gives the same picture on every run, so a reported pixel index can be
    // reproduced.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> component(-0.5, 1.5);
    // Four halves per pixel in RGBA order, counted in size_t so width times height cannot overflow
    // int; 37 x 29 gives 4292 halves.
    std::vector<uint16_t> halves(size_t(width) * size_t(height) * 4);
    for (uint16_t& half : halves) half = to_half(component(random));
    return halves;
}

// Three float roundings of terms below 1.5 and two additions: well within 2^-20 of the exact value.
constexpr double luminance_tolerance = 0x1p-20;

// Base fixture for all tests in this file; the parameterised fixtures below derive from it so they
// share LibraryTest's setup.
class LuminanceCopy : public LibraryTest {};

// ---- cuda_copy_rgba2f ------------------------------------------------------------------------

TEST_F(LuminanceCopy, EveryPixelBecomesItsLuminance) {
    // 37 x 29 = 1073 pixels: 5 blocks of 256, the last with 207 threads without a pixel.
    const int width = 37, height = 29;
    const std::vector<uint16_t> picture = half_picture(width, height, 1);
    guarded_device_buffer<uint16_t> src(picture.size(), 0);
    // One float per pixel, prefilled with untouched; guards_intact below checks the guard bytes
    // around it.
    guarded_device_buffer<float> dst(size_t{width} * height, untouched);
    src.write(picture);

    EXPECT_EQ(cuda_copy_rgba2f(dst.get(), src.get(), width, height), cudaSuccess);
    const std::vector<float> plane = dst.read();
    for (size_t i = 0; i < plane.size(); ++i) {
        // Pixel i's four halves start at 4 * i. ASSERT stops at the first pixel outside the
        // tolerance, and the message names that pixel.
        ASSERT_NEAR(plane[i], luminance(&picture[4 * i]), luminance_tolerance) << "pixel " << i;
    }
    EXPECT_TRUE(dst.guards_intact()) << "a thread past the last pixel wrote";
    // A successful copy reports nothing through the error list.
    EXPECT_TRUE(errors().empty());
}

// An error already pending before the call becomes the call's result without being consumed:
// cudaGetLastError afterwards still yields it, and nothing goes to the error list.
TEST_F(LuminanceCopy, APendingErrorIsAnsweredAndStaysPending) {
    guarded_device_buffer<uint16_t> src(4 * 16, 0);
    guarded_device_buffer<float> dst(16, untouched);
    stand_in::set_pending_error(cudaErrorLaunchFailure);
    EXPECT_EQ(cuda_copy_rgba2f(dst.get(), src.get(), 4, 4), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << "left for the caller's next check";
    EXPECT_TRUE(errors().empty()) << "reports nothing";
}

// The same contract when the failure comes from the copy's own launch: the code is returned, left
// pending, and not reported.
TEST_F(LuminanceCopy, AFailedLaunchIsAnsweredAndStaysPending) {
    guarded_device_buffer<uint16_t> src(4 * 16, 0);
    guarded_device_buffer<float> dst(16, untouched);
    stand_in::fail_launch(1);
    EXPECT_EQ(cuda_copy_rgba2f(dst.get(), src.get(), 4, 4), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    EXPECT_TRUE(errors().empty());
}

// One refused call: name labels the test, width and height go to the copy, and buffers false
// replaces the destination by nullptr.
struct copy_refusal_case {
    const char* name;
    // gtest prints the parameter with this in failure messages, so they show the case name rather
    // than raw bytes.
    friend void PrintTo(const copy_refusal_case& c, std::ostream* out) { *out << c.name; }
    int width, height;
    bool buffers;
};

class LuminanceCopyRefusal : public LuminanceCopy, public ::testing::WithParamInterface<copy_refusal_case> {};

TEST_P(LuminanceCopyRefusal, AnswersInvalidValueWithoutLaunching) {
    const copy_refusal_case& c = GetParam();
    guarded_device_buffer<uint16_t> src(4 * 16, 0);
    guarded_device_buffer<float> dst(16, untouched);
    // Unlike a launch failure, a refusal is not left pending, runs no launch and leaves every
    // destination value at untouched.
    EXPECT_EQ(cuda_copy_rgba2f(c.buffers ? dst.get() : nullptr, src.get(), c.width, c.height),
              cudaErrorInvalidValue);
    EXPECT_EQ(stand_in::launches_run(), 0u);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "nothing left pending";
    for (float value : dst.read()) ASSERT_EQ(value, untouched);
}

// 65536 x 65536 is 2^32 pixels, beyond the 2^31 - 1 an int holds, so the size alone is refused.
// The lambda turns each case name into the test name.
INSTANTIATE_TEST_SUITE_P(Cases, LuminanceCopyRefusal,
                         ::testing::Values(copy_refusal_case{"both_sizes_negative", -4, -4, true},
                                           copy_refusal_case{"negative_width", -4, 4, true},
                                           copy_refusal_case{"more_pixels_than_an_int_counts", 65536, 65536,
                                                             true},
                                           copy_refusal_case{"no_destination", 4, 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- cuda_copyblock_rgba2f ---------------------------------------------------------------------

struct block_case {
    const char* name;
    friend void PrintTo(const block_case& c, std::ostream* out) { *out << c.name; }
    int width, height, src_width, src_height;
};

class LuminanceBlockCopy : public LuminanceCopy, public ::testing::WithParamInterface<block_case> {};

// Pixel (x, y) of the destination holds the luminance of source pixel (x, y) where the source has
// one and 0 elsewhere; each image keeps its own pitch.
TEST_P(LuminanceBlockCopy, CropsOrPadsWithZeros) {
    const block_case& c = GetParam();
    // Seed 2 gives a picture unlike the whole-plane test's; it has the source's size, which is
    // zero halves for the empty source.
    const std::vector<uint16_t> picture = half_picture(c.src_width, c.src_height, 2);
    guarded_device_buffer<uint16_t> src(picture.size(), 0);
    // The destination has its own pitch of c.width floats, e.g. 50 x 10 floats for
    // wider_but_shorter.
    guarded_device_buffer<float> dst(size_t(c.width) * size_t(c.height), untouched);
    src.write(picture);

    // Success is compared as 0, the value of cudaSuccess.
    EXPECT_EQ(cuda_copyblock_rgba2f(dst.get(), src.get(), c.width, c.height, c.src_width, c.src_height), 0);
    const std::vector<float> plane = dst.read();
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const float value = plane[size_t(y) * c.width + x];
            // For wider_but_shorter (50 x 10 from 30 x 20), columns 0 to 29 come from the source
            // and columns 30 to 49 must be 0. Source rows 10 to 19 are never compared.
            if (x < c.src_width && y < c.src_height) {
                ASSERT_NEAR(value, luminance(&picture[4 * (size_t(y) * c.src_width + x)]),
                            luminance_tolerance)
                    << x << ", " << y;
            } else {
                // Padding must be exactly zero, not left at untouched.
                ASSERT_EQ(value, 0.0f) << x << ", " << y;
            }
        }
    }
    EXPECT_TRUE(dst.guards_intact()) << "a thread outside the destination wrote";
    EXPECT_TRUE(errors().empty());
}

// The padded case adds 128 columns and 8 rows of zeros, and the cropped case keeps the top-left
// quarter. In empty_source every destination pixel is padding.
INSTANTIATE_TEST_SUITE_P(Cases, LuminanceBlockCopy,
                         ::testing::Values(block_case{"padded_1920x1080_to_2048x1088", 2048, 1088, 1920,
                                                      1080},
                                           block_case{"cropped_1920x1080_to_960x540", 960, 540, 1920, 1080},
                                           block_case{"same_size_not_a_multiple_of_16", 37, 29, 37, 29},
                                           block_case{"wider_but_shorter", 50, 10, 30, 20},
                                           block_case{"empty_source", 20, 20, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike cuda_copy_rgba2f, a failure of the block copy also goes to the error list, as a prefix
// followed by CUDA's text for the code.
TEST_F(LuminanceCopy, AFailedBlockCopyIsReportedWithItsCode) {
    guarded_device_buffer<uint16_t> src(4 * 16, 0);
    guarded_device_buffer<float> dst(16, untouched);
    stand_in::fail_launch(1);
    EXPECT_EQ(cuda_copyblock_rgba2f(dst.get(), src.get(), 4, 4, 4, 4), cudaErrorLaunchFailure);
    EXPECT_EQ(errors(), std::vector<std::string>{"CUDA Block Copy RGBA to F: unspecified launch failure"});
}

// One refused block copy: buffers false replaces the source by nullptr, and message is what must
// follow the report's prefix.
struct block_refusal_case {
    const char* name;
    friend void PrintTo(const block_refusal_case& c, std::ostream* out) { *out << c.name; }
    int width, height, src_width, src_height;
    bool buffers;
    const char* message;
};

class LuminanceBlockCopyRefusal : public LuminanceCopy,
                                  public ::testing::WithParamInterface<block_refusal_case> {};

TEST_P(LuminanceBlockCopyRefusal, IsReportedWithoutLaunching) {
    const block_refusal_case& c = GetParam();
    guarded_device_buffer<uint16_t> src(4 * 16, 0);
    guarded_device_buffer<float> dst(16, untouched);
    EXPECT_EQ(cuda_copyblock_rgba2f(dst.get(), c.buffers ? src.get() : nullptr, c.width, c.height,
                                    c.src_width, c.src_height),
              cudaErrorInvalidValue);
    // Exactly one report is expected: the shared prefix plus the case's reason.
    EXPECT_EQ(errors(), std::vector<std::string>{std::string("CUDA Block Copy RGBA to F: ") + c.message});
    EXPECT_EQ(stand_in::launches_run(), 0u);
}

// A negative destination width and a negative source height share one message.
INSTANTIATE_TEST_SUITE_P(
    Cases, LuminanceBlockCopyRefusal,
    ::testing::Values(block_refusal_case{"negative_width", -4, 4, 4, 4, true, "an image size is negative"},
                      block_refusal_case{"negative_source_height", 4, 4, 4, -1, true,
                                         "an image size is negative"},
                      block_refusal_case{"no_source", 4, 4, 4, 4, false, "an image buffer is missing"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

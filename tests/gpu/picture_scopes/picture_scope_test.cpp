// What the three picture scopes share: picture bytes from any intensity, refused input and
// reported launch failures.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "cuda_cpu_testing.h"
#include "picture_scope_call.h"
#include "picture_scope_reference.h"
#include "scope_test.h"
#include "velt_cuda.h"

namespace {

namespace stand_in = cuda_cpu::testing;

class PictureScope : public ScopeTest {};

// ---- Partials, widths and matrices against the reference -------------------------------------

std::vector<split_case> split_cases() {
    std::vector<split_case> cases;
    for (unsigned int width : {256u, 300u, 1920u}) {
        for (unsigned int partials : {1u, 2u, 4u, 8u}) {
            for (bool bt709 : {false, true}) {
                cases.push_back({"width_" + std::to_string(width) + "_partials_" + std::to_string(partials) +
                                     (bt709 ? "_bt709" : "_zero_matrix"),
                                 width, 37, partials, 64, bt709, width < 1920});
            }
        }
    }
    cases.push_back({"full_hd_4_partials_bt709", 1920, 1080, 4, 256, true, false});
    cases.push_back({"more_partials_than_rows", 256, 3, 8, 32, true, true});
    // Split counts that do not divide 256: the merges still cover every cell.
    cases.push_back({"three_partials", 300, 37, 3, 64, true, true});
    cases.push_back({"twelve_partials", 300, 37, 12, 64, true, true});
    // 31 rows / 7 rounds so that 7 shares end at row 30: the last partial still takes row 30.
    cases.push_back({"seven_partials_over_31_rows", 256, 31, 7, 32, true, true});
    cases.push_back({"more_threads_than_a_strip_has_pixels", 300, 37, 2, 1000, true, true});
    cases.push_back({"seven_threads", 300, 37, 2, 7, true, true});
    return cases;
}

class PictureScopeSplit : public ScopeTest, public ::testing::WithParamInterface<split_case> {};

TEST_P(PictureScopeSplit, LumaWaveformMatchesTheReference) {
    check_against_reference(scope_kind::luma, GetParam());
}

TEST_P(PictureScopeSplit, RgbWaveformMatchesTheReference) {
    check_against_reference(scope_kind::rgb, GetParam());
}

TEST_P(PictureScopeSplit, VectorscopeMatchesTheReference) {
    check_against_reference(scope_kind::vectorscope, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureScopeSplit, ::testing::ValuesIn(split_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- Picture values: the intensity -------------------------------------------------------

struct intensity_case {
    const char* name;
    friend void PrintTo(const intensity_case& c, std::ostream* out) { *out << c.name; }
    float intensity;
};

class PictureIntensity : public ScopeTest, public ::testing::WithParamInterface<intensity_case> {};

// Negative and NaN intensities give dark pictures, never wrapped bytes; huge ones saturate.
TEST_P(PictureIntensity, EveryScopeClampsItsPictureBytes) {
    set_colour_matrix(bt709_matrix());
    const half_image image = test_image(256, 40, 11);
    for (scope_kind kind : {scope_kind::luma, scope_kind::rgb, scope_kind::vectorscope}) {
        SCOPED_TRACE(name_of(kind));
        scope_call call(kind, image, 2, 64);
        ASSERT_TRUE(call.run(GetParam().intensity));
        expect_matches_reference(call, 2, reference_counts(kind, image, bt709_matrix(), 2),
                                 GetParam().intensity);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureIntensity,
    ::testing::Values(intensity_case{"one", 1.0f}, intensity_case{"a_tenth", 0.1f},
                      intensity_case{"zero", 0.0f}, intensity_case{"negative", -1.0f},
                      intensity_case{"not_a_number", std::numeric_limits<float>::quiet_NaN()},
                      intensity_case{"huge", 1e30f},
                      intensity_case{"infinite", std::numeric_limits<float>::infinity()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PictureScope, NegativeIntensityLeavesEveryRgbCellDark) {
    const half_image image = test_image(256, 8, 5);
    scope_call call(scope_kind::rgb, image, 1, 64);
    ASSERT_TRUE(call.run(-3.0f));
    for (uint8_t byte : call.picture.read()) ASSERT_EQ(byte, 0);
}

// ---- Refused input ---------------------------------------------------------------------------

struct refusal_case {
    const char* name;
    friend void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }
    scope_kind kind;
    unsigned int width, height, partials;
    void (*spoil)(scope_call& call, void*& image, unsigned int*& accumulator, unsigned char*& picture,
                  unsigned int*& config);
    std::vector<std::string> messages;
};

class PictureScopeRefusal : public ScopeTest, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(PictureScopeRefusal, IsRefusedBeforeAnythingIsClearedOrLaunched) {
    const refusal_case& c = GetParam();
    scope_call call(c.kind, half_image(c.width, c.height), c.partials, 64);
    void* image = call.pixels.get();
    unsigned int* accumulator = call.accumulator.get();
    unsigned char* picture = call.picture.get();
    unsigned int* config = call.config;
    if (c.spoil) c.spoil(call, image, accumulator, picture, config);

    bool result = true;
    switch (c.kind) {
        case scope_kind::luma:
            result = CUDA_Waveform_LUMA(picture, accumulator, image, c.width, c.height, config, 1.0f, false);
            break;
        case scope_kind::rgb:
            result = CUDA_Waveform_RGB(picture, accumulator, image, c.width, c.height, config, 1.0f, false);
            break;
        case scope_kind::vectorscope:
            result = LUK_VectorScope(picture, accumulator, image, c.width, c.height, config, 1.0f, false);
            break;
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(errors(), c.messages);
    EXPECT_EQ(stand_in::launches_run(), 0u);
    for (uint32_t word : call.accumulator.read()) ASSERT_EQ(word, untouched_word);
    for (uint8_t byte : call.picture.read()) ASSERT_EQ(byte, untouched_byte);
}

void no_image(scope_call&, void*& image, unsigned int*&, unsigned char*&, unsigned int*&) {
    image = nullptr;
}
void no_accumulator(scope_call&, void*&, unsigned int*& accumulator, unsigned char*&, unsigned int*&) {
    accumulator = nullptr;
}
void no_picture(scope_call&, void*&, unsigned int*&, unsigned char*& picture, unsigned int*&) {
    picture = nullptr;
}
void no_config(scope_call&, void*&, unsigned int*&, unsigned char*&, unsigned int*& config) {
    config = nullptr;
}

const std::string luma_failed = "CUDA Luma Waveform Kernel Failed(1): ";
const std::string rgb_failed = "CUDA RGB Waveform Kernel Failed: ";
const std::string scope_failed = "CUDA Scope Kernel Failed: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureScopeRefusal,
    ::testing::Values(
        refusal_case{"luma_partial_count_zero",
                     scope_kind::luma,
                     256,
                     4,
                     0,
                     nullptr,
                     {luma_failed + "the partial count is 0", "     Sub 1 - Threads 0"}},
        refusal_case{"rgb_partial_count_zero",
                     scope_kind::rgb,
                     256,
                     4,
                     0,
                     nullptr,
                     {rgb_failed + "the partial count is 0"}},
        refusal_case{"luma_image_narrower_than_the_strips",
                     scope_kind::luma,
                     255,
                     4,
                     2,
                     nullptr,
                     {luma_failed + "the image is narrower than 256 pixels", "     Sub 2 - Threads 128"}},
        refusal_case{"rgb_image_narrower_than_the_strips",
                     scope_kind::rgb,
                     100,
                     4,
                     1,
                     nullptr,
                     {rgb_failed + "the image is narrower than 256 pixels"}},
        refusal_case{"luma_image_without_rows",
                     scope_kind::luma,
                     256,
                     0,
                     1,
                     nullptr,
                     {luma_failed + "the image has no rows", "     Sub 1 - Threads 64"}},
        refusal_case{"rgb_image_without_rows",
                     scope_kind::rgb,
                     1920,
                     0,
                     1,
                     nullptr,
                     {rgb_failed + "the image has no rows"}},
        refusal_case{"luma_without_tuning_table",
                     scope_kind::luma,
                     256,
                     4,
                     1,
                     no_config,
                     {luma_failed + "no tuning table"}},
        refusal_case{"luma_without_image",
                     scope_kind::luma,
                     256,
                     4,
                     1,
                     no_image,
                     {luma_failed + "no image", "     Sub 1 - Threads 64"}},
        refusal_case{"rgb_without_accumulator",
                     scope_kind::rgb,
                     256,
                     4,
                     1,
                     no_accumulator,
                     {rgb_failed + "no accumulator"}},
        refusal_case{
            "rgb_without_picture", scope_kind::rgb, 256, 4, 1, no_picture, {rgb_failed + "no picture"}},
        refusal_case{"vectorscope_without_tuning_table",
                     scope_kind::vectorscope,
                     16,
                     4,
                     1,
                     no_config,
                     {scope_failed + "no tuning table"}},
        refusal_case{"vectorscope_without_image",
                     scope_kind::vectorscope,
                     16,
                     4,
                     1,
                     no_image,
                     {scope_failed + "no image"}},
        refusal_case{"vectorscope_without_accumulator",
                     scope_kind::vectorscope,
                     16,
                     4,
                     1,
                     no_accumulator,
                     {scope_failed + "no accumulator"}},
        refusal_case{"vectorscope_without_picture",
                     scope_kind::vectorscope,
                     16,
                     4,
                     1,
                     no_picture,
                     {scope_failed + "no picture"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Launch failures -----------------------------------------------------------------------

struct launch_failure_case {
    const char* name;
    friend void PrintTo(const launch_failure_case& c, std::ostream* out) { *out << c.name; }
    scope_kind kind;
    unsigned int threads;
    int failing_launch;  // 0: none injected
    std::vector<std::string> messages;
    size_t launches_run;
};

class PictureScopeLaunchFailure : public ScopeTest,
                                  public ::testing::WithParamInterface<launch_failure_case> {};

TEST_P(PictureScopeLaunchFailure, IsReported) {
    const launch_failure_case& c = GetParam();
    scope_call call(c.kind, test_image(256, 8, 2), 2, c.threads);
    if (c.failing_launch) stand_in::fail_launch(c.failing_launch);
    EXPECT_FALSE(call.run(1.0f));
    EXPECT_EQ(errors(), c.messages);
    EXPECT_EQ(stand_in::launches_run(), c.launches_run);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureScopeLaunchFailure,
    ::testing::Values(
        // The luma waveform stops at the first failed step.
        launch_failure_case{"luma_threads_above_the_device_limit",
                            scope_kind::luma,
                            2048,
                            0,
                            {luma_failed + "invalid configuration argument", "     Sub 2 - Threads 4096"},
                            0},
        launch_failure_case{"luma_no_threads_per_block",
                            scope_kind::luma,
                            0,
                            0,
                            {luma_failed + "invalid configuration argument", "     Sub 2 - Threads 0"},
                            0},
        launch_failure_case{
            "luma_merge_fails",
            scope_kind::luma,
            64,
            2,
            {"CUDA Luma Waveform Kernel Failed(2): unspecified launch failure", "     Sub 2 - Threads 128"},
            1},
        launch_failure_case{
            "luma_conversion_fails",
            scope_kind::luma,
            64,
            3,
            {"CUDA Luma Waveform Kernel Failed(3): unspecified launch failure", "     Sub 2 - Threads 128"},
            2},
        // The RGB waveform and the vectorscope run every launch and check once.
        launch_failure_case{"rgb_threads_above_the_device_limit",
                            scope_kind::rgb,
                            2048,
                            0,
                            {rgb_failed + "invalid configuration argument"},
                            2},
        launch_failure_case{
            "rgb_merge_fails", scope_kind::rgb, 64, 2, {rgb_failed + "unspecified launch failure"}, 2},
        launch_failure_case{"vectorscope_threads_above_the_device_limit",
                            scope_kind::vectorscope,
                            2048,
                            0,
                            {scope_failed + "invalid configuration argument"},
                            2},
        launch_failure_case{"vectorscope_no_threads_per_block",
                            scope_kind::vectorscope,
                            0,
                            0,
                            {scope_failed + "invalid configuration argument"},
                            2},
        launch_failure_case{"vectorscope_conversion_fails",
                            scope_kind::vectorscope,
                            64,
                            3,
                            {scope_failed + "unspecified launch failure"},
                            2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// CUDA_Waveform_LUMA and CUDA_Waveform_RGB: levels, weights and flags of single samples, and the
// luma picture (their partials against the reference are in picture_scope_test.cpp).
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "picture_scope_call.h"
#include "picture_scope_reference.h"
#include "scope_test.h"
#include "velt_cuda.h"

namespace {

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

class Waveform : public ScopeTest {};

// Y = R: the luma of a pixel is its red component.
colour_matrix red_as_luma() {
    colour_matrix m{};
    m[0] = 1.0f;
    return m;
}

// ---- Levels, weights and flags of single samples ---------------------------------------------------

struct sample_case {
    const char* name;
    friend void PrintTo(const sample_case& c, std::ostream* out) { *out << c.name; }
    float value;
    unsigned int level, units;  // units a sample adds to `level`
    unsigned int next_units;    // and to level + 1
    uint32_t below, above;      // the flags
};

class WaveformSample : public ScopeTest, public ::testing::WithParamInterface<sample_case> {
  protected:
    // Every strip of a 256 x 2 image holds two samples of the value.
    void check(scope_kind kind, unsigned int channel) {
        const sample_case& c = GetParam();
        set_colour_matrix(red_as_luma());
        float rgb[3] = {0.25f, 0.25f, 0.25f};
        rgb[channel] = c.value;
        const half_image image = uniform_image(256, 2, rgb[0], rgb[1], rgb[2]);
        scope_call call(kind, image, 1, 32);
        ASSERT_TRUE(call.run(1.0f)) << ::testing::PrintToString(errors());

        const scope_counts counts = call.read_counts(1);
        const unsigned int stride = kind == scope_kind::rgb ? 3 : 1;
        for (unsigned int strip = 0; strip < 256; ++strip) {
            for (unsigned int level = 0; level < 256; ++level) {
                unsigned int expected = 0;
                if (level == c.level) expected = 2 * c.units;
                if (level == c.level + 1) expected = 2 * c.next_units;
                ASSERT_EQ(counts.partials[stride * (level * 256 + strip) + channel], expected)
                    << "strip " << strip << ", level " << level;
            }
        }
        const unsigned int flag_channel = kind == scope_kind::rgb ? channel : 0;
        EXPECT_EQ(counts.flags[flag_channel], c.below);
        EXPECT_EQ(counts.flags[3 + flag_channel], c.above);
    }
};

TEST_P(WaveformSample, LumaLevelsAndFlags) {
    check(scope_kind::luma, 0);
}

TEST_P(WaveformSample, GreenLevelsAndFlags) {
    check(scope_kind::rgb, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaveformSample,
    ::testing::Values(sample_case{"zero_is_level_0", 0.0f, 0, 16, 0, 0, 0},
                      sample_case{"half_splits_8_and_8", 0.5f, 127, 8, 8, 0, 0},
                      sample_case{"one_is_level_255", 1.0f, 255, 16, 0, 0, 0},
                      // 0.25 x 255 = 63.75: a quarter of the way to level 64.
                      sample_case{"a_quarter_splits_4_and_12", 0.25f, 63, 4, 12, 0, 0},
                      sample_case{"below_zero_is_flagged", -0.01f, 0, 0, 0, 1, 0},
                      sample_case{"above_one_is_flagged", 1.01f, 0, 0, 0, 0, 1},
                      sample_case{"not_a_number_is_flagged_above", nan_value, 0, 0, 0, 0, 1},
                      sample_case{"plus_infinity_is_flagged_above", infinity, 0, 0, 0, 0, 1},
                      sample_case{"minus_infinity_is_flagged_below", -infinity, 0, 0, 0, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Waveform, ZeroMatrixPutsEveryPixelAtLumaLevelZero) {
    set_colour_matrix(colour_matrix{});
    const half_image image = ramp_image(512, 9);
    scope_call call(scope_kind::luma, image, 2, 64);
    ASSERT_TRUE(call.run(1.0f));
    const scope_counts counts = call.read_counts(2);
    for (unsigned int strip = 0; strip < 256; ++strip) {
        ASSERT_EQ(counts.partials[strip], 2u * 9u * 16u) << "strip " << strip;  // two columns of nine rows
        for (unsigned int level = 1; level < 256; ++level)
            ASSERT_EQ(counts.partials[level * 256 + strip], 0u);
    }
    EXPECT_EQ(counts.flags, (std::vector<uint32_t>(6, 0)));
}

TEST_F(Waveform, LumaPictureWritesOnlyTheValueAndTheLitMark) {
    set_colour_matrix(red_as_luma());
    // Four samples of 0.5 in every strip: 32 units on level 127 and 32 on 128, worth 2 each.
    scope_call call(scope_kind::luma, uniform_image(256, 4, 0.5f, 0, 0), 1, 64);
    ASSERT_TRUE(call.run(1.0f));
    const std::vector<uint8_t> picture = call.picture.read();
    for (unsigned int cell = 0; cell < 65536; ++cell) {
        const unsigned int level = cell / 256;
        const bool lit = level == 127 || level == 128;
        ASSERT_EQ(picture[4 * cell], lit ? 2 : 0) << "cell " << cell;
        ASSERT_EQ(picture[4 * cell + 1], untouched_byte) << "cell " << cell;
        ASSERT_EQ(picture[4 * cell + 2], untouched_byte) << "cell " << cell;
        ASSERT_EQ(picture[4 * cell + 3], lit ? 255 : untouched_byte) << "cell " << cell;
    }
}

}  // namespace

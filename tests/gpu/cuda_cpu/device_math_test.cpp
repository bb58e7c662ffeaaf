// The stand-in's device arithmetic gives the GPU's results: conversions, rounding, fused
// multiply-add, min/max, half floats and the rest of the kernels' vocabulary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "stand_in_fixture.h"
// The stand-in first: the vocabulary kernel takes the CUDA language from its includer.
#include "kernel_vocabulary.cuh"

namespace {

// ---- Conversions ------------------------------------------------------------------------------

TEST(HalfConversion, AgreesWithTheCompilerForEveryHalf) {
    // Covers all 65536 half bit patterns and uses the compiler's _Float16 conversion as the
    // reference.
    for (uint32_t bits = 0; bits < 0x10000; ++bits) {
        _Float16 half;
        const auto pattern = static_cast<uint16_t>(bits);
        std::memcpy(&half, &pattern, sizeof half);
        const float expected = static_cast<float>(half);
        const float converted = __half2float(__ushort_as_half(pattern));
        // A NaN only has to stay a NaN. Every other result is compared bit for bit, so +0 and -0
        // count as different, which a float EXPECT_EQ would not catch.
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(converted)) << bits;
        } else {
            ASSERT_EQ(std::memcmp(&expected, &converted, sizeof expected), 0) << bits;
        }
    }
}

TEST(HalfConversion, RoundsFloatsAsTheCompilerDoes) {
    // The fixed seed gives the same random values on every run, so a failure repeats.
    std::mt19937 random(7);
    // The hand-picked values lie at the edges of the half format. 65504 is the largest finite
    // half, and 65520 is the midpoint to the next step, which rounds to infinity. 5.96e-8 and
    // 2.98e-8 lie near the smallest subnormal 2^-24 and half of it, and 6.1e-5 lies near the
    // smallest normal 2^-14.
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 65504.0f,
                                 65519.0f,
                                 65520.0f,
                                 1e-8f,
                                 2.98e-8f,
                                 5.96e-8f,
                                 6.1e-5f,
                                 std::numeric_limits<float>::infinity()};
    std::uniform_int_distribution<uint32_t> any_bits;
    for (int i = 0; i < 200000; ++i) {
        const uint32_t bits = any_bits(random);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isnan(value)) values.push_back(value);
    }
    for (float value : values) {
        const _Float16 expected = static_cast<_Float16>(value);
        uint16_t expected_bits;
        std::memcpy(&expected_bits, &expected, sizeof expected_bits);
        ASSERT_EQ(__half_as_ushort(__float2half_rn(value)), expected_bits) << value;
    }
    EXPECT_TRUE(std::isnan(__half2float(__float2half_rn(std::numeric_limits<float>::quiet_NaN()))));
}

// PrintTo prints only the name, so gtest reports show the case and not the struct's bytes.
struct conversion_case {
    const char* name;
    friend void PrintTo(const conversion_case& c, std::ostream* out) { *out << c.name; }
    float value;
    int toward_zero;
    unsigned int unsigned_toward_zero;
    int nearest;
    unsigned int unsigned_nearest;
};

class GpuConversion : public ::testing::TestWithParam<conversion_case> {};

// rz truncates and rn rounds ties to even. A negative value converts to unsigned as 0, a NaN
// converts to 0, and a value out of range saturates. For example, -2.9 gives -2 for int rz, -3 for
// int rn and 0 for both unsigned forms.
TEST_P(GpuConversion, SaturatesAndMapsNotANumberToZero) {
    EXPECT_EQ(__float2int_rz(GetParam().value), GetParam().toward_zero);
    EXPECT_EQ(__float2uint_rz(GetParam().value), GetParam().unsigned_toward_zero);
    EXPECT_EQ(__float2int_rn(GetParam().value), GetParam().nearest);
    EXPECT_EQ(__float2uint_rn(GetParam().value), GetParam().unsigned_nearest);
}

// The last argument names each instantiated test after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, GpuConversion,
    ::testing::Values(
        conversion_case{"positive_fraction", 2.9f, 2, 2u, 3, 3u},
        conversion_case{"negative_fraction", -2.9f, -2, 0u, -3, 0u},
        conversion_case{"tie_rounds_to_even_down", 2.5f, 2, 2u, 2, 2u},
        conversion_case{"tie_rounds_to_even_up", 3.5f, 3, 3u, 4, 4u},
        conversion_case{"negative_tie", -2.5f, -2, 0u, -2, 0u},
        conversion_case{"small_negative_is_unsigned_zero", -0.4f, 0, 0u, 0, 0u},
        conversion_case{"not_a_number", std::numeric_limits<float>::quiet_NaN(), 0, 0u, 0, 0u},
        conversion_case{"plus_infinity", std::numeric_limits<float>::infinity(), INT32_MAX, UINT32_MAX,
                        INT32_MAX, UINT32_MAX},
        conversion_case{"minus_infinity", -std::numeric_limits<float>::infinity(), INT32_MIN, 0u, INT32_MIN,
                        0u},
        conversion_case{"beyond_int_range", 3e9f, INT32_MAX, 3000000000u, INT32_MAX, 3000000000u},
        conversion_case{"beyond_unsigned_range", 5e9f, INT32_MAX, UINT32_MAX, INT32_MAX, UINT32_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

// The one rounding of a fused multiply-add keeps what a multiply and an add round away: this is
// where an nvcc build that fuses and a CPU build that does not would disagree.
TEST(RoundedArithmetic, MultiplyAddRoundsOnceAndTheRnFormsTwice) {
    // a*a is exactly 1 + 2^-11 + 2^-24. Rounded to float, the 2^-24 term is a tie at half an ulp
    // and goes to the even 1 + 2^-11, so the rn forms give 0. The fused form keeps the exact
    // 2^-24.
    const float a = 1.0f + std::ldexp(1.0f, -12);
    const float c = -(1.0f + std::ldexp(1.0f, -11));
    EXPECT_EQ(__fmaf_rn(a, a, c), std::ldexp(1.0f, -24));
    EXPECT_EQ(__fadd_rn(__fmul_rn(a, a), c), 0.0f);
}

struct saturate_case {
    const char* name;
    friend void PrintTo(const saturate_case& c, std::ostream* out) { *out << c.name; }
    float value;
    float expected;
};

class Saturate : public ::testing::TestWithParam<saturate_case> {};

// A NaN clamps to 0, as the not_a_number case expects.
TEST_P(Saturate, ClampsToTheUnitRange) {
    EXPECT_EQ(__saturatef(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Saturate,
    ::testing::Values(saturate_case{"inside", 0.25f, 0.25f}, saturate_case{"below", -3.0f, 0.0f},
                      saturate_case{"above", 1.5f, 1.0f},
                      saturate_case{"not_a_number", std::numeric_limits<float>::quiet_NaN(), 0.0f},
                      saturate_case{"minus_infinity", -std::numeric_limits<float>::infinity(), 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// These return the other operand when one is NaN, whatever the order. std::min would instead
// depend on the order of its arguments.
TEST(MinMax, FloatFormsIgnoreANotANumberOperand) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(min(nan, 1.0f), 1.0f);
    EXPECT_EQ(min(1.0f, nan), 1.0f);
    EXPECT_EQ(max(nan, -1.0f), -1.0f);
    EXPECT_EQ(max(2.0f, 1.0f), 2.0f);
}

// Inputs are written straight through the pointer from device_array. One block of one thread fills
// a single vocabulary_results, and the launch error is checked before out is read.
TEST_F(StandIn, KernelVocabularyGivesTheGpuResults) {
    float* in = device_array<float>(4);
    in[0] = 1.5f;
    in[1] = 0.25f;
    in[2] = 2.0f;
    in[3] = std::numeric_limits<float>::quiet_NaN();
    vocabulary_results* out = device_array<vocabulary_results>(1);
    cuda_cpu::launch(exercise_vocabulary, dim3(1), dim3(1), in, out);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);

    const float expected_f[] = {1.75f,       1.25f, 0.375f, 6.0f,  1.0f / 1.5f, 2.375f,     1.0f,  -7.0f,
                                16777216.0f, 1.0f,  -2.0f,  -1.0f, 0.0f,        1.4142135f, 0.25f, 2.0f};
    for (int k = 0; k < 16; ++k) {
        if (k == 12) continue;
        EXPECT_EQ(out->f[k], expected_f[k]) << "f[" << k << "]";
    }
    EXPECT_NEAR(out->f[12], 1.2840254f, 2e-7f) << "expf";
    const unsigned int expected_u[] = {2u, 0x3fc00000u, 3u, 0xFFFFFFFFu, 0u, 0u};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(out->u[k], expected_u[k]) << "u[" << k << "]";
    const int expected_i[] = {-2, 1, -3, -2};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out->i[k], expected_i[k]) << "i[" << k << "]";
    EXPECT_EQ(out->i2.x, -1);
    EXPECT_EQ(out->i2.y, 2);
    EXPECT_EQ(out->u2.x, 3u);
    EXPECT_EQ(out->u2.y, 4u);
    EXPECT_EQ(out->f2.x, 1.5f);
    EXPECT_EQ(out->f2.y, 0.25f);
    EXPECT_EQ(out->f4.z, 2.0f);
    EXPECT_EQ(out->f4.w, 4.0f);
    EXPECT_EQ(out->c4.x, 1);
    EXPECT_EQ(out->c4.w, 255);
    EXPECT_EQ(out->s2.x, 7);
    EXPECT_EQ(out->s2.y, 65535);
    // The arrays came from device_array and are released here with cudaFree.
    cudaFree(in);
    cudaFree(out);
}

}  // namespace

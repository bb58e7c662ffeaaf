// The colour matrix exports: round trips, and copies that fail (which must not pass for done).
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "cuda_cpu_testing.h"
#include "device_buffer.h"
#include "scope_test.h"
#include "velt_cuda.h"

namespace {

namespace stand_in = cuda_cpu::testing;

// Adds nothing to ScopeTest; errors() from it is compared with a vector of strings, the messages
// reported while the test ran.
class ColourMatrix : public ScopeTest {};

using matrix = std::array<float, 16>;

// Fills all sixteen entries with a ramp in steps of 0.5, e.g. numbered(-3) gives -3, -2.5, ...,
// 4.5, so every entry differs and a swapped or shifted entry shows in the comparison.
matrix numbered(float first) {
    matrix m;
    for (unsigned int i = 0; i < m.size(); ++i) m[i] = first + 0.5f * static_cast<float>(i);
    return m;
}

// Both export families must store and return the same sixteen values. The second matrix is a
// different ramp (10 .. 17.5), so a Get that still answered the first matrix would fail.
TEST_F(ColourMatrix, WhatIsSetIsReadBack) {
    matrix set = numbered(-3.0f), got{};
    ASSERT_TRUE(LUK_StatsMatrix16Set(set.data()));
    ASSERT_TRUE(LUK_StatsMatrix16Get(got.data()));
    EXPECT_EQ(got, set);

    set = numbered(10.0f);
    ASSERT_TRUE(LU_StatsMatrix16Set(set.data()));
    ASSERT_TRUE(LU_StatsMatrix16Get(got.data()));
    EXPECT_EQ(got, set);
    EXPECT_TRUE(errors().empty());
}

// One way to make a matrix copy fail: the export to call, how to spoil its argument, and the text
// that must follow the fixed prefix in the single reported error. PrintTo gives gtest the case
// name.
struct failed_copy_case {
    const char* name;
    friend void PrintTo(const failed_copy_case& c, std::ostream* out) { *out << c.name; }
    bool (*copy)(float*);
    // Makes the copy fail; answers the matrix to hand over.
    float* (*spoil)(device_buffer<float>& short_device_buffer);
    const char* message;
};

// Turns on the simulated missing driver; it stays on until the test turns it off after the copy.
// The static host matrix gives a usable pointer, so only the driver is at fault.
float* without_driver(device_buffer<float>&) {
    static matrix host;
    stand_in::simulate_missing_driver(true);
    return host.data();
}
// Eight floats of device memory handed over as host memory: the copy would run past them.
float* into_a_short_device_buffer(device_buffer<float>& short_device_buffer) {
    return short_device_buffer.get();
}
// A null matrix, which must be reported as "no matrix".
float* no_matrix(device_buffer<float>&) {
    return nullptr;
}

class ColourMatrixFailedCopy : public ColourMatrix, public ::testing::WithParamInterface<failed_copy_case> {};

TEST_P(ColourMatrixFailedCopy, AnswersFalseAndKeepsTheMatrix) {
    const failed_copy_case& c = GetParam();
    // The matrix loaded here must come back unchanged from every failed copy, set or get.
    matrix kept = numbered(1.0f);
    ASSERT_TRUE(LUK_StatsMatrix16Set(kept.data()));

    // Eight floats, half of the sixteen a matrix copy moves.
    device_buffer<float> short_device_buffer(8, 0.0f);
    EXPECT_FALSE(c.copy(c.spoil(short_device_buffer)));
    EXPECT_EQ(errors(),
              std::vector<std::string>{std::string("CUDA Colour Matrix Copy Failed: ") + c.message});

    // Switched off for every case, not only the driver cases, so the read-back below can succeed.
    stand_in::simulate_missing_driver(false);
    matrix got{};
    ASSERT_TRUE(LUK_StatsMatrix16Get(got.data()));
    EXPECT_EQ(got, kept);
}

// The lambda names each instance after its case, e.g.
// Cases/ColourMatrixFailedCopy.AnswersFalseAndKeepsTheMatrix/set_without_driver.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColourMatrixFailedCopy,
    ::testing::Values(failed_copy_case{"set_without_driver", LUK_StatsMatrix16Set, without_driver,
                                       "CUDA driver version is insufficient for CUDA runtime version"},
                      failed_copy_case{"get_without_driver", LUK_StatsMatrix16Get, without_driver,
                                       "CUDA driver version is insufficient for CUDA runtime version"},
                      failed_copy_case{"forwarded_set_without_driver", LU_StatsMatrix16Set, without_driver,
                                       "CUDA driver version is insufficient for CUDA runtime version"},
                      failed_copy_case{"set_from_a_short_buffer", LUK_StatsMatrix16Set,
                                       into_a_short_device_buffer, "invalid argument"},
                      failed_copy_case{"get_into_a_short_buffer", LU_StatsMatrix16Get,
                                       into_a_short_device_buffer, "invalid argument"},
                      failed_copy_case{"set_without_matrix", LUK_StatsMatrix16Set, no_matrix, "no matrix"},
                      failed_copy_case{"get_without_matrix", LU_StatsMatrix16Get, no_matrix, "no matrix"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// What the scope tests share: a fresh stand-in and captured messages for every test, and a
// picture that exercises every rule of the accumulating kernels.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuda_cpu_testing.h"
#include "half_image.h"
#include "veltcore.h"
#include "veltcore_testing.h"

class ScopeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cuda_cpu::testing::reset();
        veltcore_testing::start_capture();
    }
    void TearDown() override {
        veltcore_testing::stop_capture();
        cuda_cpu::testing::reset();
    }
    // Error lines, continuation lines included.
    static std::vector<std::string> errors() { return veltcore_testing::captured_texts(QV_MSG_ERROR); }
};

// The fiber orders a comparison runs in: forward, reverse and shuffled to expose a missing
// barrier, or only the stand-in's rotating order (which keeps large cases quick).
std::vector<cuda_cpu::testing::fiber_order> fiber_orders(bool every_order);

// Mostly random components around the nominal range, flat patches for long runs of one value,
// and one pixel each of NaN, +inf and -inf.
half_image test_image(unsigned int width, unsigned int height, unsigned int seed);

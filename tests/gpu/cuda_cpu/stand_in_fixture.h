// What the stand-in's tests share: a fresh stand-in for every test and device arrays.
#pragma once

#include <gtest/gtest.h>

#include "cuda_cpu_runtime.h"
#include "cuda_cpu_testing.h"

namespace stand_in = cuda_cpu::testing;

class StandIn : public ::testing::Test {
  protected:
    void SetUp() override { stand_in::reset(); }
    void TearDown() override { stand_in::reset(); }
};

// A device array of `count` zeros.
template <typename T>
T* device_array(size_t count) {
    T* memory = nullptr;
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&memory), count * sizeof(T)), cudaSuccess);
    EXPECT_EQ(cudaMemset(memory, 0, count * sizeof(T)), cudaSuccess);
    return memory;
}

// What the scope tests share: a fresh stand-in and captured messages for every test, and a
// picture that exercises every rule of the accumulating kernels.
#pragma once

#include <vector>

#include "cuda_cpu_testing.h"
#include "half_image.h"
#include "library_test.h"

class ScopeTest : public LibraryTest {};

// The fiber orders a comparison runs in: forward, reverse and shuffled to expose a missing
// barrier, or only the stand-in's rotating order (which keeps large cases quick).
std::vector<cuda_cpu::testing::fiber_order> fiber_orders(bool every_order);

// Mostly random components around the nominal range, flat patches for long runs of one value,
// and one pixel each of NaN, +inf and -inf.
half_image test_image(unsigned int width, unsigned int height, unsigned int seed);

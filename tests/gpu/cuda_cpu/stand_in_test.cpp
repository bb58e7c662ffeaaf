// The CPU stand-in behaves as the GPU where the kernels depend on it: indices, barriers,
// per-block shared memory, launch configuration, conversions and memory bookkeeping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cuda_cpu_runtime.h"
#include "cuda_cpu_testing.h"

namespace {

namespace stand_in = cuda_cpu::testing;

class StandIn : public ::testing::Test {
  protected:
    void SetUp() override { stand_in::reset(); }
    void TearDown() override { stand_in::reset(); }
};

template <typename T>
T* device_array(size_t count) {
    T* memory = nullptr;
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&memory), count * sizeof(T)), cudaSuccess);
    cudaMemset(memory, 0, count * sizeof(T));
    return memory;
}

// ---- Indices -------------------------------------------------------------------------

// Every thread of a 3-D grid of 3-D blocks records where it is.
__global__ void record_position(unsigned int* slots) {
    const unsigned int block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned int thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    atomicAdd(&slots[block * blockDim.x * blockDim.y * blockDim.z + thread], block * 1000 + thread + 1);
}

TEST_F(StandIn, EveryThreadOfTheGridRunsOnceWithItsIndices) {
    const dim3 grid(3, 2, 2), block(4, 3, 2);
    const unsigned int threads = 12 * 24;
    unsigned int* slots = device_array<unsigned int>(threads);
    cuda_cpu::launch(record_position, grid, block, slots);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    for (unsigned int i = 0; i < threads; ++i) EXPECT_EQ(slots[i], (i / 24) * 1000 + i % 24 + 1) << i;
    cudaFree(slots);
}

// Blocks run on several workers at once: every thread of every block sets its own bit of one word.
__global__ void set_own_bit(unsigned int* word) {
    atomicOr(word, 1u << (blockIdx.x * blockDim.x + threadIdx.x));
}

TEST_F(StandIn, AtomicOrFromEveryBlockKeepsEveryBit) {
    unsigned int* word = device_array<unsigned int>(1);
    cuda_cpu::launch(set_own_bit, dim3(8), dim3(4), word);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(*word, 0xFFFFFFFFu);
    cudaFree(word);
}

// ---- Barriers and shared memory -----------------------------------------------------------

constexpr unsigned int ring_threads = 64;
constexpr unsigned int ring_rounds = 5;

// Each round every thread passes its value to its right neighbour through shared memory; the
// result is right only if no thread reads before all have written, nor writes before all have read.
__global__ void pass_around_ring(unsigned int* out) {
    __shared__ unsigned int ring[ring_threads];
    __shared__ unsigned int owner;
    const unsigned int t = threadIdx.x;
    if (t == 0) owner = blockIdx.x;
    unsigned int value = blockIdx.x * 100000 + t;
    for (unsigned int round = 0; round < ring_rounds; ++round) {
        ring[t] = value;
        __syncthreads();
        value = ring[(t + ring_threads - 1) % ring_threads];
        __syncthreads();
    }
    out[blockIdx.x * ring_threads + t] = owner == blockIdx.x ? value : 0xFFFFFFFF;
}

class FiberOrder : public StandIn, public ::testing::WithParamInterface<stand_in::fiber_order> {};

TEST_P(FiberOrder, BarriersAndSharedMemoryHoldInEveryOrder) {
    stand_in::set_fiber_order(GetParam());
    const unsigned int blocks = 16;
    unsigned int* out = device_array<unsigned int>(blocks * ring_threads);
    cuda_cpu::launch(pass_around_ring, dim3(blocks), dim3(ring_threads), out);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    for (unsigned int b = 0; b < blocks; ++b) {
        for (unsigned int t = 0; t < ring_threads; ++t) {
            const unsigned int from = (t + ring_threads - ring_rounds) % ring_threads;
            ASSERT_EQ(out[b * ring_threads + t], b * 100000 + from) << "block " << b << " thread " << t;
        }
    }
    cudaFree(out);
}

std::string order_name(const ::testing::TestParamInfo<stand_in::fiber_order>& info) {
    static const char* const names[] = {"forward", "reverse", "shuffled", "rotating"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Orders, FiberOrder,
                         ::testing::Values(stand_in::fiber_order::forward, stand_in::fiber_order::reverse,
                                           stand_in::fiber_order::shuffled, stand_in::fiber_order::rotating),
                         order_name);

// The same ring without its second barrier: a thread may overwrite its slot before its
// neighbour read it. Some order must expose that, or the stand-in would hide such faults.
__global__ void pass_around_ring_without_second_barrier(unsigned int* out) {
    __shared__ unsigned int ring[ring_threads];
    const unsigned int t = threadIdx.x;
    unsigned int value = t;
    for (unsigned int round = 0; round < ring_rounds; ++round) {
        ring[t] = value;
        __syncthreads();
        value = ring[(t + ring_threads - 1) % ring_threads];
    }
    out[t] = value;
}

TEST_F(StandIn, SomeOrderExposesAMissingBarrier) {
    bool exposed = false;
    for (auto order :
         {stand_in::fiber_order::forward, stand_in::fiber_order::reverse, stand_in::fiber_order::shuffled}) {
        stand_in::set_fiber_order(order);
        unsigned int* out = device_array<unsigned int>(ring_threads);
        cuda_cpu::launch(pass_around_ring_without_second_barrier, dim3(1), dim3(ring_threads), out);
        for (unsigned int t = 0; t < ring_threads; ++t) {
            exposed = exposed || out[t] != (t + ring_threads - ring_rounds) % ring_threads;
        }
        cudaFree(out);
    }
    EXPECT_TRUE(exposed);
}

// ---- Launch configuration -------------------------------------------------------------------

__global__ void mark(unsigned int* flag) {
    *flag = 1;
}

struct configuration_case {
    const char* name;
    friend void PrintTo(const configuration_case& c, std::ostream* out) { *out << c.name; }
    dim3 grid;
    dim3 block;
};

class RefusedConfiguration : public StandIn, public ::testing::WithParamInterface<configuration_case> {};

TEST_P(RefusedConfiguration, RunsNothingAndLeavesTheError) {
    unsigned int* flag = device_array<unsigned int>(1);
    cuda_cpu::launch(mark, GetParam().grid, GetParam().block, flag);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reading the error clears it";
    EXPECT_EQ(*flag, 0u);
    cudaFree(flag);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedConfiguration,
                         ::testing::Values(configuration_case{"empty_block", dim3(1), dim3(0)},
                                           configuration_case{"block_above_1024_threads", dim3(1),
                                                              dim3(32, 33)},
                                           configuration_case{"empty_grid", dim3(1, 0), dim3(32)},
                                           configuration_case{"grid_y_above_65535", dim3(1, 65536), dim3(1)}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Conversions ------------------------------------------------------------------------------

TEST(HalfConversion, AgreesWithTheCompilerForEveryHalf) {
    for (uint32_t bits = 0; bits < 0x10000; ++bits) {
        _Float16 half;
        const auto pattern = static_cast<uint16_t>(bits);
        std::memcpy(&half, &pattern, sizeof half);
        const float expected = static_cast<float>(half);
        const float converted = __half2float(__ushort_as_half(pattern));
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(converted)) << bits;
        } else {
            ASSERT_EQ(std::memcmp(&expected, &converted, sizeof expected), 0) << bits;
        }
    }
}

TEST(HalfConversion, RoundsFloatsAsTheCompilerDoes) {
    std::mt19937 random(7);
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

struct conversion_case {
    const char* name;
    friend void PrintTo(const conversion_case& c, std::ostream* out) { *out << c.name; }
    float value;
    int toward_zero;
    unsigned int unsigned_toward_zero;
};

class GpuConversion : public ::testing::TestWithParam<conversion_case> {};

TEST_P(GpuConversion, SaturatesAndMapsNotANumberToZero) {
    EXPECT_EQ(__float2int_rz(GetParam().value), GetParam().toward_zero);
    EXPECT_EQ(__float2uint_rz(GetParam().value), GetParam().unsigned_toward_zero);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GpuConversion,
    ::testing::Values(
        conversion_case{"positive_fraction", 2.9f, 2, 2u},
        conversion_case{"negative_fraction", -2.9f, -2, 0u},
        conversion_case{"not_a_number", std::numeric_limits<float>::quiet_NaN(), 0, 0u},
        conversion_case{"plus_infinity", std::numeric_limits<float>::infinity(), INT32_MAX, UINT32_MAX},
        conversion_case{"minus_infinity", -std::numeric_limits<float>::infinity(), INT32_MIN, 0u},
        conversion_case{"beyond_int_range", 3e9f, INT32_MAX, 3000000000u},
        conversion_case{"beyond_unsigned_range", 5e9f, INT32_MAX, UINT32_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Memory and failure injection ------------------------------------------------------------------

TEST_F(StandIn, AllocationsAreTrackedAndInjectedFailuresHitTheNthOne) {
    void* first = nullptr;
    void* second = nullptr;
    void* third = nullptr;
    stand_in::fail_allocation(2);
    EXPECT_EQ(cudaMalloc(&first, 64), cudaSuccess);
    EXPECT_EQ(cudaHostAlloc(&second, 64, cudaHostAllocDefault), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaHostAlloc(&third, 64, cudaHostAllocDefault), cudaSuccess);
    EXPECT_EQ(stand_in::live_allocations(), 2u);

    EXPECT_EQ(cudaFreeHost(first), cudaErrorInvalidValue) << "a device buffer is not page-locked host memory";
    EXPECT_EQ(cudaFree(first), cudaSuccess);
    EXPECT_EQ(cudaFree(first), cudaErrorInvalidValue) << "freed twice";
    EXPECT_EQ(cudaFreeHost(third), cudaSuccess);
    EXPECT_EQ(stand_in::live_allocations(), 0u);
}

__device__ float device_matrix[16];

TEST_F(StandIn, SymbolCopiesStayWithinTheVariable) {
    float values[16];
    for (int i = 0; i < 16; ++i) values[i] = i * 0.5f;
    float back[16] = {};
    EXPECT_EQ(cudaMemcpyToSymbol(device_matrix, values, sizeof values), cudaSuccess);
    EXPECT_EQ(cudaMemcpyFromSymbol(back, device_matrix, sizeof back), cudaSuccess);
    EXPECT_EQ(std::memcmp(values, back, sizeof values), 0);
    EXPECT_EQ(cudaMemcpyToSymbol(device_matrix, values, 8, 60), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(device_matrix[15], 7.5f) << "nothing written past the end";
}

TEST_F(StandIn, LaunchWithoutADeviceRunsNothing) {
    stand_in::set_devices({});
    unsigned int flag = 0;
    cuda_cpu::launch(mark, dim3(1), dim3(1), &flag);
    EXPECT_EQ(cudaGetLastError(), cudaErrorNoDevice);
    EXPECT_EQ(flag, 0u);
}

TEST_F(StandIn, MissingDriverFailsEveryCallWithTheDriverError) {
    stand_in::simulate_missing_driver(true);
    int count = -5;
    void* memory = nullptr;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorInsufficientDriver);
    EXPECT_EQ(count, -5) << "the count is left untouched";
    EXPECT_EQ(cudaMalloc(&memory, 16), cudaErrorInsufficientDriver);
    unsigned int flag = 0;
    cuda_cpu::launch(mark, dim3(1), dim3(1), &flag);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInsufficientDriver);
    EXPECT_EQ(flag, 0u);
}

}  // namespace

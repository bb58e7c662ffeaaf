// The CPU stand-in runs kernels as the GPU would where the kernels depend on it: indices,
// barriers in any thread order, launch configuration, allocations and failure injection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "stand_in_fixture.h"

namespace {

// ---- Indices -------------------------------------------------------------------------

// Every thread of a 3-D grid of 3-D blocks records where it is.
__global__ void record_position(unsigned int* slots) {
    // Blocks are numbered with x fastest, then y, then z; in the 3×2×2 grid below, block (2, 1, 1)
    // gets 2 + 3 × (1 + 2 × 1) = 11.
    const unsigned int block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    // Threads inside the block are numbered the same way, so each of the 4 × 3 × 2 = 24 threads
    // gets a distinct index from 0 to 23.
    const unsigned int thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    // The +1 keeps a slot that no thread reached different from block 0's thread 0. atomicAdd onto
    // the zeroed array means a thread that ran twice would show up as a doubled value.
    atomicAdd(&slots[block * blockDim.x * blockDim.y * blockDim.z + thread], block * 1000 + thread + 1);
}

TEST_F(StandIn, EveryThreadOfTheGridRunsOnceWithItsIndices) {
    const dim3 grid(3, 2, 2), block(4, 3, 2);
    // There are 3 × 2 × 2 = 12 blocks of 24 threads each, which gives 288 slots.
    const unsigned int threads = 12 * 24;
    unsigned int* slots = device_array<unsigned int>(threads);
    cuda_cpu::launch(record_position, grid, block, slots);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    // For slot i, i / 24 gives the block and i % 24 gives the thread, matching the layout written
    // at the kernel's slot index.
    for (unsigned int i = 0; i < threads; ++i) EXPECT_EQ(slots[i], (i / 24) * 1000 + i % 24 + 1) << i;
    cudaFree(slots);
}

// Blocks run on several workers at once: every thread of every block sets its own bit of one word.
__global__ void set_own_bit(unsigned int* word) {
    // The global thread index is used as a shift count, so the grid times the block must stay at
    // 32 threads or fewer for the shift to fit the word.
    atomicOr(word, 1u << (blockIdx.x * blockDim.x + threadIdx.x));
}

TEST_F(StandIn, AtomicOrFromEveryBlockKeepsEveryBit) {
    unsigned int* word = device_array<unsigned int>(1);
    cuda_cpu::launch(set_own_bit, dim3(8), dim3(4), word);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    // The 8 blocks of 4 threads set bits 0 to 31, so every bit is set only if no block's OR was
    // lost.
    EXPECT_EQ(*word, 0xFFFFFFFFu);
    cudaFree(word);
}

// ---- Barriers and shared memory -----------------------------------------------------------

constexpr unsigned int ring_threads = 64;
constexpr unsigned int ring_rounds = 5;

// Each round every thread passes its value to its right neighbour through shared memory; the
// result is right only if no thread reads before all have written, nor writes before all have read.
__global__ void pass_around_ring(unsigned int* out) {
    // Both shared variables must be private to the block; a write from another block would show up
    // in `ring` or in `owner`.
    CUDA_CPU_SHARED(unsigned int, ring, [ring_threads]);
    CUDA_CPU_SHARED(unsigned int, owner);
    const unsigned int t = threadIdx.x;
    // Only thread 0 writes `owner`. The barriers inside the loop order that write before every
    // thread reads it at the end.
    if (t == 0) owner = blockIdx.x;
    unsigned int value = blockIdx.x * 100000 + t;
    for (unsigned int round = 0; round < ring_rounds; ++round) {
        ring[t] = value;
        __syncthreads();
        // Adding ring_threads before subtracting 1 keeps thread 0 from wrapping the unsigned
        // index; thread 0 reads from thread 63.
        value = ring[(t + ring_threads - 1) % ring_threads];
        // This second barrier stops a fast thread from overwriting ring[t] in the next round
        // before its right neighbour has read it.
        __syncthreads();
    }
    // The value 0xFFFFFFFF flags a block whose `owner` was changed by another block running on the
    // same or another worker.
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
            // After 5 rounds each value has moved 5 places to the right; for example, thread 2
            // holds the value that started at thread (2 + 64 − 5) % 64 = 61.
            const unsigned int from = (t + ring_threads - ring_rounds) % ring_threads;
            ASSERT_EQ(out[b * ring_threads + t], b * 100000 + from) << "block " << b << " thread " << t;
        }
    }
    cudaFree(out);
}

std::string order_name(const ::testing::TestParamInfo<stand_in::fiber_order>& info) {
    // Names are picked by the enumerator's integer value, so their order must follow the numbering
    // of fiber_order.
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
    CUDA_CPU_SHARED(unsigned int, ring, [ring_threads]);
    const unsigned int t = threadIdx.x;
    // Only one block runs, so the start values are just the thread indices, and the correct result
    // matches the full ring's formula.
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
    // Rotating order is left out; the test only asks that one of these three orders exposes the
    // race.
    for (auto order :
         {stand_in::fiber_order::forward, stand_in::fiber_order::reverse, stand_in::fiber_order::shuffled}) {
        stand_in::set_fiber_order(order);
        unsigned int* out = device_array<unsigned int>(ring_threads);
        cuda_cpu::launch(pass_around_ring_without_second_barrier, dim3(1), dim3(ring_threads), out);
        for (unsigned int t = 0; t < ring_threads; ++t) {
            // A single wrong slot in any order is enough to count the fault as exposed.
            exposed = exposed || out[t] != (t + ring_threads - ring_rounds) % ring_threads;
        }
        cudaFree(out);
    }
    EXPECT_TRUE(exposed);
}

// Every thread counts its arrivals: once before the barrier, once after; the threads of every
// third row end early and never reach the barrier, which must not hold up the others.
__global__ void count_phases(unsigned int* counts, unsigned int with_barrier) {
    const unsigned int block_threads = blockDim.x * blockDim.y * blockDim.z;
    const unsigned int thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    // Each thread owns one counter, indexed by block and by linear thread index. The counters
    // start at zero from device_array.
    unsigned int* count = &counts[blockIdx.x * block_threads + thread];
    *count += 1;
    // The threads of rows 2, 5, 8 and so on leave before the barrier, so the barrier must release
    // once the remaining threads have arrived.
    if (threadIdx.y % 3 == 2) return;
    if (with_barrier) __syncthreads();
    *count += 1;
}

struct phase_case {
    const char* name;
    // PrintTo makes gtest print the case name instead of the struct's raw bytes in failure
    // messages.
    friend void PrintTo(const phase_case& c, std::ostream* out) { *out << c.name; }
    dim3 block;
    bool with_barrier;
    stand_in::fiber_order order;
};

class ThreadPhases : public StandIn, public ::testing::WithParamInterface<phase_case> {};

TEST_P(ThreadPhases, EveryThreadRunsEachPhaseOnce) {
    const phase_case& c = GetParam();
    stand_in::set_fiber_order(c.order);
    const unsigned int blocks = 5;
    const unsigned int block_threads = c.block.x * c.block.y * c.block.z;
    unsigned int* counts = device_array<unsigned int>(blocks * block_threads);
    cuda_cpu::launch(count_phases, dim3(blocks), c.block, counts, c.with_barrier ? 1u : 0u);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    for (unsigned int b = 0; b < blocks; ++b) {
        for (unsigned int t = 0; t < block_threads; ++t) {
            // The linear index is x + X × (y + Y × z), so (t / X) % Y recovers threadIdx.y. For
            // example, in the 7×5 block, t = 20 gives row 2, whose threads stop after one
            // increment.
            const unsigned int row = (t / c.block.x) % c.block.y;
            ASSERT_EQ(counts[b * block_threads + t], row % 3 == 2 ? 1u : 2u)
                << "block " << b << " thread " << t;
        }
    }
    cudaFree(counts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadPhases,
    ::testing::Values(
        phase_case{"one_thread_forward", dim3(1), true, stand_in::fiber_order::forward},
        phase_case{"one_thread_shuffled", dim3(1), true, stand_in::fiber_order::shuffled},
        phase_case{"two_threads_shuffled", dim3(1, 2), true, stand_in::fiber_order::shuffled},
        phase_case{"odd_block_reverse", dim3(7, 5), true, stand_in::fiber_order::reverse},
        phase_case{"odd_block_shuffled", dim3(7, 5), true, stand_in::fiber_order::shuffled},
        phase_case{"three_dimensions_rotating", dim3(4, 6, 3), true, stand_in::fiber_order::rotating},
        phase_case{"full_block_shuffled", dim3(32, 32), true, stand_in::fiber_order::shuffled},
        phase_case{"full_block_without_barrier", dim3(32, 32), false, stand_in::fiber_order::reverse}),
    [](const auto& info) { return std::string(info.param.name); });

__global__ void wait_once(unsigned int* out) {
    // Every thread reaches the barrier, unlike record_position, which never waits.
    out[threadIdx.x] = threadIdx.x;
    __syncthreads();
}

// Threads run as plain calls until they wait at a barrier: a kernel that never waits costs one
// fiber a block, one that waits costs one a thread.
TEST_F(StandIn, OnlyThreadsThatWaitAtABarrierKeepAFiber) {
    // A single worker makes every block run on the same worker thread.
    stand_in::set_worker_count(1);
    // 4 × 1024 slots cover every thread of record_position's four blocks; wait_once writes only
    // the first 1024.
    unsigned int* out = device_array<unsigned int>(4 * 1024);
    cuda_cpu::launch(record_position, dim3(4), dim3(1024), out);
    // record_position never reaches a barrier, so each of the 4 blocks runs its threads in one
    // fiber.
    EXPECT_EQ(stand_in::fibers_started(), 4u);
    cuda_cpu::launch(wait_once, dim3(4), dim3(1024), out);
    // The counter keeps growing across launches, so the second launch adds one fiber for each of
    // its 4 × 1024 waiting threads.
    EXPECT_EQ(stand_in::fibers_started(), 4u + 4u * 1024u);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudaFree(out);
}

class WorkerCount : public StandIn, public ::testing::WithParamInterface<unsigned int> {};

TEST_P(WorkerCount, BlocksRunWithAnyNumberOfWorkers) {
    // The tests run with 1, 3 and 8 workers. 40 blocks do not split evenly over 3 workers, so the
    // workers get unequal shares.
    stand_in::set_worker_count(GetParam());
    const unsigned int blocks = 40;
    unsigned int* out = device_array<unsigned int>(blocks * ring_threads);
    cuda_cpu::launch(pass_around_ring, dim3(blocks), dim3(ring_threads), out);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    for (unsigned int i = 0; i < blocks * ring_threads; ++i) {
        const unsigned int b = i / ring_threads, t = i % ring_threads;
        ASSERT_EQ(out[i], b * 100000 + (t + ring_threads - ring_rounds) % ring_threads) << i;
    }
    cudaFree(out);
}

INSTANTIATE_TEST_SUITE_P(Counts, WorkerCount, ::testing::Values(1u, 3u, 8u),
                         [](const auto& info) { return std::to_string(info.param) + "_workers"; });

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
    // Peeking reports the error and leaves it in place, so the next cudaGetLastError still returns
    // it.
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reading the error clears it";
    // The flag still being zero shows the kernel never ran.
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

// ---- Memory and failure injection ------------------------------------------------------------------

TEST_F(StandIn, AllocationsAreTrackedAndInjectedFailuresHitTheNthOne) {
    void* first = nullptr;
    void* second = nullptr;
    void* third = nullptr;
    // Device and page-locked host allocations share one counter, so the second allocation fails
    // even though it is a cudaHostAlloc.
    stand_in::fail_allocation(2);
    EXPECT_EQ(cudaMalloc(&first, 64), cudaSuccess);
    EXPECT_EQ(cudaHostAlloc(&second, 64, cudaHostAllocDefault), cudaErrorMemoryAllocation);
    // An injected allocation failure is also left as the last error.
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaHostAlloc(&third, 64, cudaHostAllocDefault), cudaSuccess);
    // Only `first` and `third` are live; the failed allocation is not tracked.
    EXPECT_EQ(stand_in::live_allocations(), 2u);

    // This wrong kind of free is refused and leaves the buffer allocated, which is why the
    // cudaFree that follows still succeeds.
    EXPECT_EQ(cudaFreeHost(first), cudaErrorInvalidValue) << "a device buffer is not page-locked host memory";
    EXPECT_EQ(cudaFree(first), cudaSuccess);
    EXPECT_EQ(cudaFree(first), cudaErrorInvalidValue) << "freed twice";
    EXPECT_EQ(cudaFreeHost(third), cudaSuccess);
    EXPECT_EQ(stand_in::live_allocations(), 0u);
}

TEST_F(StandIn, LaunchWithoutADeviceRunsNothing) {
    // An empty device list makes the launch fail with cudaErrorNoDevice.
    stand_in::set_devices({});
    unsigned int flag = 0;
    // The flag is a host stack variable, which is acceptable only because the kernel must not run.
    cuda_cpu::launch(mark, dim3(1), dim3(1), &flag);
    EXPECT_EQ(cudaGetLastError(), cudaErrorNoDevice);
    EXPECT_EQ(flag, 0u);
}

TEST_F(StandIn, MissingDriverFailsEveryCallWithTheDriverError) {
    stand_in::simulate_missing_driver(true);
    // −5 is a marker value, so any write to the count would be seen.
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

// Shared memory holds garbage when a block starts on a GPU; the stand-in fills it with a poison
// pattern in every block, so a kernel that forgets to clear it gives a wrong result here too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stand_in_fixture.h"

namespace {

constexpr unsigned int poison_word = 0xFFFFFFFFu;

// Thread 0 reports what the block's shared word held before anyone wrote it, then leaves its
// block number there for whichever block the worker runs next.
__global__ void report_first_shared_word(unsigned int* seen) {
    CUDA_CPU_SHARED(unsigned int, word);
    CUDA_CPU_SHARED(float, tile, [4][5]);
    if (threadIdx.x == 0) {
        seen[2 * blockIdx.x] = word;
        unsigned int tile_bits;
        std::memcpy(&tile_bits, &tile[3][4], sizeof tile_bits);
        seen[2 * blockIdx.x + 1] = tile_bits;
        word = blockIdx.x;
        tile[3][4] = 1.0f;
    }
    __syncthreads();
}

class SharedMemory : public StandIn, public ::testing::WithParamInterface<unsigned int> {};

TEST_P(SharedMemory, IsPoisonedAtTheStartOfEveryBlock) {
    stand_in::set_worker_count(GetParam());
    const unsigned int blocks = 64;
    unsigned int* seen = device_array<unsigned int>(2 * blocks);
    for (int launch = 0; launch < 2; ++launch) {
        cuda_cpu::launch(report_first_shared_word, dim3(blocks), dim3(32), seen);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        for (unsigned int i = 0; i < 2 * blocks; ++i)
            ASSERT_EQ(seen[i], poison_word) << "launch " << launch << " word " << i;
    }
    cudaFree(seen);
}

INSTANTIATE_TEST_SUITE_P(Counts, SharedMemory, ::testing::Values(1u, 4u),
                         [](const auto& info) { return std::to_string(info.param) + "_workers"; });

constexpr unsigned int bins = 16;

// Counts the values of its block's slice into shared bins and writes them out; `clear` says
// whether the kernel clears its bins first, as it must.
__global__ void count_into_bins(const unsigned int* values, unsigned int per_block, unsigned int* totals,
                                unsigned int clear) {
    CUDA_CPU_SHARED(unsigned int, counts, [bins]);
    if (clear) {
        for (unsigned int b = threadIdx.x; b < bins; b += blockDim.x) counts[b] = 0;
    }
    __syncthreads();
    for (unsigned int i = threadIdx.x; i < per_block; i += blockDim.x) {
        atomicAdd(&counts[values[blockIdx.x * per_block + i] % bins], 1u);
    }
    __syncthreads();
    for (unsigned int b = threadIdx.x; b < bins; b += blockDim.x) totals[blockIdx.x * bins + b] = counts[b];
}

TEST_F(StandIn, AKernelThatForgetsToClearSharedMemoryCountsWrong) {
    const unsigned int blocks = 8, per_block = 100;
    unsigned int* values = device_array<unsigned int>(blocks * per_block);
    for (unsigned int i = 0; i < blocks * per_block; ++i) values[i] = i * 7;
    unsigned int* totals = device_array<unsigned int>(blocks * bins);
    const auto expected = [&](unsigned int block, unsigned int bin) {
        unsigned int count = 0;
        for (unsigned int i = 0; i < per_block; ++i) count += (values[block * per_block + i] % bins) == bin;
        return count;
    };
    const auto mismatches = [&] {
        unsigned int wrong = 0;
        for (unsigned int b = 0; b < blocks * bins; ++b) wrong += totals[b] != expected(b / bins, b % bins);
        return wrong;
    };

    cuda_cpu::launch(count_into_bins, dim3(blocks), dim3(64), values, per_block, totals, 1u);
    EXPECT_EQ(mismatches(), 0u) << "the kernel that clears its bins counts right";
    cuda_cpu::launch(count_into_bins, dim3(blocks), dim3(64), values, per_block, totals, 0u);
    EXPECT_EQ(mismatches(), blocks * bins) << "every bin of the kernel that forgets the clear is wrong";
    cudaFree(values);
    cudaFree(totals);
}

}  // namespace

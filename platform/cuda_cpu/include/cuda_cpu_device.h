// Device-side language of the CPU stand-in: qualifiers, built-in indices, barriers, shared
// memory and atomics. Included through cuda_cpu_runtime.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#define __global__
#define __device__
#define __host__
#define __constant__
#define __forceinline__ inline

namespace cuda_cpu {

class block_runner;

// The built-in indices of the CUDA thread that runs on this worker, in one per-thread record so
// that a kernel finds all of them with one thread-local lookup. The block runner sets the
// block's fields when a block starts and `thread` whenever another CUDA thread runs.
struct kernel_indices {
    uint3 thread;
    uint3 block;
    dim3 block_dim;
    dim3 grid_dim;
    uint64_t block_serial;  // numbers the blocks this worker runs, from 1
    block_runner* runner;   // the runner of the block, while one runs
};
extern constinit thread_local kernel_indices indices;

// Suspends the calling CUDA thread until every thread of its block has arrived or ended.
void wait_at_barrier(block_runner& runner);

}  // namespace cuda_cpu

#define threadIdx (::cuda_cpu::indices.thread)
#define blockIdx (::cuda_cpu::indices.block)
#define blockDim (::cuda_cpu::indices.block_dim)
#define gridDim (::cuda_cpu::indices.grid_dim)

inline void __syncthreads() {
    if (::cuda_cpu::block_runner* runner = ::cuda_cpu::indices.runner) ::cuda_cpu::wait_at_barrier(*runner);
}

// ---- Shared memory ------------------------------------------------------------------------
// Each block runs on one worker thread from start to end, so per-thread storage is per-block
// storage. Declare it with CUDA_CPU_SHARED(type, name, extents) (QV_SHARED in VeltCUDA's
// sources): the first CUDA thread of a block to pass the declaration fills the variable with
// the poison byte, as a GPU's shared memory holds garbage, so a missing clear shows.
#define __shared__ \
    static_assert(false, "declare shared memory with CUDA_CPU_SHARED(type, name, extents) (QV_SHARED)");

namespace cuda_cpu {

constexpr unsigned char shared_poison_byte = 0xFF;  // NaN as float or half, 0xFFFFFFFF as a count

// A shared variable is poisoned once per block, when the first thread passes its declaration.
inline void poison_shared_once(void* storage, size_t size, uint64_t& poisoned_for) {
    if (poisoned_for == indices.block_serial) return;
    poisoned_for = indices.block_serial;
    std::memset(storage, shared_poison_byte, size);
}

// A word many threads may set to the same value with no order between them. Blocks run on
// parallel workers here, so the store is atomic (relaxed) to stay free of data races.
template <typename T>
inline void store_relaxed(T* word, T value) {
    __atomic_store_n(word, value, __ATOMIC_RELAXED);
}

}  // namespace cuda_cpu

#define CUDA_CPU_SHARED(type, name, ...)                    \
    static thread_local type name __VA_ARGS__;              \
    static thread_local uint64_t name##_poisoned_for_block; \
    ::cuda_cpu::poison_shared_once(&name, sizeof name, name##_poisoned_for_block)

// ---- Atomics (blocks run in parallel on several workers) ---------------------------
inline unsigned int atomicAdd(unsigned int* address, unsigned int value) {
    return __atomic_fetch_add(address, value, __ATOMIC_RELAXED);
}
inline int atomicAdd(int* address, int value) {
    return __atomic_fetch_add(address, value, __ATOMIC_RELAXED);
}
inline unsigned int atomicOr(unsigned int* address, unsigned int value) {
    return __atomic_fetch_or(address, value, __ATOMIC_RELAXED);
}
inline float atomicAdd(float* address, float value) {
    float expected;
    __atomic_load(address, &expected, __ATOMIC_RELAXED);
    float desired;
    do {
        desired = expected + value;
    } while (
        !__atomic_compare_exchange(address, &expected, &desired, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    return expected;
}

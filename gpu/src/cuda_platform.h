// One source for both builds: nvcc with the CUDA runtime, or g++ with the CPU stand-in.
//
// Kernels take everything device-side from here: the CUDA language, intrinsics, vector types and
// math come from the CUDA headers under nvcc and from the stand-in's headers under g++, and the
// three forms below differ between the builds.
#pragma once

#if defined(QV_CUDA_CPU)
#include "cuda_cpu_runtime.h"
#define QV_LAUNCH(kernel, grid, block, ...) ::cuda_cpu::launch(kernel, grid, block, __VA_ARGS__)
#define QV_SHARED(type, name, ...) CUDA_CPU_SHARED(type, name, __VA_ARGS__)
#else
#include <cuda_runtime.h>
#if defined(__CUDACC__)
#include <cuda_fp16.h>
#endif
#define QV_LAUNCH(kernel, grid, block, ...) kernel<<<grid, block>>>(__VA_ARGS__)
#define QV_SHARED(type, name, ...) __shared__ type name __VA_ARGS__
#endif

// Sets a flag word that any number of threads may set at once, always to 1, with nothing ordered
// by it: a plain store on the GPU (no global atomics); on the stand-in, whose blocks run on
// parallel workers, a relaxed atomic store, which is the same store without a data race.
__device__ __forceinline__ void qv_raise_flag(unsigned int* word) {
#if defined(QV_CUDA_CPU)
    ::cuda_cpu::store_relaxed(word, 1u);
#else
    *word = 1u;
#endif
}

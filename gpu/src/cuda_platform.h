// One source for both builds: nvcc with the CUDA runtime, or g++ with the CPU stand-in.
#pragma once

#if defined(QV_CUDA_CPU)
#include "cuda_cpu_runtime.h"
#define QV_LAUNCH(kernel, grid, block, ...) ::cuda_cpu::launch(kernel, grid, block, __VA_ARGS__)
#else
#include <cuda_runtime.h>
#if defined(__CUDACC__)
#include <cuda_fp16.h>
#endif
#define QV_LAUNCH(kernel, grid, block, ...) kernel<<<grid, block>>>(__VA_ARGS__)
#endif

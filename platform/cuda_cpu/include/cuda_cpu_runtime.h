// CPU stand-in for the part of the CUDA runtime that VeltCUDA uses.
//
// Kernel and host sources written for nvcc compile unchanged with g++ against this header:
// device memory is host memory, a launch runs the grid block by block on worker threads and
// each CUDA thread runs until it reaches a barrier, where it waits as a fiber, so __syncthreads
// and shared memory behave as on a GPU. Launch kernels through QV_LAUNCH and declare shared
// memory through QV_SHARED (see gpu/src/cuda_platform.h); both expand to CUDA's own forms under nvcc.
// Copies and fills check their ranges against the allocations, as the runtime does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "cuda_cpu_vector_types.h"

// ---- Errors -----------------------------------------------------------------------
enum cudaError_t {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidSymbol = 13,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInsufficientDriver = 35,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorLaunchFailure = 719,
};

// ---- Devices ----------------------------------------------------------------------
// The properties as CUDA 13 reports them: clock rate and overlap are attributes now.
struct cudaDeviceProp {
    char name[256];
    size_t totalGlobalMem;
    size_t sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    size_t memPitch;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    size_t totalConstMem;
    int major;
    int minor;
    size_t textureAlignment;
    int multiProcessorCount;
};
enum cudaDeviceAttr { cudaDevAttrClockRate = 13, cudaDevAttrGpuOverlap = 15 };
enum cudaLimit { cudaLimitStackSize = 0, cudaLimitPrintfFifoSize = 1, cudaLimitMallocHeapSize = 2 };
enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4
};
#define cudaHostAllocDefault 0x00
#define cudaDeviceLmemResizeToMax 0x10

extern "C" {
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attribute, int device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaDriverGetVersion(int* version);
cudaError_t cudaRuntimeGetVersion(int* version);
cudaError_t cudaDeviceSetLimit(cudaLimit limit, size_t value);
cudaError_t cudaSetDeviceFlags(unsigned int flags);
cudaError_t cudaDeviceSynchronize(void);

cudaError_t cudaGetLastError(void);
cudaError_t cudaPeekAtLastError(void);
const char* cudaGetErrorString(cudaError_t error);

cudaError_t cudaMalloc(void** pointer, size_t size);
cudaError_t cudaFree(void* pointer);
cudaError_t cudaHostAlloc(void** pointer, size_t size, unsigned int flags);
cudaError_t cudaFreeHost(void* pointer);
cudaError_t cudaMemcpy(void* destination, const void* source, size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemset(void* destination, int value, size_t count);
}

// A device variable is an ordinary global here, so a symbol copy is a range-checked memcpy.
namespace cuda_cpu {
cudaError_t copy_to_symbol(void* symbol, size_t symbol_size, const void* source, size_t count, size_t offset,
                           cudaMemcpyKind kind);
cudaError_t copy_from_symbol(void* destination, const void* symbol, size_t symbol_size, size_t count,
                             size_t offset, cudaMemcpyKind kind);
}  // namespace cuda_cpu
template <typename T>
cudaError_t cudaMemcpyToSymbol(T& symbol, const void* source, size_t count, size_t offset = 0,
                               cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
    return cuda_cpu::copy_to_symbol(&symbol, sizeof(T), source, count, offset, kind);
}
template <typename T>
cudaError_t cudaMemcpyFromSymbol(void* destination, const T& symbol, size_t count, size_t offset = 0,
                                 cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
    return cuda_cpu::copy_from_symbol(destination, &symbol, sizeof(T), count, offset, kind);
}

#include "cuda_cpu_device.h"
#include "cuda_cpu_launch.h"
#include "cuda_cpu_math.h"

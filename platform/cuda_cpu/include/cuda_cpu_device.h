// Device-side language of the CPU stand-in: qualifiers, built-in indices, barriers, atomics,
// the GPU's float conversions and half floats. Included through cuda_cpu_runtime.h.
#pragma once

#include <cstdint>
#include <cstring>

#define __global__
#define __device__
#define __host__
#define __constant__
#define __forceinline__ inline
// Each block runs on one worker thread from start to end, so per-thread storage is per-block
// storage; it keeps what the worker's previous block left there, as shared memory does.
#define __shared__ static thread_local

// Set by the launcher each time it switches to another CUDA thread.
extern thread_local uint3 threadIdx;
extern thread_local uint3 blockIdx;
extern thread_local dim3 blockDim;
extern thread_local dim3 gridDim;

// Suspends the calling CUDA thread until every thread of its block has arrived.
void __syncthreads();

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

// ---- Minimum and maximum as the device overloads give them --------------------------
inline int min(int a, int b) {
    return a < b ? a : b;
}
inline int max(int a, int b) {
    return a > b ? a : b;
}
inline unsigned int min(unsigned int a, unsigned int b) {
    return a < b ? a : b;
}
inline unsigned int max(unsigned int a, unsigned int b) {
    return a > b ? a : b;
}
inline float min(float a, float b) {
    return a < b ? a : b;
}
inline float max(float a, float b) {
    return a > b ? a : b;
}

// ---- Float to integer as the GPU converts: NaN gives 0, out-of-range values saturate ---
inline int __float2int_rz(float value) {
    if (value != value) return 0;
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int>(value);
}
inline unsigned int __float2uint_rz(float value) {
    if (value != value || value <= 0.0f) return 0;
    if (value >= 4294967296.0f) return UINT32_MAX;
    return static_cast<unsigned int>(value);
}
inline int __float2int_rn(float value) {
    if (value != value) return 0;
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int>(__builtin_nearbyintf(value));
}

// ---- Half floats (IEEE 754 binary16) ----------------------------------------------
struct __half {
    unsigned short bits;
};
inline __half __ushort_as_half(unsigned short bits) {
    return __half{bits};
}
inline unsigned short __half_as_ushort(__half value) {
    return value.bits;
}
float __half2float(__half value);
__half __float2half_rn(float value);  // rounds to the nearest value, ties to even

// ---- Float arithmetic that is never fused into a multiply-add -------------------------
inline float __fmul_rn(float a, float b) {
    volatile float product = a * b;
    return product;
}
inline float __fadd_rn(float a, float b) {
    volatile float sum = a + b;
    return sum;
}

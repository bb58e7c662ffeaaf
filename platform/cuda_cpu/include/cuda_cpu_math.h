// Device arithmetic of the CPU stand-in, with the GPU's results: conversions (NaN gives 0,
// out-of-range values saturate), arithmetic rounded once and never fused, min/max with the
// overload set the CUDA headers declare, half floats, and the C math functions (floorf, truncf,
// expf, sqrtf, isnan, ...) from <math.h>. Included through cuda_cpu_runtime.h.
//
// Contraction: the stand-in and everything built against it are compiled with -ffp-contract=off
// (an interface option of the cuda_cpu target), so plain float expressions are never fused here,
// whereas nvcc fuses a * b + c by default. Results that decide a bin, level, band or flag must
// therefore use the _rn functions below, which neither compiler fuses.
#pragma once

#include <math.h>

#include <cstdint>
#include <cstring>

// ---- Float arithmetic rounded once to nearest (ties to even) ---------------------------
inline float __fadd_rn(float a, float b) {
    return a + b;
}
inline float __fsub_rn(float a, float b) {
    return a - b;
}
inline float __fmul_rn(float a, float b) {
    return a * b;
}
inline float __fdiv_rn(float a, float b) {
    return a / b;
}
inline float __frcp_rn(float a) {
    return 1.0f / a;
}
// a x b + c with one rounding, as the GPU's fused multiply-add.
inline float __fmaf_rn(float a, float b, float c) {
    return __builtin_fmaf(a, b, c);
}
// Clamped to [0, 1]; NaN gives 0.
inline float __saturatef(float value) {
    if (value >= 1.0f) return 1.0f;
    return value > 0.0f ? value : 0.0f;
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
    return __float2int_rz(__builtin_nearbyintf(value));
}
inline unsigned int __float2uint_rn(float value) {
    return __float2uint_rz(__builtin_nearbyintf(value));
}

// ---- Integer to float, rounded to nearest ------------------------------------------------
inline float __int2float_rn(int value) {
    return static_cast<float>(value);
}
inline float __uint2float_rn(unsigned int value) {
    return static_cast<float>(value);
}

// ---- Bit patterns ------------------------------------------------------------------------
inline unsigned int __float_as_uint(float value) {
    unsigned int bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
inline float __uint_as_float(unsigned int bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
inline int __float_as_int(float value) {
    return static_cast<int>(__float_as_uint(value));
}
inline float __int_as_float(int bits) {
    return __uint_as_float(static_cast<unsigned int>(bits));
}

// ---- Minimum and maximum: the CUDA overloads, so that mixed calls resolve alike ------------
// Mixed signed and unsigned compare as unsigned; float against double is double; the float
// forms are fminf/fmaxf (a NaN operand gives the other one).
#define CUDA_CPU_MIN_MAX(result, first, second)                                          \
    inline result min(first a, second b) {                                               \
        return static_cast<result>(a) < static_cast<result>(b) ? static_cast<result>(a)  \
                                                               : static_cast<result>(b); \
    }                                                                                    \
    inline result max(first a, second b) {                                               \
        return static_cast<result>(a) > static_cast<result>(b) ? static_cast<result>(a)  \
                                                               : static_cast<result>(b); \
    }
CUDA_CPU_MIN_MAX(int, int, int)
CUDA_CPU_MIN_MAX(unsigned int, unsigned int, unsigned int)
CUDA_CPU_MIN_MAX(unsigned int, int, unsigned int)
CUDA_CPU_MIN_MAX(unsigned int, unsigned int, int)
CUDA_CPU_MIN_MAX(long, long, long)
CUDA_CPU_MIN_MAX(unsigned long, unsigned long, unsigned long)
CUDA_CPU_MIN_MAX(unsigned long, long, unsigned long)
CUDA_CPU_MIN_MAX(unsigned long, unsigned long, long)
CUDA_CPU_MIN_MAX(long long, long long, long long)
CUDA_CPU_MIN_MAX(unsigned long long, unsigned long long, unsigned long long)
CUDA_CPU_MIN_MAX(unsigned long long, long long, unsigned long long)
CUDA_CPU_MIN_MAX(unsigned long long, unsigned long long, long long)
#undef CUDA_CPU_MIN_MAX
inline float min(float a, float b) {
    return fminf(a, b);
}
inline float max(float a, float b) {
    return fmaxf(a, b);
}
inline double min(double a, double b) {
    return fmin(a, b);
}
inline double max(double a, double b) {
    return fmax(a, b);
}
inline double min(float a, double b) {
    return fmin(a, b);
}
inline double max(float a, double b) {
    return fmax(a, b);
}
inline double min(double a, float b) {
    return fmin(a, b);
}
inline double max(double a, float b) {
    return fmax(a, b);
}

// ---- Half floats (IEEE 754 binary16), converted bit by bit as the GPU rounds ----------------
struct __half {
    unsigned short bits;
};
inline __half __ushort_as_half(unsigned short bits) {
    return __half{bits};
}
inline unsigned short __half_as_ushort(__half value) {
    return value.bits;
}

inline float __half2float(__half value) {
    const uint32_t sign = uint32_t{value.bits & 0x8000u} << 16;
    const uint32_t exponent = (value.bits >> 10) & 0x1f;
    const uint32_t mantissa = value.bits & 0x3ff;
    if (exponent == 0) {
        // Zero or subnormal: mantissa units of 2^-24.
        const float magnitude = static_cast<float>(mantissa) * 5.9604644775390625e-8f;
        return sign ? -magnitude : magnitude;
    }
    if (exponent == 31) return __uint_as_float(sign | 0x7f800000u | (mantissa << 13));
    return __uint_as_float(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

// Rounds to the nearest half, ties to even; 65520 and up become infinity, NaN stays NaN.
inline __half __float2half_rn(float value) {
    const uint32_t bits = __float_as_uint(value);
    const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude > 0x7f800000u) return __half{static_cast<unsigned short>(0x7fff)};
    if (magnitude >= 0x477ff000u) return __half{static_cast<unsigned short>(sign | 0x7c00u)};
    if (magnitude < 0x38800000u) {
        // Below the smallest normal half: round to a multiple of 2^-24.
        const uint32_t exponent = magnitude >> 23;
        if (exponent < 102) return __half{sign};
        const uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
        const uint32_t shift = 126 - exponent;
        uint32_t result = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (result & 1))) ++result;
        return __half{static_cast<unsigned short>(sign | result)};
    }
    uint32_t result = (magnitude - 0x38000000u) >> 13;
    const uint32_t rest = magnitude & 0x1fffu;
    if (rest > 0x1000u || (rest == 0x1000u && (result & 1))) ++result;
    return __half{static_cast<unsigned short>(sign | result)};
}

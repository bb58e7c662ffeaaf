// IEEE 754 binary16 conversions, bit by bit, as the GPU's conversion instructions round.
#include <cstring>

#include "cuda_cpu_runtime.h"

namespace {

float float_from_bits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint32_t bits_from_float(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

float __half2float(__half value) {
    const uint32_t sign = uint32_t{value.bits & 0x8000u} << 16;
    const uint32_t exponent = (value.bits >> 10) & 0x1f;
    const uint32_t mantissa = value.bits & 0x3ff;
    if (exponent == 0) {
        // Zero or subnormal: mantissa units of 2^-24.
        const float magnitude = static_cast<float>(mantissa) * 5.9604644775390625e-8f;
        return sign ? -magnitude : magnitude;
    }
    // Exponent 31 is infinity or NaN; the mantissa is moved to the top of the float mantissa, so
    // NaN payload bits are kept.
    if (exponent == 31) return float_from_bits(sign | 0x7f800000u | (mantissa << 13));
    // Adding 112 rebiases the exponent from 15 to 127, and shifting by 13 puts the 10 mantissa
    // bits at the top of the float's 23.
    return float_from_bits(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

__half __float2half_rn(float value) {
    const uint32_t bits = bits_from_float(value);
    const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude > 0x7f800000u)
        return __half{static_cast<unsigned short>(0x7fff)};  // NaN, as the GPU gives it
    if (magnitude >= 0x477ff000u)
        return __half{static_cast<unsigned short>(sign | 0x7c00u)};  // 65520 and up: inf
    if (magnitude < 0x38800000u) {
        // Below the smallest normal half: round to a multiple of 2^-24.
        const uint32_t exponent = magnitude >> 23;
        // A float exponent under 102 is below 2^-25, half the smallest subnormal, so the value
        // rounds to a signed zero; exactly 2^-25 goes on and ties to even 0.
        if (exponent < 102) return __half{sign};
        const uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
        const uint32_t shift = 126 - exponent;
        // Shifting by 126 - exponent gives units of 2^-24; at exponent 112 the shift is 14, and
        // rounding up from 0x3ff carries into 0x400, the smallest normal half.
        uint32_t result = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (result & 1))) ++result;
        return __half{static_cast<unsigned short>(sign | result)};
    }
    // Subtracting 112 << 23 rebiases, and exponent and mantissa stay in one field, so a rounding
    // carry out of the mantissa steps the exponent up.
    uint32_t result = (magnitude - 0x38000000u) >> 13;
    const uint32_t rest = magnitude & 0x1fffu;
    // Round to nearest, ties to even: 0x1000 is exactly half of the 13 dropped bits.
    if (rest > 0x1000u || (rest == 0x1000u && (result & 1))) ++result;
    return __half{static_cast<unsigned short>(sign | result)};
}

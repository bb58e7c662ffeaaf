// IEEE 754 half floats on the host (the compiler's _Float16), for building and checking images.
#pragma once

#include <cstdint>
#include <cstring>

// The nearest half (ties to even); from double directly, without rounding to float first.
inline uint16_t to_half(double value) {
    const _Float16 half = static_cast<_Float16>(value);
    uint16_t bits;
    std::memcpy(&bits, &half, sizeof bits);
    return bits;
}

inline float from_half(uint16_t bits) {
    _Float16 half;
    std::memcpy(&half, &bits, sizeof half);
    return static_cast<float>(half);
}

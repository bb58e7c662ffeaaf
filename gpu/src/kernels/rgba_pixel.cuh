// Pixels of the Gaussian filters, transposes and luminance copies: four components R, G, B, A,
// either a float4 or four IEEE 754 halves read and written as 16-bit words.
#pragma once

__device__ __forceinline__ float half_word_to_float(unsigned short word) {
    return __half2float(__ushort_as_half(word));
}

// The nearest half (ties to even).
__device__ __forceinline__ unsigned short float_to_half_word(float value) {
    return __half_as_ushort(__float2half_rn(value));
}

__device__ __forceinline__ float4 load_half_pixel(const unsigned short* pixel) {
    return make_float4(half_word_to_float(pixel[0]), half_word_to_float(pixel[1]),
                       half_word_to_float(pixel[2]), half_word_to_float(pixel[3]));
}

__device__ __forceinline__ void store_half_pixel(unsigned short* pixel, float4 value) {
    pixel[0] = float_to_half_word(value.x);
    pixel[1] = float_to_half_word(value.y);
    pixel[2] = float_to_half_word(value.z);
    pixel[3] = float_to_half_word(value.w);
}

// A kernel that uses every intrinsic, constructor and math function the stand-in offers for
// VeltCUDA's kernels. The CPU test runs it and checks the results; the nvcc build compiles the
// same source, so a name or overload the CUDA headers lack (or resolve differently) fails there.
#pragma once

#include <type_traits>

// Mixed calls resolve to the CUDA overloads: signed with unsigned compares as unsigned, float
// with double is double.
static_assert(std::is_same_v<decltype(min(1, 2)), int>);
static_assert(std::is_same_v<decltype(min(1, 2u)), unsigned int>);
static_assert(std::is_same_v<decltype(max(2u, 1)), unsigned int>);
static_assert(std::is_same_v<decltype(min(1.0f, 2.0f)), float>);
static_assert(std::is_same_v<decltype(max(1.0f, 2.0)), double>);
static_assert(std::is_same_v<decltype(min(size_t{1}, size_t{2})), unsigned long>);
static_assert(std::is_same_v<decltype(max(1ll, 2ull)), unsigned long long>);

// Sizes and alignments the kernels' memory layouts rely on.
static_assert(sizeof(int2) == 8 && alignof(int2) == 8);
static_assert(sizeof(uint2) == 8 && alignof(uint2) == 8);
static_assert(sizeof(float2) == 8 && alignof(float2) == 8);
static_assert(sizeof(ushort2) == 4 && alignof(ushort2) == 4);
static_assert(sizeof(float4) == 16 && alignof(float4) == 16);
static_assert(sizeof(uint4) == 16 && alignof(uint4) == 16);
static_assert(sizeof(uchar4) == 4 && alignof(uchar4) == 4);
static_assert(sizeof(ushort4) == 8 && alignof(ushort4) == 8);

struct vocabulary_results {
    float f[16];
    unsigned int u[6];
    int i[4];
    int2 i2;
    uint2 u2;
    float2 f2;
    float4 f4;
    uchar4 c4;
    ushort2 s2;
};

// in = {a, b, c, not a number}
__global__ void exercise_vocabulary(const float* in, vocabulary_results* out) {
    const float a = in[0], b = in[1], c = in[2], nan = in[3];
    out->f[0] = __fadd_rn(a, b);
    out->f[1] = __fsub_rn(a, b);
    out->f[2] = __fmul_rn(a, b);
    out->f[3] = __fdiv_rn(a, b);
    out->f[4] = __frcp_rn(a);
    out->f[5] = __fmaf_rn(a, b, c);
    out->f[6] = __saturatef(a);
    out->f[7] = __int2float_rn(-7);
    out->f[8] = __uint2float_rn(16777217u);
    out->f[9] = __uint_as_float(0x3f800000u);
    out->f[10] = floorf(-a);
    out->f[11] = truncf(-a);
    out->f[12] = expf(b);
    out->f[13] = sqrtf(c);
    out->f[14] = min(nan, b);
    out->f[15] = static_cast<float>(max(a, 2.0));
    out->u[0] = __float2uint_rn(2.5f);
    out->u[1] = __float_as_uint(a);
    out->u[2] = min(3, 5u);
    out->u[3] = max(-1, 1u);
    out->u[4] = __float2uint_rz(nan);
    out->u[5] = __float2uint_rn(-a);
    out->i[0] = __float2int_rn(-2.5f);
    out->i[1] = isnan(nan) ? 1 : 0;
    out->i[2] = min(-3, 2);
    out->i[3] = __float2int_rz(-2.9f);
    out->i2 = make_int2(-1, 2);
    out->u2 = make_uint2(3u, 4u);
    out->f2 = make_float2(a, b);
    out->f4 = make_float4(a, b, c, 4.0f);
    out->c4 = make_uchar4(1, 2, 3, 255);
    out->s2 = make_ushort2(7, 65535);
}

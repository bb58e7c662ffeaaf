// Vector types of the CUDA language with the sizes and alignments the GPU gives them, and their
// make_ functions. Included through cuda_cpu_runtime.h.
#pragma once

// Plain aggregates for CUDA's vector and index types; each make_ function builds one by brace
// initialization in member order. Each alignas equals the type's full size, so a float4 lies on a
// 16-byte boundary and a uchar4 on a 4-byte one, and arrays of them hold no padding between
// elements. Only dim3 has a constructor; uint3 stays an aggregate without defaults, so its members
// must be given.
struct uint3 {
    unsigned int x, y, z;
};
struct dim3 {
    unsigned int x, y, z;
    // Omitted extents default to 1, so dim3(256) is 256 x 1 x 1, and a block's thread count is the
    // product of the three extents.
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
};
struct alignas(8) int2 {
    int x, y;
};
struct alignas(8) uint2 {
    unsigned int x, y;
};
struct alignas(8) float2 {
    float x, y;
};
struct alignas(4) ushort2 {
    unsigned short x, y;
};
struct alignas(16) int4 {
    int x, y, z, w;
};
struct alignas(16) uint4 {
    unsigned int x, y, z, w;
};
struct alignas(16) float4 {
    float x, y, z, w;
};
struct alignas(4) uchar4 {
    unsigned char x, y, z, w;
};
struct alignas(8) ushort4 {
    unsigned short x, y, z, w;
};

inline constexpr int2 make_int2(int x, int y) {
    return {x, y};
}
inline constexpr uint2 make_uint2(unsigned int x, unsigned int y) {
    return {x, y};
}
inline constexpr float2 make_float2(float x, float y) {
    return {x, y};
}
inline constexpr ushort2 make_ushort2(unsigned short x, unsigned short y) {
    return {x, y};
}
inline constexpr uint3 make_uint3(unsigned int x, unsigned int y, unsigned int z) {
    return {x, y, z};
}
inline constexpr int4 make_int4(int x, int y, int z, int w) {
    return {x, y, z, w};
}
inline constexpr uint4 make_uint4(unsigned int x, unsigned int y, unsigned int z, unsigned int w) {
    return {x, y, z, w};
}
inline constexpr float4 make_float4(float x, float y, float z, float w) {
    return {x, y, z, w};
}
inline constexpr uchar4 make_uchar4(unsigned char x, unsigned char y, unsigned char z, unsigned char w) {
    return {x, y, z, w};
}
inline constexpr ushort4 make_ushort4(unsigned short x, unsigned short y, unsigned short z,
                                      unsigned short w) {
    return {x, y, z, w};
}

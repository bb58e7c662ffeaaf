// Recursive Gaussian filter kernels: one thread filters one column of the image with a causal and
// an anticausal second-order recursion and adds the two. Pass 1 kernels read the caller's input
// format; pass 2 kernels (the S variants) read and write the output format and apply the gain.
// The rgba kernels use one coefficient set for all four components; the ca kernels take each
// coefficient as a float2, x for R, G, B and y for alpha.
#pragma once

#include "rgba_pixel.cuh"

namespace recursive_gaussian {

// One coefficient per component (R, G, B, A).
struct coefficients {
    float4 a0, a1, a2, a3, b1, b2, coefp, coefn;
};

__device__ __forceinline__ float4 per_component(float value) {
    return make_float4(value, value, value, value);
}
__device__ __forceinline__ float4 per_component(float2 colour_alpha) {
    return make_float4(colour_alpha.x, colour_alpha.x, colour_alpha.x, colour_alpha.y);
}

template <typename Coefficient>
__device__ __forceinline__ coefficients per_component(Coefficient a0, Coefficient a1, Coefficient a2,
                                                      Coefficient a3, Coefficient b1, Coefficient b2,
                                                      Coefficient coefp, Coefficient coefn) {
    return {per_component(a0), per_component(a1), per_component(a2),    per_component(a3),
            per_component(b1), per_component(b2), per_component(coefp), per_component(coefn)};
}

__device__ __forceinline__ float4 operator+(float4 a, float4 b) {
    return make_float4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w);
}
__device__ __forceinline__ float4 operator-(float4 a, float4 b) {
    return make_float4(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w);
}
__device__ __forceinline__ float4 operator*(float4 a, float4 b) {
    return make_float4(a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w);
}

// Column of float4 pixels; positions are pixel offsets from the column's first pixel.
struct float4_column {
    float4* first;
    __device__ float4 load(size_t offset) const { return first[offset]; }
    __device__ void store(size_t offset, float4 value) const { first[offset] = value; }
};

// Column of half pixels; positions are pixel offsets from the column's first pixel. A stored
// value is rounded to the nearest half, and a load reads back what was stored.
struct half_column {
    unsigned short* first;
    __device__ float4 load(size_t offset) const { return load_half_pixel(first + 4 * offset); }
    __device__ void store(size_t offset, float4 value) const { store_half_pixel(first + 4 * offset, value); }
};

// Filters one column of h pixels, `stride` pixels apart. The causal pass starts as if the first
// pixel were repeated above the column, the anticausal one as if the last were repeated below;
// with coefp + coefn = 1 a constant column stays constant.
template <bool Scaled, typename Source, typename Target>
__device__ __forceinline__ void filter_column(Source in, Target out, unsigned int h, size_t stride,
                                              const coefficients& k, float filter_gain) {
    float4 xp = in.load(0);
    float4 yp = k.coefp * xp;
    float4 yb = yp;
    size_t offset = 0;
    for (unsigned int y = 0; y < h; ++y, offset += stride) {
        const float4 xc = in.load(offset);
        const float4 yc = k.a0 * xc + k.a1 * xp - k.b1 * yp - k.b2 * yb;
        out.store(offset, yc);
        xp = xc;
        yb = yp;
        yp = yc;
    }

    offset = size_t{h - 1} * stride;
    float4 xn = in.load(offset);
    float4 xa = xn;
    float4 yn = k.coefn * xn;
    float4 ya = yn;
    for (unsigned int y = h; y-- > 0; offset -= stride) {
        const float4 xc = in.load(offset);
        const float4 yc = k.a2 * xn + k.a3 * xa - k.b1 * yn - k.b2 * ya;
        xa = xn;
        xn = xc;
        ya = yn;
        yn = yc;
        float4 sum = out.load(offset) + yc;
        if (Scaled) sum = sum * per_component(filter_gain);
        out.store(offset, sum);
    }
}

__device__ __forceinline__ unsigned int column_index() {
    return blockIdx.x * blockDim.x + threadIdx.x;
}

__device__ __forceinline__ float4_column column_of(float4* image, unsigned int x) {
    return {image + x};
}
__device__ __forceinline__ half_column column_of(unsigned short* image, unsigned int x) {
    return {image + 4 * size_t{x}};
}

// Column x of a w x h image, filtered from `id` into `od`; threads past the last column, and all
// threads of an image without rows, do nothing.
template <bool Scaled, typename Source, typename Target, typename Coefficient>
__device__ __forceinline__ void filter_image_column(Source* id, Target* od, unsigned int w, unsigned int h,
                                                    Coefficient a0, Coefficient a1, Coefficient a2,
                                                    Coefficient a3, Coefficient b1, Coefficient b2,
                                                    Coefficient coefp, Coefficient coefn, float filter_gain) {
    const unsigned int x = column_index();
    if (x >= w || h == 0) return;
    filter_column<Scaled>(column_of(id, x), column_of(od, x), h, w,
                          per_component(a0, a1, a2, a3, b1, b2, coefp, coefn), filter_gain);
}

}  // namespace recursive_gaussian

// ---- One sigma for all four components ------------------------------------------------------

__global__ void recursiveGaussian_rgba_f2f(float4* id, float4* od, unsigned int w, unsigned int h, float a0,
                                           float a1, float a2, float a3, float b1, float b2, float coefp,
                                           float coefn) {
    recursive_gaussian::filter_image_column<false>(id, od, w, h, a0, a1, a2, a3, b1, b2, coefp, coefn, 1.0f);
}

__global__ void recursiveGaussian_rgba_h2f(unsigned short* id, float4* od, unsigned int w, unsigned int h,
                                           float a0, float a1, float a2, float a3, float b1, float b2,
                                           float coefp, float coefn) {
    recursive_gaussian::filter_image_column<false>(id, od, w, h, a0, a1, a2, a3, b1, b2, coefp, coefn, 1.0f);
}

__global__ void recursiveGaussian_rgba_h2h(unsigned short* id, unsigned short* od, unsigned int w,
                                           unsigned int h, float a0, float a1, float a2, float a3, float b1,
                                           float b2, float coefp, float coefn) {
    recursive_gaussian::filter_image_column<false>(id, od, w, h, a0, a1, a2, a3, b1, b2, coefp, coefn, 1.0f);
}

__global__ void recursiveGaussian_rgbaS_f2f(float4* id, float4* od, unsigned int w, unsigned int h, float a0,
                                            float a1, float a2, float a3, float b1, float b2, float coefp,
                                            float coefn, float filter_gain) {
    recursive_gaussian::filter_image_column<true>(id, od, w, h, a0, a1, a2, a3, b1, b2, coefp, coefn,
                                                  filter_gain);
}

__global__ void recursiveGaussian_rgbaS_h2h(unsigned short* id, unsigned short* od, unsigned int w,
                                            unsigned int h, float a0, float a1, float a2, float a3, float b1,
                                            float b2, float coefp, float coefn, float filter_gain) {
    recursive_gaussian::filter_image_column<true>(id, od, w, h, a0, a1, a2, a3, b1, b2, coefp, coefn,
                                                  filter_gain);
}

// ---- Colour sigma (x) and alpha sigma (y) ------------------------------------------------

__global__ void recursiveGaussian_ca_f2f(float4* id, float4* od, unsigned int w, unsigned int h, float2 a0,
                                         float2 a1, float2 a2, float2 a3, float2 b1, float2 b2, float2 coefp,
                                         float2 coefn) {
    recursive_gaussian::filter_image_column<false>(id, od, w, h, a0, a1, a2, a3, b1, b2, coefp, coefn, 1.0f);
}

__global__ void recursiveGaussian_ca_h2f(unsigned short* id, float4* od, unsigned int w, unsigned int h,
                                         float2 a0, float2 a1, float2 a2, float2 a3, float2 b1, float2 b2,
                                         float2 coefp, float2 coefn) {
    recursive_gaussian::filter_image_column<false>(id, od, w, h, a0, a1, a2, a3, b1, b2, coefp, coefn, 1.0f);
}

__global__ void recursiveGaussian_ca_h2h(unsigned short* id, unsigned short* od, unsigned int w,
                                         unsigned int h, float2 a0, float2 a1, float2 a2, float2 a3,
                                         float2 b1, float2 b2, float2 coefp, float2 coefn) {
    recursive_gaussian::filter_image_column<false>(id, od, w, h, a0, a1, a2, a3, b1, b2, coefp, coefn, 1.0f);
}

__global__ void recursiveGaussian_caS_f2f(float4* id, float4* od, unsigned int w, unsigned int h, float2 a0,
                                          float2 a1, float2 a2, float2 a3, float2 b1, float2 b2, float2 coefp,
                                          float2 coefn, float filter_gain) {
    recursive_gaussian::filter_image_column<true>(id, od, w, h, a0, a1, a2, a3, b1, b2, coefp, coefn,
                                                  filter_gain);
}

__global__ void recursiveGaussian_caS_h2h(unsigned short* id, unsigned short* od, unsigned int w,
                                          unsigned int h, float2 a0, float2 a1, float2 a2, float2 a3,
                                          float2 b1, float2 b2, float2 coefp, float2 coefn,
                                          float filter_gain) {
    recursive_gaussian::filter_image_column<true>(id, od, w, h, a0, a1, a2, a3, b1, b2, coefp, coefn,
                                                  filter_gain);
}

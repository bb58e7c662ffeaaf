// Luminance planes of half RGBA images: 0.3086 R + 0.6094 G + 0.082 B, alpha ignored.
#pragma once

#include "rgba_pixel.cuh"

__device__ __forceinline__ float pixel_luminance(const unsigned short* pixel) {
    return 0.3086f * half_word_to_float(pixel[0]) + 0.6094f * half_word_to_float(pixel[1]) +
           0.082f * half_word_to_float(pixel[2]);
}

// Thread i converts pixel i, for i < count.
__global__ void gpu_copy_rgba2f(float* odata, unsigned short* idata, int count) {
    const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (count <= 0 || i >= static_cast<unsigned int>(count)) return;
    odata[i] = pixel_luminance(idata + 4 * size_t{i});
}

// Thread (x, y) writes destination pixel (x, y) of a dwidth x dheight plane: the luminance of
// source pixel (x, y) where the iwidth x iheight source has one, else 0. Each image keeps its own
// pitch, so the source comes out cropped or padded with zeros.
__global__ void gpu_copyblock_rgba2f(float* odata, unsigned short* idata, unsigned int dwidth,
                                     unsigned int dheight, unsigned int iwidth, unsigned int iheight) {
    const unsigned int x = blockIdx.x * blockDim.x + threadIdx.x;
    const unsigned int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= dwidth || y >= dheight) return;
    const bool in_source = x < iwidth && y < iheight;
    odata[size_t{y} * dwidth + x] = in_source ? pixel_luminance(idata + 4 * (size_t{y} * iwidth + x)) : 0.0f;
}

// Host entry points of the kernel unit flowCUDA: each launches one optical-flow kernel with the
// given shape on the default stream. A refused launch shows only through cudaGetLastError.
#pragma once

#include "cuda_platform.h"

// CUDA_Flow_Add sizes the grid in 256-thread blocks over count, so 1000 elements take 4 blocks; a
// count of 0 or below gives an empty grid.
void launch_AddKernel(dim3 grid, dim3 block, float* sum, const float* op, int count);
// The grid covers width x height in 32 x 6 blocks: 1920 x 1080 takes 60 x 180 blocks.
void launch_ComputeDerivativesKernel(dim3 grid, dim3 block, const float* imgSource, const float* imgTarget,
                                     int width, int height, int stride, float* Ix, float* Iy, float* Iz);
// Both scaling launches size their grid from the destination width and height in 32 x 8 blocks
// (1920 x 1080 takes 60 x 135), not from the source size.
void launch_DownscaleKernel(dim3 grid, dim3 block, const float* imgFine, int src_width, int src_height,
                            int src_stride, int width, int height, int stride, float* out);
void launch_UpscaleKernel(dim3 grid, dim3 block, const float* imgCoarse, int src_width, int src_height,
                          int src_stride, int width, int height, int stride, float scale, float* out);
void launch_WarpingKernel(dim3 grid, dim3 block, const float* imgToWarp, int width, int height, int stride,
                          const float* u, const float* v, float* out);
// Sized like the derivatives, over w x h in 32 x 6 blocks.
void launch_JacobiIteration(dim3 grid, dim3 block, const float* du0, const float* dv0, const float* Ix,
                            const float* Iy, const float* Iz, int w, int h, int s, float alpha, float* du1,
                            float* dv1);
// Both merge launches use the same 256-thread line grid over count as the add.
void launch_Merge_UV_FWD_Kernel(dim3 grid, dim3 block, const float* op1, const float* op2, int count,
                                float* dest);
void launch_Merge_UV_REV_Kernel(dim3 grid, dim3 block, const float* op1, const float* op2, int count,
                                float* dest);

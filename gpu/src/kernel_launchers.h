// Host entry points of the kernel unit qv_cuda_kernels: each launches one kernel with the given
// shape on the default stream. A refused launch shows only through cudaGetLastError.
#pragma once

#include "cuda_platform.h"

void launch_LUK_Test(dim3 grid, dim3 block, int* iarray, unsigned int arraySize);

void launch_GPU_Histogram(dim3 grid, dim3 block, unsigned short* pImage, unsigned int imgW, unsigned int imgH,
                          unsigned int tileW, unsigned int tileH, unsigned int* pDevHistInt,
                          unsigned int numSubHist);
void launch_GPU_HistMerge(dim3 grid, dim3 block, unsigned int* pDevHistInt, unsigned int rgbChannelIgnoreMask,
                          unsigned int numSubHist);
void launch_GPU_HistStats(dim3 grid, dim3 block, unsigned int* pDevHistInt, unsigned int rgbChannelIgnoreMask,
                          unsigned int numSubHist);
void launch_GPU_HistVBOIBOs(dim3 grid, dim3 block, unsigned int* pDevHistInt, float2* pDevHistVBO,
                            unsigned short* pDevHistRedIBO, unsigned short* pDevHistGreenIBO,
                            unsigned short* pDevHistBlueIBO, ushort2* pDevHistLevelsIBO,
                            unsigned int rgbChannelIgnoreMask);

// Kernel unit qv_cuda_kernels: the device code of the self test and the scopes, and the host
// entry points that launch it (so the launches stay in the unit that holds the kernels).
#include "cuda_platform.h"
#include "kernel_launchers.h"
#include "kernels/histogram_kernels.cuh"
#include "kernels/self_test_kernel.cuh"

void launch_LUK_Test(dim3 grid, dim3 block, int* iarray, unsigned int arraySize) {
    QV_LAUNCH(_LUK_Test, grid, block, iarray, arraySize);
}

void launch_GPU_Histogram(dim3 grid, dim3 block, unsigned short* pImage, unsigned int imgW, unsigned int imgH,
                          unsigned int tileW, unsigned int tileH, unsigned int* pDevHistInt,
                          unsigned int numSubHist) {
    QV_LAUNCH(_GPU_Histogram, grid, block, pImage, imgW, imgH, tileW, tileH, pDevHistInt, numSubHist);
}

void launch_GPU_HistMerge(dim3 grid, dim3 block, unsigned int* pDevHistInt, unsigned int rgbChannelIgnoreMask,
                          unsigned int numSubHist) {
    QV_LAUNCH(_GPU_HistMerge, grid, block, pDevHistInt, rgbChannelIgnoreMask, numSubHist);
}

void launch_GPU_HistStats(dim3 grid, dim3 block, unsigned int* pDevHistInt, unsigned int rgbChannelIgnoreMask,
                          unsigned int numSubHist) {
    QV_LAUNCH(_GPU_HistStats, grid, block, pDevHistInt, rgbChannelIgnoreMask, numSubHist);
}

void launch_GPU_HistVBOIBOs(dim3 grid, dim3 block, unsigned int* pDevHistInt, float2* pDevHistVBO,
                            unsigned short* pDevHistRedIBO, unsigned short* pDevHistGreenIBO,
                            unsigned short* pDevHistBlueIBO, ushort2* pDevHistLevelsIBO,
                            unsigned int rgbChannelIgnoreMask) {
    QV_LAUNCH(_GPU_HistVBOIBOs, grid, block, pDevHistInt, pDevHistVBO, pDevHistRedIBO, pDevHistGreenIBO,
              pDevHistBlueIBO, pDevHistLevelsIBO, rgbChannelIgnoreMask);
}

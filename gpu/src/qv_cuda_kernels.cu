// Kernel unit qv_cuda_kernels: the device code of the self test and the scopes, and the host
// entry points that launch it (so the launches stay in the unit that holds the kernels).
#include "cuda_platform.h"
#include "kernel_launchers.h"
#include "kernels/histogram_kernels.cuh"
#include "kernels/self_test_kernel.cuh"
#include "kernels/vectorscope_kernels.cuh"
#include "kernels/waveform_kernels.cuh"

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

// ---- Waveforms, vectorscope and colour matrix ------------------------------------------

void launch_LUK_WaveformLuma(dim3 grid, dim3 block, unsigned short* pImage, unsigned int imgW,
                             unsigned int imgH, unsigned int tileW, unsigned int tileH,
                             unsigned int* pDevWaveLumaInt, unsigned int subWaveCount) {
    QV_LAUNCH(_LUK_WaveformLuma, grid, block, pImage, imgW, imgH, tileW, tileH, pDevWaveLumaInt,
              subWaveCount);
}

void launch_GPU_WaveLumaMerge(dim3 grid, dim3 block, unsigned int* pDevWaveLumaInt,
                              unsigned int subWaveCount) {
    QV_LAUNCH(_GPU_WaveLumaMerge, grid, block, pDevWaveLumaInt, subWaveCount);
}

void launch_GPU_WaveLumaIntToByte(dim3 grid, dim3 block, unsigned char* pDevWave,
                                  unsigned int* pDevWaveLumaInt, float statsIntensity) {
    QV_LAUNCH(_GPU_WaveLumaIntToByte, grid, block, pDevWave, pDevWaveLumaInt, statsIntensity);
}

void launch_GPU_WaveformRgb(dim3 grid, dim3 block, unsigned short* pImage, unsigned int imgW,
                            unsigned int imgH, unsigned int tileW, unsigned int tileH,
                            unsigned int* pDevWaveRgbInt, unsigned int subWaveCount) {
    QV_LAUNCH(_GPU_WaveformRgb, grid, block, pImage, imgW, imgH, tileW, tileH, pDevWaveRgbInt, subWaveCount);
}

void launch_GPU_WaveRgbMerge(dim3 grid, dim3 block, unsigned int* pDevWaveRgbInt, unsigned int subWaveCount) {
    QV_LAUNCH(_GPU_WaveRgbMerge, grid, block, pDevWaveRgbInt, subWaveCount);
}

void launch_GPU_WaveRgbIntToByte(dim3 grid, dim3 block, unsigned char* pDevWave, unsigned int* pDevWaveRgbInt,
                                 float statsIntensity) {
    QV_LAUNCH(_GPU_WaveRgbIntToByte, grid, block, pDevWave, pDevWaveRgbInt, statsIntensity);
}

void launch_GPU_VectorScope(dim3 grid, dim3 block, unsigned short* pImage, unsigned int imgW,
                            unsigned int imgH, unsigned int tileW, unsigned int tileH,
                            unsigned int* pDevScopeInt, unsigned int subScopeCount) {
    QV_LAUNCH(_GPU_VectorScope, grid, block, pImage, imgW, imgH, tileW, tileH, pDevScopeInt, subScopeCount);
}

void launch_GPU_ScopeMerge(dim3 grid, dim3 block, unsigned int* pDevScopeInt, unsigned int subScopeCount) {
    QV_LAUNCH(_GPU_ScopeMerge, grid, block, pDevScopeInt, subScopeCount);
}

void launch_GPU_ScopeIntToByte(dim3 grid, dim3 block, uchar4* pDevScope, unsigned int* pDevScopeInt,
                               float statsIntensity) {
    QV_LAUNCH(_GPU_ScopeIntToByte, grid, block, pDevScope, pDevScopeInt, statsIntensity);
}

cudaError_t copy_stats_matrix_to_device(const float* matrix) {
    return cudaMemcpyToSymbol(statsMatrix16, matrix, sizeof statsMatrix16, 0, cudaMemcpyHostToDevice);
}

cudaError_t copy_stats_matrix_from_device(float* matrix) {
    return cudaMemcpyFromSymbol(matrix, statsMatrix16, sizeof statsMatrix16, 0, cudaMemcpyDeviceToHost);
}

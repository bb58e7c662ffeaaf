// Kernel unit qv_cuda_kernels: the device code of the self test, the scopes, the Gaussian filters,
// the transposes and the luminance copies, and the host entry points that launch it (so the
// launches stay in the unit that holds the kernels).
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

// ---- Gaussian filters, transposes and luminance copies --------------------------------------
#include "kernels/luminance_copy_kernels.cuh"
#include "kernels/recursive_gaussian_kernels.cuh"
#include "kernels/transpose_kernels.cuh"

#define QV_GAUSSIAN_COEFFICIENTS(k) k.a0, k.a1, k.a2, k.a3, k.b1, k.b2, k.coefp, k.coefn

void launch_recursiveGaussian_rgba_f2f(dim3 grid, dim3 block, float4* id, float4* od, unsigned int w,
                                       unsigned int h, const gaussian_coefficients& k) {
    QV_LAUNCH(recursiveGaussian_rgba_f2f, grid, block, id, od, w, h, QV_GAUSSIAN_COEFFICIENTS(k));
}

void launch_recursiveGaussian_rgba_h2f(dim3 grid, dim3 block, unsigned short* id, float4* od, unsigned int w,
                                       unsigned int h, const gaussian_coefficients& k) {
    QV_LAUNCH(recursiveGaussian_rgba_h2f, grid, block, id, od, w, h, QV_GAUSSIAN_COEFFICIENTS(k));
}

void launch_recursiveGaussian_rgba_h2h(dim3 grid, dim3 block, unsigned short* id, unsigned short* od,
                                       unsigned int w, unsigned int h, const gaussian_coefficients& k) {
    QV_LAUNCH(recursiveGaussian_rgba_h2h, grid, block, id, od, w, h, QV_GAUSSIAN_COEFFICIENTS(k));
}

void launch_recursiveGaussian_rgbaS_f2f(dim3 grid, dim3 block, float4* id, float4* od, unsigned int w,
                                        unsigned int h, const gaussian_coefficients& k, float filter_gain) {
    QV_LAUNCH(recursiveGaussian_rgbaS_f2f, grid, block, id, od, w, h, QV_GAUSSIAN_COEFFICIENTS(k),
              filter_gain);
}

void launch_recursiveGaussian_rgbaS_h2h(dim3 grid, dim3 block, unsigned short* id, unsigned short* od,
                                        unsigned int w, unsigned int h, const gaussian_coefficients& k,
                                        float filter_gain) {
    QV_LAUNCH(recursiveGaussian_rgbaS_h2h, grid, block, id, od, w, h, QV_GAUSSIAN_COEFFICIENTS(k),
              filter_gain);
}

void launch_recursiveGaussian_ca_f2f(dim3 grid, dim3 block, float4* id, float4* od, unsigned int w,
                                     unsigned int h, const gaussian_coefficient_pairs& k) {
    QV_LAUNCH(recursiveGaussian_ca_f2f, grid, block, id, od, w, h, QV_GAUSSIAN_COEFFICIENTS(k));
}

void launch_recursiveGaussian_ca_h2f(dim3 grid, dim3 block, unsigned short* id, float4* od, unsigned int w,
                                     unsigned int h, const gaussian_coefficient_pairs& k) {
    QV_LAUNCH(recursiveGaussian_ca_h2f, grid, block, id, od, w, h, QV_GAUSSIAN_COEFFICIENTS(k));
}

void launch_recursiveGaussian_ca_h2h(dim3 grid, dim3 block, unsigned short* id, unsigned short* od,
                                     unsigned int w, unsigned int h, const gaussian_coefficient_pairs& k) {
    QV_LAUNCH(recursiveGaussian_ca_h2h, grid, block, id, od, w, h, QV_GAUSSIAN_COEFFICIENTS(k));
}

void launch_recursiveGaussian_caS_f2f(dim3 grid, dim3 block, float4* id, float4* od, unsigned int w,
                                      unsigned int h, const gaussian_coefficient_pairs& k,
                                      float filter_gain) {
    QV_LAUNCH(recursiveGaussian_caS_f2f, grid, block, id, od, w, h, QV_GAUSSIAN_COEFFICIENTS(k), filter_gain);
}

void launch_recursiveGaussian_caS_h2h(dim3 grid, dim3 block, unsigned short* id, unsigned short* od,
                                      unsigned int w, unsigned int h, const gaussian_coefficient_pairs& k,
                                      float filter_gain) {
    QV_LAUNCH(recursiveGaussian_caS_h2h, grid, block, id, od, w, h, QV_GAUSSIAN_COEFFICIENTS(k), filter_gain);
}

#undef QV_GAUSSIAN_COEFFICIENTS

void launch_gpu_transpose_f4(dim3 grid, dim3 block, float4* odata, float4* idata, unsigned int width,
                             unsigned int height) {
    QV_LAUNCH(gpu_transpose_f4, grid, block, odata, idata, width, height);
}

void launch_gpu_transpose_ui2(dim3 grid, dim3 block, uint2* odata, uint2* idata, unsigned int width,
                              unsigned int height) {
    QV_LAUNCH(gpu_transpose_ui2, grid, block, odata, idata, width, height);
}

void launch_gpu_copy_rgba2f(dim3 grid, dim3 block, float* odata, unsigned short* idata, int count) {
    QV_LAUNCH(gpu_copy_rgba2f, grid, block, odata, idata, count);
}

void launch_gpu_copyblock_rgba2f(dim3 grid, dim3 block, float* odata, unsigned short* idata,
                                 unsigned int dwidth, unsigned int dheight, unsigned int iwidth,
                                 unsigned int iheight) {
    QV_LAUNCH(gpu_copyblock_rgba2f, grid, block, odata, idata, dwidth, dheight, iwidth, iheight);
}

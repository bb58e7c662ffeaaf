// Host entry points of the kernel unit qv_cuda_kernels: each launches one kernel with the given
// shape on the default stream. A refused launch shows only through cudaGetLastError.
#pragma once

#include "cuda_platform.h"

// LUK_Test calls it with 7 blocks of 16 threads over 100 values and expects each value back raised
// by 1.
void launch_LUK_Test(dim3 grid, dim3 block, int* iarray, unsigned int arraySize);

// numSubHist is the tile count, a positive square. CUDA_Histogram passes the tiling side as both
// tileW and tileH, and one block per tile.
void launch_GPU_Histogram(dim3 grid, dim3 block, unsigned short* pImage, unsigned int imgW, unsigned int imgH,
                          unsigned int tileW, unsigned int tileH, unsigned int* pDevHistInt,
                          unsigned int numSubHist);
// Called only when there is more than one tile, with 4 blocks of 256 threads.
void launch_GPU_HistMerge(dim3 grid, dim3 block, unsigned int* pDevHistInt, unsigned int rgbChannelIgnoreMask,
                          unsigned int numSubHist);
// Launched with a single thread, after the merge.
void launch_GPU_HistStats(dim3 grid, dim3 block, unsigned int* pDevHistInt, unsigned int rgbChannelIgnoreMask,
                          unsigned int numSubHist);
// Launched with 32 blocks of 32 threads, and only when both pDevHistVBO and pDevHistLevelsIBO are
// given.
void launch_GPU_HistVBOIBOs(dim3 grid, dim3 block, unsigned int* pDevHistInt, float2* pDevHistVBO,
                            unsigned short* pDevHistRedIBO, unsigned short* pDevHistGreenIBO,
                            unsigned short* pDevHistBlueIBO, ushort2* pDevHistLevelsIBO,
                            unsigned int rgbChannelIgnoreMask);

// ---- Waveforms, vectorscope and colour matrix ------------------------------------------
void launch_LUK_WaveformLuma(dim3 grid, dim3 block, unsigned short* pImage, unsigned int imgW,
                             unsigned int imgH, unsigned int tileW, unsigned int tileH,
                             unsigned int* pDevWaveLumaInt, unsigned int subWaveCount);
// Skipped when there is only one partial; it is launched with one block of 256 threads per
// partial.
void launch_GPU_WaveLumaMerge(dim3 grid, dim3 block, unsigned int* pDevWaveLumaInt,
                              unsigned int subWaveCount);
// Launched with one thread per picture cell (256 blocks of 256 threads); statsIntensity comes
// unchanged from the export.
void launch_GPU_WaveLumaIntToByte(dim3 grid, dim3 block, unsigned char* pDevWave,
                                  unsigned int* pDevWaveLumaInt, float statsIntensity);
// Each block gets the configured thread count divided by the partial count.
void launch_GPU_WaveformRgb(dim3 grid, dim3 block, unsigned short* pImage, unsigned int imgW,
                            unsigned int imgH, unsigned int tileW, unsigned int tileH,
                            unsigned int* pDevWaveRgbInt, unsigned int subWaveCount);
void launch_GPU_WaveRgbMerge(dim3 grid, dim3 block, unsigned int* pDevWaveRgbInt, unsigned int subWaveCount);
void launch_GPU_WaveRgbIntToByte(dim3 grid, dim3 block, unsigned char* pDevWave, unsigned int* pDevWaveRgbInt,
                                 float statsIntensity);
// CUDA's vectorscope passes a tileW of 1 and a tileH of 18 bands, with a grid of partials x bands.
void launch_GPU_VectorScope(dim3 grid, dim3 block, unsigned short* pImage, unsigned int imgW,
                            unsigned int imgH, unsigned int tileW, unsigned int tileH,
                            unsigned int* pDevScopeInt, unsigned int subScopeCount);
void launch_GPU_ScopeMerge(dim3 grid, dim3 block, unsigned int* pDevScopeInt, unsigned int subScopeCount);
void launch_GPU_ScopeIntToByte(dim3 grid, dim3 block, uchar4* pDevScope, unsigned int* pDevScopeInt,
                               float statsIntensity);
// statsMatrix16 lives in the kernel unit, so its symbol copies do too: 16 floats each way.
cudaError_t copy_stats_matrix_to_device(const float* matrix);
cudaError_t copy_stats_matrix_from_device(float* matrix);

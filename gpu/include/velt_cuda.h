// VeltCUDA: the GPU routines the host calls directly.
//
// Every export is a C++ free function; the host binds by the decorated names, so the parameter
// lists below (types, order, references) are the interface and must not change. Failures come
// back as results (bool true = success) with a line through VeltCore's messages.
//
// The host calls qv_setup_cuda_context first; the other routines assume it succeeded. Every
// kernel runs on the default stream and nothing waits for the device before an export returns.
// Pointers named pDev... and pImage are device addresses owned by the caller; config is host memory.
#pragma once

#if defined(QV_CUDA_CPU)
#include "cuda_cpu_runtime.h"
#else
#include <vector_types.h>
#endif

#define QV_CUDA_EXPORT __attribute__((visibility("default")))

// ---- Device set-up and self test ---------------------------------------------------
// Chooses the device (`device` when it is a valid index, else the fastest; `gpuHandle` names
// the GPU of the host's OpenGL context or is (void*)-1; Linux has no such handle, so the
// fastest device is taken), checks driver and compute capability (1.2 or newer), proves the
// device with LUK_Test and prints the device report (5 lines, 17 from message level 3).
QV_CUDA_EXPORT bool qv_setup_cuda_context(int device, void* gpuHandle);
// The device count while the library is usable, 0 before and after a failed set-up.
QV_CUDA_EXPORT int qv_cuda_enabled();
// The chosen device, or -1 while qv_cuda_enabled is 0.
QV_CUDA_EXPORT int qv_cuda_device_index();
// 10 x major + minor of the chosen device; 0 before a set-up or after a too-low capability.
QV_CUDA_EXPORT int qv_cuda_sm_revision();
// The chosen device's name while qv_cuda_sm_revision is positive, else null; valid until the
// next set-up.
QV_CUDA_EXPORT char* qv_cuda_device_name();
// Overwrites the revision that qv_cuda_sm_revision answers; nothing else changes.
QV_CUDA_EXPORT void _qv_cuda_force_sm_revision(int revision);
// Adds 1 to 100 values on the device and checks them on the host.
QV_CUDA_EXPORT bool LUK_Test();

// ---- Scopes -------------------------------------------------------------------------
// The image of every scope: imgW x imgH pixels, rows packed, four half floats R, G, B, A each.
//
// config (host memory): [2] N, the number of histogram tiles, a square g x g with g no larger
// than imgW and imgH; [3] threads per block of the histogram kernel (1 to the device's limit).
//
// pDevHistInt (at least N x 3080 + 10 words): tile p's count of bin b (0..1023) for channel c
// (0 R, 1 G, 2 B) at p x 3072 + 3b + c, after the merge tile 0 holds the totals of the channels
// that are not ignored; word N x 3072 is 1 when a sample fell below bin 0, word N x 3072 + 1 when
// one fell above bin 1023 or was not a number; N x 3080 + 0..9 is the statistics record: first
// and last bin of red, green, blue, of any channel, then the peak bin and its count. A channel
// with no counts has first bin 1024 and last bin 0. When every count lies in one bin the record
// names that bin as first, last and peak with a peak count of 1.
//
// Geometry (drawn when pDevHistVBO and pDevHistLevelsIBO are both given; the three per-channel
// lists are then required): vertex 4b + c gets the count as y; levels element b gets 4b + the
// strongest channel that is not ignored; per-channel list element g gets 4 x (4g + k) + c for the
// strongest bin 4g + k of its group of four (k = 2 when all four are 0).
//
// rgbChannelIgnoreMask: 16 ignores red, 32 green, 64 blue in the merge, statistics and levels.
// Bad input (tile count not a positive square, tiles smaller than a pixel, no threads, missing
// buffers) is refused with false and a message before anything is cleared or launched.
QV_CUDA_EXPORT bool CUDA_Histogram(unsigned int* pDevHistInt, float2* pDevHistVBO,
                                   unsigned short* pDevHistRedIBO, unsigned short* pDevHistGreenIBO,
                                   unsigned short* pDevHistBlueIBO, ushort2* pDevHistLevelsIBO, void* pImage,
                                   unsigned int imgW, unsigned int imgH, unsigned int* config,
                                   unsigned int rgbChannelIgnoreMask, bool);

// ---- Waveforms, vectorscope and colour matrix ----------------------------------------------
// Each scope counts the image into S partials of a caller's accumulator, adds them into partial
// 0 and converts the totals into pDevWave / pDevScope: 256 x 256 cells of 4 bytes, cell
// (row, column) at row x 256 + column. Every kernel runs on the default stream; nothing waits.
//
// Waveforms: column = strip (the image cut into 256 strips of width imgW / 256, left to right),
// row = level (0 for the value 0 .. 255 for 1). A sample v in 0 .. 1 adds 16 units, split
// between level trunc(v x 255) and the next in proportion to how close it lies to each; values
// below 0 or above 1 (and not-a-number) set a flag word instead. A picture byte is
// min(255, trunc(units / 16 x statsIntensity)); a negative or NaN intensity gives 0.
//
// CUDA_Waveform_LUMA: the luma Y (colour matrix row 0). config [6] = S (raised to 1 below 1 as a
// signed value), [7] = threads in all (per block [7] / [6]). pDevWaveLumaInt holds at least
// S x 262144 + 6 words: partial p's units of (level, strip) at p x 65536 + level x 256 + strip,
// flag words at S x 262144: [0] luma below 0, [3] above 1. Picture: byte 0 = value, byte 3 = 255
// where the value is not 0; bytes 1, 2 and byte 3 of a dark cell keep what the buffer held.
// A failed step is reported as "CUDA Luma Waveform Kernel Failed(step): ..." and stops the call.
QV_CUDA_EXPORT bool CUDA_Waveform_LUMA(unsigned char* pDevWave, unsigned int* pDevWaveLumaInt, void* pImage,
                                       unsigned int imgW, unsigned int imgH, unsigned int* config,
                                       float statsIntensity, bool);
// CUDA_Waveform_RGB: R, G and B each. config [4] = S, [5] = threads in all (per block [5] / [4]).
// pDevWaveRgbInt holds at least S x 262144 + 6 words: partial p's units of (level, strip, c) at
// 3 x (p x 65536 + level x 256 + strip) + c, flag words at S x 262144: [c] channel c below 0,
// [3 + c] above 1. Picture: bytes 0..2 = R, G, B values, byte 3 = 255 where any is not 0, else 0.
QV_CUDA_EXPORT bool CUDA_Waveform_RGB(unsigned char* pDevWave, unsigned int* pDevWaveRgbInt, void* pImage,
                                      unsigned int imgW, unsigned int imgH, unsigned int* config,
                                      float statsIntensity, bool);
// Both waveforms refuse, with false and a message before anything is cleared or launched: no
// tuning table, picture, accumulator or image; a partial count of 0; an image narrower than 256
// pixels or without rows (whose blocks would count nothing and leave an earlier call's totals).
//
// LUK_VectorScope: column = trunc(U x 255 + 127.5), row about (V + 0.5) x 256, U and V being rows
// 1 and 2 of the colour matrix; counted in 18 bands of 14 or 15 rows. config [8] = S (raised to
// 1 below 1 as a signed value), [9] = threads per block. pDevScopeInt holds at least
// S x 65536 + 1 words: partial p's count of (row, column) at p x 65536 + row x 256 + column, and
// the flag word at S x 65536, 1 when some pixel lay outside the disc U^2 + V^2 <= 0.25 (such a
// pixel, or one whose U or V is not a number, is not counted). pDevScope (uchar4 cells) is
// cleared first; .x = min(255, trunc(count x statsIntensity)), .w = 255 where .x is not 0.
// Refused like the waveforms when a pointer or the tuning table is missing.
QV_CUDA_EXPORT bool LUK_VectorScope(unsigned char* pDevScope, unsigned int* pDevScopeInt, void* pImage,
                                    unsigned int imgW, unsigned int imgH, unsigned int* config,
                                    float statsIntensity, bool);
// The colour matrix (16 floats, rows (r, g, b, offset): 0 luma Y, 1 chroma U, 2 chroma V, 3 not
// read), all zeros until first set. Set copies `matrix` (host memory) to the device, Get copies
// it back; each answers false with a message when the copy fails or `matrix` is null. The LU_
// forms forward to the LUK_ forms.
QV_CUDA_EXPORT bool LUK_StatsMatrix16Set(float* matrix);
QV_CUDA_EXPORT bool LUK_StatsMatrix16Get(float* matrix);
QV_CUDA_EXPORT bool LU_StatsMatrix16Set(float* matrix);
QV_CUDA_EXPORT bool LU_StatsMatrix16Get(float* matrix);

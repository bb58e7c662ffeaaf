// The library's device state and the set-up steps behind qv_setup_cuda_context.
#pragma once

#include <cstdint>

#include "cuda_platform.h"

struct CudaDeviceState {
    int32_t enabled = 0;  // device count while usable, 0 otherwise
    int32_t driverVersion = 0;
    int32_t smRevision = 0;  // 10 x major + minor
    int32_t runtimeVersion = 0;
    cudaDeviceProp deviceProp{};
    int32_t deviceIndex = -1;  // written only when a set-up succeeds
    // CUDA 13 reports these as device attributes instead of properties.
    int32_t clockRate = 0;  // kHz
    int32_t deviceOverlap = 0;
};

// The one instance of the process (static storage, no locking: the host calls from one thread).
CudaDeviceState& cuda_device_state();

// Chooses, checks and proves the device, filling the state; prints no report.
bool qv_setup_cuda_device(int device, void* gpuHandle);
// Index of the fastest device (0 when there is none).
int qv_cuda_max_gflops_device();
// Cores per multiprocessor by compute capability, used only for ranking.
int cuda_cores_per_multiprocessor(int major, int minor);

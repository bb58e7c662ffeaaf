// Ranking of the devices: multiprocessors x clock x cores per multiprocessor.
#include <cstdint>

#include "device_state.h"

namespace {

// The emulation device reports this capability.
constexpr int emulation_major = 9999;

struct device_speed {
    int major = 0;
    int minor = 0;
    int64_t performance = 0;
};

device_speed read_speed(int device) {
    cudaDeviceProp properties{};
    int clock_khz = 0;
    if (cudaGetDeviceProperties(&properties, device) != cudaSuccess) return {};
    cudaDeviceGetAttribute(&clock_khz, cudaDevAttrClockRate, device);
    // 64 bits: multiprocessors x kHz x cores passes 2^31 on ordinary cards.
    const int64_t performance = int64_t{properties.multiProcessorCount} * clock_khz *
                                cuda_cores_per_multiprocessor(properties.major, properties.minor);
    return {properties.major, properties.minor, performance};
}

}  // namespace

int cuda_cores_per_multiprocessor(int major, int minor) {
    if (major == 0) return 1;
    if (major == 1) return 8;
    if (major == emulation_major && minor == emulation_major) return 1;
    return 32;
}

int qv_cuda_max_gflops_device() {
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess) count = 0;
    if (count <= 0) return 0;

    // When devices newer than 2.x exist, only those of the newest major version compete.
    int best_major = 0;
    for (int device = 0; device < count; ++device) {
        const int major = read_speed(device).major;
        if (major > 0 && major < emulation_major && major > best_major) best_major = major;
    }

    int chosen = 0;
    int64_t best_performance = 0;
    for (int device = 0; device < count; ++device) {
        const device_speed speed = read_speed(device);
        if (speed.performance > best_performance && (best_major <= 2 || speed.major == best_major)) {
            best_performance = speed.performance;
            chosen = device;
        }
    }
    return chosen;
}

// Device table, versions, limits and flags of the stand-in.
#include <cstdio>
#include <cstring>

#include "runtime_state.h"

namespace cuda_cpu {

// Starts from the same defaults that testing::reset restores, since both go through reset.
runtime_state::runtime_state() {
    reset();
}

// Puts back the default configuration: one device, both versions 13000, no limits or device flags
// set, no injected failures and zeroed counters. The device_buffers and host_buffers maps are not
// touched here.
void runtime_state::reset() {
    // Compute capability 7.5, four multiprocessors and a clock rate of 1500000 kHz, the value that
    // cudaDevAttrClockRate later answers.
    devices = {testing::make_device("CPU stand-in", 7, 5, 4, 1500000)};
    driver_version = 13000;
    runtime_version = 13000;
    driver_missing = false;
    last_error = cudaSuccess;
    current_device = 0;
    // Each limit becomes empty, so testing::limit answers no value until cudaDeviceSetLimit stores
    // one.
    for (auto& value : limits) value.reset();
    device_flags.reset();
    allocations_until_failure = 0;
    launches_until_failure = 0;
    launches_run = 0;
    fibers_started = 0;
    order = testing::fiber_order::rotating;
    workers = testing::default_worker_count();
}

// A function-local static, built on first use with thread-safe initialization; every entry point
// shares it and takes its lock before touching fields.
runtime_state& state() {
    static runtime_state instance;
    return instance;
}

namespace {

// Checks the driver and the device ordinal; answers the error to return, recorded as last error.
cudaError_t check_device(runtime_state& runtime, int device) {
    // The driver test comes first, so a missing driver is reported even for a valid ordinal; with
    // two devices, ordinals 0 and 1 pass, and 2 or -1 fails as cudaErrorInvalidDevice.
    if (runtime.driver_missing) return fail(runtime, cudaErrorInsufficientDriver);
    if (device < 0 || device >= static_cast<int>(runtime.devices.size())) {
        return fail(runtime, cudaErrorInvalidDevice);
    }
    return cudaSuccess;
}

}  // namespace

namespace testing {

device_entry make_device(const char* name, int major, int minor, int multiprocessors, int clock_rate_khz) {
    // Value-initialized, so every property not set below reads as zero.
    device_entry entry{};
    // snprintf cuts a name longer than the field and always terminates it.
    std::snprintf(entry.properties.name, sizeof entry.properties.name, "%s", name);
    // 8 shifted left by 30 gives 8 GiB.
    entry.properties.totalGlobalMem = size_t{8} << 30;
    entry.properties.sharedMemPerBlock = 48 * 1024;
    entry.properties.regsPerBlock = 65536;
    entry.properties.warpSize = 32;
    entry.properties.memPitch = 2147483647;
    // Launches read only maxThreadsPerBlock from here; valid_configuration in the launcher checks
    // grid and block dimensions against its own fixed bounds, so changing the dimension fields
    // below alters what is reported but not what a launch accepts.
    entry.properties.maxThreadsPerBlock = 1024;
    entry.properties.maxThreadsDim[0] = 1024;
    entry.properties.maxThreadsDim[1] = 1024;
    entry.properties.maxThreadsDim[2] = 64;
    entry.properties.maxGridSize[0] = 2147483647;
    entry.properties.maxGridSize[1] = 65535;
    entry.properties.maxGridSize[2] = 65535;
    entry.properties.totalConstMem = 65536;
    entry.properties.major = major;
    entry.properties.minor = minor;
    entry.properties.textureAlignment = 512;
    entry.properties.multiProcessorCount = multiprocessors;
    // These two are not part of cudaDeviceProp; cudaDeviceGetAttribute serves them.
    entry.clock_rate_khz = clock_rate_khz;
    entry.gpu_overlap = 1;
    return entry;
}

// Each testing hook runs under the runtime lock through with_state.
void reset() {
    with_state([&](runtime_state& runtime) { runtime.reset(); });
}

void set_devices(const std::vector<device_entry>& devices) {
    with_state([&](runtime_state& runtime) { runtime.devices = devices; });
}

void set_versions(int driver_version, int runtime_version) {
    with_state([&](runtime_state& runtime) {
        runtime.driver_version = driver_version;
        runtime.runtime_version = runtime_version;
    });
}

void simulate_missing_driver(bool missing) {
    with_state([&](runtime_state& runtime) { runtime.driver_missing = missing; });
}

void set_pending_error(cudaError_t error) {
    with_state([&](runtime_state& runtime) { runtime.last_error = error; });
}

// No value means the limit was never set since the last reset.
std::optional<size_t> limit(cudaLimit limit) {
    return with_state([&](runtime_state& runtime) { return runtime.limits[limit]; });
}

std::optional<unsigned int> device_flags() {
    return with_state([&](runtime_state& runtime) { return runtime.device_flags; });
}

int current_device() {
    return with_state([&](runtime_state& runtime) { return runtime.current_device; });
}

}  // namespace testing
}  // namespace cuda_cpu

using cuda_cpu::fail;
using cuda_cpu::state;

extern "C" {

cudaError_t cudaGetDeviceCount(int* count) {
    auto& runtime = state();
    std::lock_guard guard(runtime.lock);
    // Like the CUDA 13 runtime, a failed query leaves the caller's count untouched.
    if (runtime.driver_missing) return fail(runtime, cudaErrorInsufficientDriver);
    if (!count) return fail(runtime, cudaErrorInvalidValue);
    *count = static_cast<int>(runtime.devices.size());
    // With an empty device table the count is still written as 0 before cudaErrorNoDevice is
    // returned and recorded.
    return runtime.devices.empty() ? fail(runtime, cudaErrorNoDevice) : cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
    auto& runtime = state();
    std::lock_guard guard(runtime.lock);
    // An invalid ordinal is reported before a null prop is looked at.
    if (const cudaError_t error = cuda_cpu::check_device(runtime, device)) return error;
    if (!prop) return fail(runtime, cudaErrorInvalidValue);
    *prop = runtime.devices[device].properties;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attribute, int device) {
    auto& runtime = state();
    std::lock_guard guard(runtime.lock);
    if (const cudaError_t error = cuda_cpu::check_device(runtime, device)) return error;
    if (!value) return fail(runtime, cudaErrorInvalidValue);
    // Only these two attributes are answered; any other returns and records cudaErrorInvalidValue.
    switch (attribute) {
        case cudaDevAttrClockRate:
            *value = runtime.devices[device].clock_rate_khz;
            return cudaSuccess;
        case cudaDevAttrGpuOverlap:
            *value = runtime.devices[device].gpu_overlap;
            return cudaSuccess;
    }
    return fail(runtime, cudaErrorInvalidValue);
}

cudaError_t cudaSetDevice(int device) {
    auto& runtime = state();
    std::lock_guard guard(runtime.lock);
    if (const cudaError_t error = cuda_cpu::check_device(runtime, device)) return error;
    // Only the ordinal is recorded; launches and the limit and flag calls read it later.
    runtime.current_device = device;
    return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
    auto& runtime = state();
    std::lock_guard guard(runtime.lock);
    if (runtime.driver_missing) return fail(runtime, cudaErrorInsufficientDriver);
    if (!device) return fail(runtime, cudaErrorInvalidValue);
    *device = runtime.current_device;
    return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int* version) {
    auto& runtime = state();
    std::lock_guard guard(runtime.lock);
    if (!version) return fail(runtime, cudaErrorInvalidValue);
    // A missing driver reports version 0, as the real runtime does.
    *version = runtime.driver_missing ? 0 : runtime.driver_version;
    return cudaSuccess;
}

cudaError_t cudaRuntimeGetVersion(int* version) {
    auto& runtime = state();
    std::lock_guard guard(runtime.lock);
    // The runtime version is answered even when the driver is simulated missing.
    if (!version) return fail(runtime, cudaErrorInvalidValue);
    *version = runtime.runtime_version;
    return cudaSuccess;
}

cudaError_t cudaDeviceSetLimit(cudaLimit limit, size_t value) {
    auto& runtime = state();
    std::lock_guard guard(runtime.lock);
    // The limit and flag calls check the current device instead of taking one, so they fail while
    // the driver is missing.
    if (const cudaError_t error = cuda_cpu::check_device(runtime, runtime.current_device)) return error;
    // Only limits from cudaLimitStackSize to cudaLimitMallocHeapSize inclusive are accepted; the
    // value itself is stored unchecked.
    if (limit < cudaLimitStackSize || limit > cudaLimitMallocHeapSize)
        return fail(runtime, cudaErrorInvalidValue);
    runtime.limits[limit] = value;
    return cudaSuccess;
}

cudaError_t cudaSetDeviceFlags(unsigned int flags) {
    auto& runtime = state();
    std::lock_guard guard(runtime.lock);
    if (const cudaError_t error = cuda_cpu::check_device(runtime, runtime.current_device)) return error;
    // Flags are stored as given, with no check of which bits are set, and testing::device_flags
    // reads them back.
    runtime.device_flags = flags;
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize(void) {
    auto& runtime = state();
    std::lock_guard guard(runtime.lock);
    // Launches run to the end before they return: there is never outstanding work.
    if (runtime.driver_missing) return fail(runtime, cudaErrorInsufficientDriver);
    return cudaSuccess;
}

}  // extern "C"

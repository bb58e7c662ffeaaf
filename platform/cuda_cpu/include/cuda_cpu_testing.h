// Controls of the CPU stand-in for tests and benchmarks: the device table, the versions, failure
// injection, the order in which the CUDA threads of a block run between barriers and the number
// of workers that run blocks.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "cuda_cpu_runtime.h"

namespace cuda_cpu::testing {

struct device_entry {
    cudaDeviceProp properties;
    int clock_rate_khz;
    int gpu_overlap;
};
// A plausible device of the given capability, speed and name (8 GiB, 1024 threads a block).
device_entry make_device(const char* name, int major, int minor, int multiprocessors, int clock_rate_khz);

// Back to one default device (7.5), driver and runtime 13.0, nothing injected, nothing pending,
// no limits or flags set, current device 0, fiber order rotating, the default worker count.
void reset();
void set_devices(const std::vector<device_entry>& devices);
void set_versions(int driver_version, int runtime_version);
// Every runtime call answers cudaErrorInsufficientDriver, as on a machine without a GPU driver.
void simulate_missing_driver(bool missing);

// The nth allocation (cudaMalloc or cudaHostAlloc) from now fails with `error`; 1 is the next one.
void fail_allocation(int nth, cudaError_t error = cudaErrorMemoryAllocation);
// The nth launch from now runs nothing and leaves `error` as the last error; with cudaSuccess the
// launch is dropped silently, like a kernel that did no work.
void fail_launch(int nth, cudaError_t error = cudaErrorLaunchFailure);
// Leaves `error` as the runtime's last error, as a failed earlier call would.
void set_pending_error(cudaError_t error);

enum class fiber_order {
    forward,   // thread 0 first in every phase between barriers
    reverse,   // the last thread first
    shuffled,  // a fresh pseudo-random order in every phase
    rotating,  // forward, reverse and shuffled in turn, by launch and block
};
void set_fiber_order(fiber_order order);

// Threads that run the blocks of a launch, the launching thread included (at least 1). The
// default is the machine's hardware threads, from 2 to 8.
void set_worker_count(unsigned int workers);
unsigned int default_worker_count();

// Observations.
size_t live_allocations();  // device and page-locked host buffers not yet freed
size_t launches_run();      // launches that ran since reset
// Fibers started since reset: one per run of threads that reached no barrier, and one for each
// CUDA thread that waited at a barrier.
size_t fibers_started();
std::optional<size_t> limit(cudaLimit limit);  // value set with cudaDeviceSetLimit since reset
std::optional<unsigned int> device_flags();    // value set with cudaSetDeviceFlags since reset
int current_device();

}  // namespace cuda_cpu::testing

// The stand-in's process-wide state, shared by its source files.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "cuda_cpu_testing.h"

namespace cuda_cpu {

struct runtime_state {
    std::mutex lock;
    std::vector<testing::device_entry> devices;
    int driver_version = 0;
    int runtime_version = 0;
    bool driver_missing = false;
    cudaError_t last_error = cudaSuccess;
    int current_device = 0;
    std::optional<size_t> limits[3];
    std::optional<unsigned int> device_flags;

    std::map<void*, size_t> device_buffers;
    std::map<void*, size_t> host_buffers;
    int allocations_until_failure = 0;  // 0: none injected
    cudaError_t allocation_failure = cudaSuccess;
    int launches_until_failure = 0;
    cudaError_t launch_failure = cudaSuccess;
    size_t launches_run = 0;
    size_t fibers_started = 0;
    testing::fiber_order order = testing::fiber_order::rotating;
    unsigned int workers = 1;

    runtime_state();
    void reset();
};

runtime_state& state();

// Runs action(state) under the state's lock and answers its result.
template <typename Action>
auto with_state(Action&& action) {
    runtime_state& runtime = state();
    std::lock_guard guard(runtime.lock);
    return action(runtime);
}

// Records a failed call's error as the last error and passes it on. Call with the lock held.
cudaError_t fail(runtime_state& runtime, cudaError_t error);

}  // namespace cuda_cpu

// Last-error bookkeeping and the runtime's error texts.
#include "runtime_state.h"

namespace cuda_cpu {

// Records only real errors, so passing cudaSuccess returns it without clearing an error already
// pending; callers return its result directly.
cudaError_t fail(runtime_state& runtime, cudaError_t error) {
    if (error != cudaSuccess) runtime.last_error = error;
    return error;
}

}  // namespace cuda_cpu

using cuda_cpu::state;

extern "C" {

cudaError_t cudaGetLastError(void) {
    auto& runtime = state();
    std::lock_guard guard(runtime.lock);
    // Reading and clearing under one lock hands each recorded error to exactly one caller;
    // cudaPeekAtLastError below leaves it in place.
    const cudaError_t error = runtime.last_error;
    runtime.last_error = cudaSuccess;
    return error;
}

cudaError_t cudaPeekAtLastError(void) {
    auto& runtime = state();
    std::lock_guard guard(runtime.lock);
    return runtime.last_error;
}

// Takes no lock, since it reads no state and returns string literals with static storage; a code
// not listed gets the fallback text.
const char* cudaGetErrorString(cudaError_t error) {
    switch (error) {
        case cudaSuccess:
            return "no error";
        case cudaErrorInvalidValue:
            return "invalid argument";
        case cudaErrorMemoryAllocation:
            return "out of memory";
        case cudaErrorInitializationError:
            return "initialization error";
        case cudaErrorInvalidConfiguration:
            return "invalid configuration argument";
        case cudaErrorInvalidSymbol:
            return "invalid device symbol";
        case cudaErrorInvalidMemcpyDirection:
            return "invalid copy direction for memcpy";
        case cudaErrorInvalidDevicePointer:
            return "invalid device pointer";
        case cudaErrorInsufficientDriver:
            return "CUDA driver version is insufficient for CUDA runtime version";
        case cudaErrorNoDevice:
            return "no CUDA-capable device is detected";
        case cudaErrorInvalidDevice:
            return "invalid device ordinal";
        case cudaErrorLaunchFailure:
            return "unspecified launch failure";
    }
    return "unrecognized error code";
}

}  // extern "C"

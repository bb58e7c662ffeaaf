// LUK_Test: proves the device with a tiny kernel whose result the host can predict.
#include "kernel_launchers.h"
#include "velt_cuda.h"
#include "veltcore.h"

namespace {

constexpr unsigned int test_values = 100;
constexpr size_t test_bytes = test_values * sizeof(int);

// Owns one CUDA allocation; `release` is cudaFree or cudaFreeHost.
class cuda_buffer {
  public:
    // release runs only if an allocation has filled memory_.
    explicit cuda_buffer(cudaError_t (*release)(void*)) : release_(release) {}
    ~cuda_buffer() {
        if (memory_) release_(memory_);
    }
    // Copying is deleted so that no two objects free the same pointer.
    cuda_buffer(const cuda_buffer&) = delete;
    cuda_buffer& operator=(const cuda_buffer&) = delete;

    // The allocation calls write the new pointer through this address.
    void** out() { return &memory_; }
    int* values() const { return static_cast<int*>(memory_); }

  private:
    void* memory_ = nullptr;
    cudaError_t (*release_)(void*);
};

// Reports a failed allocation; true when it succeeded.
bool allocated(cudaError_t error) {
    if (error == cudaSuccess) return true;
    msgerror("Cuda: %s", cudaGetErrorString(error));
    return false;
}

}  // namespace

bool LUK_Test() {
    cudaGetLastError();

    bool values_match = true;
    {
        // The scope ends before the error check, so all three buffers are freed on every path,
        // including the early return after a failed allocation.
        cuda_buffer expected(cudaFreeHost), returned(cudaFreeHost), device(cudaFree);
        if (!allocated(cudaHostAlloc(expected.out(), test_bytes, cudaHostAllocDefault)) ||
            !allocated(cudaHostAlloc(returned.out(), test_bytes, cudaHostAllocDefault)) ||
            !allocated(cudaMalloc(device.out(), test_bytes))) {
            return false;
        }

        // expected holds 0 to 99 before the upload.
        for (unsigned int i = 0; i < test_values; ++i) expected.values()[i] = static_cast<int>(i);
        cudaMemcpy(device.values(), expected.values(), test_bytes, cudaMemcpyHostToDevice);
        // 7 blocks of 16: 112 threads for 100 values, so the kernel's bound check is exercised.
        launch_LUK_Test(dim3(7, 1), dim3(16, 1), device.values(), test_values);
        // Raised on the host while the kernel runs; the copy back waits for the kernel because
        // both use the default stream.
        for (unsigned int i = 0; i < test_values; ++i) expected.values()[i] += 1;
        cudaMemcpy(returned.values(), device.values(), test_bytes, cudaMemcpyDeviceToHost);

        for (unsigned int i = 0; i < test_values; ++i) {
            // A mismatch does not stop the loop; only whether any value differed is kept.
            if (expected.values()[i] != returned.values()[i]) values_match = false;
        }
    }

    // Checked before the values, because a failed launch also leaves them unchanged.
    if (const cudaError_t error = cudaGetLastError(); error != cudaSuccess) {
        msgerror("CUDA Startup Test Kernel Failed: %s", cudaGetErrorString(error));
        return false;
    }
    if (!values_match) {
        msgerror("CUDA Startup Test Kernel Failed: Unexpected Result");
        return false;
    }
    return true;
}

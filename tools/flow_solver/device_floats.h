// Floats in device memory of VeltCUDA's CPU build, released on every path.
#pragma once

#include <vector>

#include "velt_cuda.h"

class device_floats {
  public:
    // `count` zeros; pointer() is null when the allocation failed.
    explicit device_floats(size_t count) : count_(count) {
        if (cudaMalloc(reinterpret_cast<void**>(&memory_), count * sizeof(float)) != cudaSuccess) {
            memory_ = nullptr;
        } else {
            cudaMemset(memory_, 0, count * sizeof(float));
        }
    }
    explicit device_floats(const std::vector<float>& values) : device_floats(values.size()) {
        if (memory_)
            cudaMemcpy(memory_, values.data(), values.size() * sizeof(float), cudaMemcpyHostToDevice);
    }
    ~device_floats() { cudaFree(memory_); }
    device_floats(const device_floats&) = delete;
    device_floats& operator=(const device_floats&) = delete;

    // The optical-flow steps take references to device pointers.
    float*& pointer() { return memory_; }
    std::vector<float> read() const {
        std::vector<float> values(count_);
        cudaMemcpy(values.data(), memory_, count_ * sizeof(float), cudaMemcpyDeviceToHost);
        return values;
    }

  private:
    float* memory_ = nullptr;
    size_t count_;
};

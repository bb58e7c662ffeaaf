// An array in device memory of VeltCUDA's CPU build, released on every path.
#pragma once

#include <cstddef>
#include <vector>

#include "velt_cuda.h"

template <typename T>
class device_array {
  public:
    // `count` zeroed elements; get() is null when the allocation failed.
    explicit device_array(size_t count) : count_(count) {
        if (cudaMalloc(reinterpret_cast<void**>(&memory_), count * sizeof(T)) != cudaSuccess) {
            memory_ = nullptr;
        } else {
            cudaMemset(memory_, 0, count * sizeof(T));
        }
    }
    explicit device_array(const std::vector<T>& values) : device_array(values.size()) {
        if (memory_) cudaMemcpy(memory_, values.data(), values.size() * sizeof(T), cudaMemcpyHostToDevice);
    }
    ~device_array() { cudaFree(memory_); }
    device_array(const device_array&) = delete;
    device_array& operator=(const device_array&) = delete;

    T* get() const { return memory_; }
    // For the library's calls that take references to device pointers (the optical-flow steps).
    T*& pointer() { return memory_; }
    std::vector<T> read() const {
        std::vector<T> values(count_);
        cudaMemcpy(values.data(), memory_, count_ * sizeof(T), cudaMemcpyDeviceToHost);
        return values;
    }

  private:
    T* memory_ = nullptr;
    size_t count_;
};

using device_floats = device_array<float>;

// A device allocation of the CPU build filled with a known value, so that words a call did not
// touch can be recognised; freed with the object.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "cuda_cpu_runtime.h"

template <typename T>
class device_buffer {
  public:
    device_buffer(size_t count, T fill) : count_(count) {
        EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&memory_), count * sizeof(T)), cudaSuccess);
        write(std::vector<T>(count, fill));
    }
    ~device_buffer() { cudaFree(memory_); }
    device_buffer(const device_buffer&) = delete;
    device_buffer& operator=(const device_buffer&) = delete;

    T* get() const { return memory_; }
    size_t size() const { return count_; }
    void write(const std::vector<T>& values) {
        cudaMemcpy(memory_, values.data(), values.size() * sizeof(T), cudaMemcpyHostToDevice);
    }
    std::vector<T> read() const {
        std::vector<T> values(count_);
        cudaMemcpy(values.data(), memory_, count_ * sizeof(T), cudaMemcpyDeviceToHost);
        return values;
    }

  private:
    T* memory_ = nullptr;
    size_t count_;
};

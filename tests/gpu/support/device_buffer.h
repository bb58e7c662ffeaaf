// Device buffers of the CPU stand-in for the GPU library's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cuda_cpu_runtime.h"

// A device allocation of exactly `count` elements, filled with a known value so that untouched
// elements can be recognised; reading or writing past it is caught by AddressSanitizer.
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

// `count` elements of T inside one device allocation, between two guard zones of a byte pattern,
// so that a write just before or after the elements shows.
template <typename T>
class guarded_device_buffer {
  public:
    static constexpr size_t guard_bytes = 256;  // a multiple of every pixel's alignment
    static constexpr unsigned char guard_pattern = 0x5A;

    guarded_device_buffer(size_t count, T fill)
        : count_(count), whole_(2 * guard_bytes + count * sizeof(T), guard_pattern) {
        write(std::vector<T>(count, fill));
    }

    T* get() const { return reinterpret_cast<T*>(whole_.get() + guard_bytes); }
    void write(const std::vector<T>& values) {
        cudaMemcpy(get(), values.data(), values.size() * sizeof(T), cudaMemcpyHostToDevice);
    }
    std::vector<T> read() const {
        std::vector<T> values(count_);
        cudaMemcpy(values.data(), get(), count_ * sizeof(T), cudaMemcpyDeviceToHost);
        return values;
    }
    // True while both guard zones hold the pattern.
    bool guards_intact() const {
        const std::vector<unsigned char> bytes = whole_.read();
        for (size_t i = 0; i < guard_bytes; ++i) {
            if (bytes[i] != guard_pattern || bytes[bytes.size() - 1 - i] != guard_pattern) return false;
        }
        return true;
    }

  private:
    size_t count_;
    device_buffer<unsigned char> whole_;
};

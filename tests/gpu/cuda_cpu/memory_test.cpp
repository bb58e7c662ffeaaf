// Copies and fills are checked against the allocations they touch: a range that runs past its
// buffer, or device memory that was never allocated, fails with cudaErrorInvalidValue and
// leaves memory as it was, as the runtime does.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "stand_in_fixture.h"

namespace {

// Every buffer has this size, and the case ranges are measured against it: d() + 8 for 64 bytes
// ends 8 bytes past the end.
constexpr size_t buffer_bytes = 64;
constexpr unsigned char untouched = 0x5A;

// Two device buffers, a page-locked host buffer and ordinary host memory, all filled with a
// known byte so that a refused copy can be seen to have written nothing.
struct copy_buffers {
    // The host vector holds 128 bytes, so host.data() + 64 still has 64 bytes of host memory after
    // it to act as a source.
    copy_buffers() : host(2 * buffer_bytes, untouched) {
        cudaMalloc(&device, buffer_bytes);
        cudaMalloc(&other_device, buffer_bytes);
        cudaHostAlloc(&page_locked, buffer_bytes, cudaHostAllocDefault);
        std::memset(device, untouched, buffer_bytes);
        std::memset(other_device, untouched, buffer_bytes);
        std::memset(page_locked, untouched, buffer_bytes);
    }
    ~copy_buffers() {
        cudaFree(device);
        cudaFree(other_device);
        cudaFreeHost(page_locked);
    }
    copy_buffers(const copy_buffers&) = delete;
    copy_buffers& operator=(const copy_buffers&) = delete;

    char* d() const { return static_cast<char*>(device); }
    char* other() const { return static_cast<char*>(other_device); }
    char* locked() const { return static_cast<char*>(page_locked); }

    // Scans all four regions, so a refused copy that wrote anywhere, even into a buffer it did not
    // name, is caught.
    bool all_untouched() const {
        for (const char* memory : {d(), other(), locked()}) {
            for (size_t i = 0; i < buffer_bytes; ++i) {
                if (static_cast<unsigned char>(memory[i]) != untouched) return false;
            }
        }
        for (unsigned char byte : host) {
            if (byte != untouched) return false;
        }
        return true;
    }

    void* device = nullptr;
    void* other_device = nullptr;
    void* page_locked = nullptr;
    std::vector<unsigned char> host;
};

// call runs against freshly filled buffers, and expected is the error that both the call and
// cudaGetLastError must give.
struct copy_case {
    const char* name;
    friend void PrintTo(const copy_case& c, std::ostream* out) { *out << c.name; }
    std::function<cudaError_t(copy_buffers&)> call;
    cudaError_t expected;
};

// Adds the parameter interface to the StandIn fixture, so each case gets the fixture's set-up.
class RangeCheckedCopy : public StandIn, public ::testing::WithParamInterface<copy_case> {};

// New buffers are made for each case, so no earlier case's writes can hide a refused write.
TEST_P(RangeCheckedCopy, AnswersAsTheRuntime) {
    copy_buffers buffers;
    const cudaError_t error = GetParam().call(buffers);
    EXPECT_EQ(error, GetParam().expected);
    // A success must also leave cudaSuccess as the last error, so a case cannot pass while an
    // error is still pending.
    EXPECT_EQ(cudaGetLastError(), GetParam().expected) << "a failed copy is the last error";
    // Only refusals are checked for untouched memory, since the successful cases write on purpose.
    if (GetParam().expected != cudaSuccess) {
        EXPECT_TRUE(buffers.all_untouched()) << "a refused copy writes nothing";
    }
}

// Builds a case that must return cudaSuccess.
copy_case success(const char* name, std::function<cudaError_t(copy_buffers&)> call) {
    return {name, std::move(call), cudaSuccess};
}
// Builds a case that must be refused with cudaErrorInvalidValue.
copy_case refused(const char* name, std::function<cudaError_t(copy_buffers&)> call) {
    return {name, std::move(call), cudaErrorInvalidValue};
}

// memset_tail ends exactly at byte 64 and is allowed, while memset_one_byte_too_many ends at 65
// and is refused. Host memory is never a memset target, and a zero-byte fill succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeCheckedCopy,
    ::testing::Values(
        success("memset_whole_buffer", [](copy_buffers& b) { return cudaMemset(b.d(), 0, buffer_bytes); }),
        success("memset_tail", [](copy_buffers& b) { return cudaMemset(b.d() + 60, 1, 4); }),
        refused("memset_past_the_end",
                [](copy_buffers& b) { return cudaMemset(b.d() + 8, 0, buffer_bytes); }),
        refused("memset_one_byte_too_many",
                [](copy_buffers& b) { return cudaMemset(b.d(), 0, buffer_bytes + 1); }),
        refused("memset_host_memory", [](copy_buffers& b) { return cudaMemset(b.host.data(), 0, 8); }),
        success("memset_nothing", [](copy_buffers& b) { return cudaMemset(b.d(), 0, 0); }),
        success("to_device",
                [](copy_buffers& b) {
                    return cudaMemcpy(b.d(), b.host.data(), buffer_bytes, cudaMemcpyHostToDevice);
                }),
        refused("to_device_past_the_end",
                [](copy_buffers& b) {
                    // Ends at 65, one byte past the device buffer.
                    return cudaMemcpy(b.d() + 1, b.host.data(), buffer_bytes, cudaMemcpyHostToDevice);
                }),
        refused("to_device_into_host_memory",
                [](copy_buffers& b) {
                    // A HostToDevice copy whose destination is not device memory is refused.
                    return cudaMemcpy(b.host.data(), b.host.data() + 64, 8, cudaMemcpyHostToDevice);
                }),
        refused("to_device_from_past_a_page_locked_buffer",
                [](copy_buffers& b) {
                    // The source runs 8 bytes past the page-locked buffer, so the source range is
                    // checked too.
                    return cudaMemcpy(b.d(), b.locked() + 8, buffer_bytes, cudaMemcpyHostToDevice);
                }),
        success("to_host",
                [](copy_buffers& b) {
                    return cudaMemcpy(b.host.data(), b.d(), buffer_bytes, cudaMemcpyDeviceToHost);
                }),
        refused("to_host_past_the_end",
                [](copy_buffers& b) {
                    // 32 + 33 = 65, one byte past the device source.
                    return cudaMemcpy(b.host.data(), b.d() + 32, 33, cudaMemcpyDeviceToHost);
                }),
        refused("to_host_from_host_memory",
                [](copy_buffers& b) {
                    return cudaMemcpy(b.host.data(), b.host.data() + 64, 8, cudaMemcpyDeviceToHost);
                }),
        refused("device_to_device_destination_past_the_end",
                [](copy_buffers& b) {
                    // Ends at 16 + 49 = 65 in the destination, while the source range is valid.
                    return cudaMemcpy(b.other() + 16, b.d(), 49, cudaMemcpyDeviceToDevice);
                }),
        refused("device_to_device_source_past_the_end",
                [](copy_buffers& b) {
                    return cudaMemcpy(b.other(), b.d() + 16, 49, cudaMemcpyDeviceToDevice);
                }),
        refused("default_kind_past_the_end",
                [](copy_buffers& b) {
                    // With cudaMemcpyDefault the direction comes from the pointers, but the ranges
                    // are still checked: other() + 1 for 64 bytes runs one byte over.
                    return cudaMemcpy(b.d(), b.other() + 1, buffer_bytes, cudaMemcpyDefault);
                }),
        success("default_kind_between_host_and_device",
                [](copy_buffers& b) {
                    return cudaMemcpy(b.host.data(), b.d(), buffer_bytes, cudaMemcpyDefault);
                }),
        success("nothing_to_copy",
                [](copy_buffers& b) { return cudaMemcpy(b.host.data(), b.d(), 0, cudaMemcpyDeviceToHost); }),
        copy_case{"unknown_direction",
                  [](copy_buffers& b) {
                      // 7 is not a cudaMemcpyKind, which gives a different error from a bad range.
                      return cudaMemcpy(b.host.data(), b.d(), 8, static_cast<cudaMemcpyKind>(7));
                  },
                  cudaErrorInvalidMemcpyDirection}),
    [](const auto& info) { return std::string(info.param.name); });

// After cudaFree, the same pointer value no longer counts as an allocation.
TEST_F(StandIn, AFreedBufferIsNoLongerDeviceMemory) {
    void* memory = nullptr;
    std::vector<char> host(16);
    ASSERT_EQ(cudaMalloc(&memory, 16), cudaSuccess);
    ASSERT_EQ(cudaFree(memory), cudaSuccess);
    // Only the pointer's value is used: nothing is read or written.
    EXPECT_EQ(cudaMemcpy(host.data(), memory, 16, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
}

// 16 floats make the variable 64 bytes, the size the symbol cases are measured against.
__device__ float device_matrix[16];

struct symbol_case {
    const char* name;
    friend void PrintTo(const symbol_case& c, std::ostream* out) { *out << c.name; }
    // to_symbol picks the direction; count and offset are in bytes.
    bool to_symbol;
    size_t count;
    size_t offset;
    cudaMemcpyKind kind;
    cudaError_t expected;
};

class SymbolCopy : public StandIn, public ::testing::WithParamInterface<symbol_case> {};

TEST_P(SymbolCopy, StaysWithinTheVariable) {
    const symbol_case& c = GetParam();
    float values[16];
    // Each element i holds i * 0.5, so any misplaced copy shows up as a wrong value.
    for (int i = 0; i < 16; ++i) values[i] = static_cast<float>(i) * 0.5f;
    std::memcpy(device_matrix, values, sizeof values);
    float other[16];
    for (float& value : other) value = -1.0f;

    const cudaError_t error = c.to_symbol
                                  ? cudaMemcpyToSymbol(device_matrix, other, c.count, c.offset, c.kind)
                                  : cudaMemcpyFromSymbol(other, device_matrix, c.count, c.offset, c.kind);
    EXPECT_EQ(error, c.expected);
    if (c.expected != cudaSuccess) {
        // The whole variable is compared, not just the element at the offset.
        EXPECT_EQ(std::memcmp(device_matrix, values, sizeof values), 0) << "the variable is unchanged";
        EXPECT_EQ(other[0], -1.0f) << "the host side is unchanged";
    } else if (c.to_symbol) {
        // The first float copied in lands at offset / 4; for to_tail that is element 14.
        EXPECT_EQ(device_matrix[c.offset / sizeof(float)], -1.0f);
    } else {
        // For a successful read, other[0] must hold the element at the offset.
        EXPECT_EQ(other[0], values[c.offset / sizeof(float)]);
    }
}

// to_tail ends at 56 + 8 = 64 and is allowed, while 60 + 8 = 68 is refused. Reading 68 bytes
// overruns the 64-byte variable. DeviceToDevice toward the host array is refused as an invalid
// value, not as a bad direction.
INSTANTIATE_TEST_SUITE_P(
    Cases, SymbolCopy,
    ::testing::Values(
        symbol_case{"to_whole", true, 64, 0, cudaMemcpyHostToDevice, cudaSuccess},
        symbol_case{"to_tail", true, 8, 56, cudaMemcpyHostToDevice, cudaSuccess},
        symbol_case{"to_past_the_end", true, 8, 60, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        symbol_case{"to_beyond_the_variable", true, 4, 80, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        symbol_case{"to_in_the_wrong_direction", true, 64, 0, cudaMemcpyDeviceToHost,
                    cudaErrorInvalidMemcpyDirection},
        symbol_case{"from_whole", false, 64, 0, cudaMemcpyDeviceToHost, cudaSuccess},
        symbol_case{"from_past_the_end", false, 68, 0, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        symbol_case{"from_in_the_wrong_direction", false, 64, 0, cudaMemcpyHostToDevice,
                    cudaErrorInvalidMemcpyDirection},
        symbol_case{"from_into_host_memory_named_device", false, 64, 0, cudaMemcpyDeviceToDevice,
                    cudaErrorInvalidValue}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Device memory is host memory here. Buffers are tracked so that frees are checked, leaks seen,
// and every copy or fill checked against the allocation it touches, as the runtime does.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "runtime_state.h"

namespace cuda_cpu {
namespace {

// Fresh device memory holds garbage on a GPU; a fixed pattern makes a missing clear show.
constexpr int fresh_memory_pattern = 0xCD;

using buffer_map = std::map<void*, size_t>;

// Answers the injected failure when this allocation is the one chosen. Call with the lock held.
cudaError_t injected_allocation_failure(runtime_state& runtime) {
    if (runtime.allocations_until_failure > 0 && --runtime.allocations_until_failure == 0) {
        return runtime.allocation_failure;
    }
    return cudaSuccess;
}

cudaError_t allocate(buffer_map& buffers, void** pointer, size_t size) {
    auto& runtime = state();
    std::lock_guard guard(runtime.lock);
    if (runtime.driver_missing) return fail(runtime, cudaErrorInsufficientDriver);
    if (!pointer) return fail(runtime, cudaErrorInvalidValue);
    if (const cudaError_t error = injected_allocation_failure(runtime)) return fail(runtime, error);
    void* memory = std::malloc(size ? size : 1);
    if (!memory) return fail(runtime, cudaErrorMemoryAllocation);
    std::memset(memory, fresh_memory_pattern, size);
    buffers[memory] = size;
    *pointer = memory;
    return cudaSuccess;
}

cudaError_t release(buffer_map& buffers, void* pointer) {
    auto& runtime = state();
    std::lock_guard guard(runtime.lock);
    if (runtime.driver_missing) return fail(runtime, cudaErrorInsufficientDriver);
    if (!pointer) return cudaSuccess;
    const auto found = buffers.find(pointer);
    if (found == buffers.end()) return fail(runtime, cudaErrorInvalidValue);
    buffers.erase(found);
    std::free(pointer);
    return cudaSuccess;
}

enum class placement {
    outside,  // in no buffer of the map
    inside,   // the whole range lies in one buffer
    overrun,  // starts in a buffer and runs past its end
};

placement locate(const buffer_map& buffers, const void* pointer, size_t count) {
    auto after = buffers.upper_bound(const_cast<void*>(pointer));
    if (after == buffers.begin()) return placement::outside;
    const auto& [base, size] = *std::prev(after);
    const size_t offset = reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(base);
    // A buffer of 0 bytes still has its one address.
    if (offset >= std::max<size_t>(size, 1)) return placement::outside;
    return count <= size - std::min(offset, size) ? placement::inside : placement::overrun;
}

// One side of a copy or fill. Device memory must be a range inside one device allocation. Host
// memory may be any pointer, but a range that starts in a page-locked or device buffer must fit it.
bool side_is_valid(const runtime_state& runtime, const void* pointer, size_t count, bool on_device) {
    const placement in_device = locate(runtime.device_buffers, pointer, count);
    if (on_device) return in_device == placement::inside;
    if (in_device == placement::overrun) return false;
    return locate(runtime.host_buffers, pointer, count) != placement::overrun;
}

struct copy_sides {
    bool destination_on_device;
    bool source_on_device;
};

// Which sides the kind says are device memory; cudaMemcpyDefault looks at where they are.
bool sides_of(const runtime_state& runtime, cudaMemcpyKind kind, const void* destination, const void* source,
              copy_sides& sides) {
    switch (kind) {
        case cudaMemcpyHostToHost:
            sides = {false, false};
            return true;
        case cudaMemcpyHostToDevice:
            sides = {true, false};
            return true;
        case cudaMemcpyDeviceToHost:
            sides = {false, true};
            return true;
        case cudaMemcpyDeviceToDevice:
            sides = {true, true};
            return true;
        case cudaMemcpyDefault:
            sides = {locate(runtime.device_buffers, destination, 0) != placement::outside,
                     locate(runtime.device_buffers, source, 0) != placement::outside};
            return true;
    }
    return false;
}

// Checks a copy before it touches memory; answers the error to return (recorded as last error).
cudaError_t check_copy(void* destination, const void* source, size_t count, cudaMemcpyKind kind) {
    auto& runtime = state();
    std::lock_guard guard(runtime.lock);
    if (runtime.driver_missing) return fail(runtime, cudaErrorInsufficientDriver);
    copy_sides sides{};
    if (!sides_of(runtime, kind, destination, source, sides))
        return fail(runtime, cudaErrorInvalidMemcpyDirection);
    if (count == 0) return cudaSuccess;
    if (!destination || !source) return fail(runtime, cudaErrorInvalidValue);
    if (!side_is_valid(runtime, destination, count, sides.destination_on_device) ||
        !side_is_valid(runtime, source, count, sides.source_on_device)) {
        return fail(runtime, cudaErrorInvalidValue);
    }
    return cudaSuccess;
}

// A symbol copy stays within the variable; its other side is host or device memory by the kind.
cudaError_t check_symbol_copy(const void* other, bool other_on_device, size_t symbol_size, size_t count,
                              size_t offset) {
    auto& runtime = state();
    std::lock_guard guard(runtime.lock);
    if (runtime.driver_missing) return fail(runtime, cudaErrorInsufficientDriver);
    if (offset > symbol_size || count > symbol_size - offset) return fail(runtime, cudaErrorInvalidValue);
    if (count == 0) return cudaSuccess;
    if (!other || !side_is_valid(runtime, other, count, other_on_device))
        return fail(runtime, cudaErrorInvalidValue);
    return cudaSuccess;
}

}  // namespace

cudaError_t copy_to_symbol(void* symbol, size_t symbol_size, const void* source, size_t count, size_t offset,
                           cudaMemcpyKind kind) {
    if (kind != cudaMemcpyHostToDevice && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault) {
        return with_state(
            [](runtime_state& runtime) { return fail(runtime, cudaErrorInvalidMemcpyDirection); });
    }
    const bool source_on_device = kind == cudaMemcpyDeviceToDevice ||
                                  (kind == cudaMemcpyDefault && with_state([&](runtime_state& runtime) {
                                       return locate(runtime.device_buffers, source, 0) != placement::outside;
                                   }));
    if (const cudaError_t error = check_symbol_copy(source, source_on_device, symbol_size, count, offset)) {
        return error;
    }
    if (count > 0) std::memcpy(static_cast<char*>(symbol) + offset, source, count);
    return cudaSuccess;
}

cudaError_t copy_from_symbol(void* destination, const void* symbol, size_t symbol_size, size_t count,
                             size_t offset, cudaMemcpyKind kind) {
    if (kind != cudaMemcpyDeviceToHost && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault) {
        return with_state(
            [](runtime_state& runtime) { return fail(runtime, cudaErrorInvalidMemcpyDirection); });
    }
    const bool destination_on_device =
        kind == cudaMemcpyDeviceToDevice ||
        (kind == cudaMemcpyDefault && with_state([&](runtime_state& runtime) {
             return locate(runtime.device_buffers, destination, 0) != placement::outside;
         }));
    if (const cudaError_t error =
            check_symbol_copy(destination, destination_on_device, symbol_size, count, offset)) {
        return error;
    }
    if (count > 0) std::memcpy(destination, static_cast<const char*>(symbol) + offset, count);
    return cudaSuccess;
}

namespace testing {

void fail_allocation(int nth, cudaError_t error) {
    with_state([&](runtime_state& runtime) {
        runtime.allocations_until_failure = nth;
        runtime.allocation_failure = error;
    });
}

size_t live_allocations() {
    return with_state(
        [&](runtime_state& runtime) { return runtime.device_buffers.size() + runtime.host_buffers.size(); });
}

}  // namespace testing
}  // namespace cuda_cpu

extern "C" {

cudaError_t cudaMalloc(void** pointer, size_t size) {
    return cuda_cpu::allocate(cuda_cpu::state().device_buffers, pointer, size);
}

cudaError_t cudaFree(void* pointer) {
    return cuda_cpu::release(cuda_cpu::state().device_buffers, pointer);
}

cudaError_t cudaHostAlloc(void** pointer, size_t size, unsigned int) {
    return cuda_cpu::allocate(cuda_cpu::state().host_buffers, pointer, size);
}

cudaError_t cudaFreeHost(void* pointer) {
    return cuda_cpu::release(cuda_cpu::state().host_buffers, pointer);
}

cudaError_t cudaMemcpy(void* destination, const void* source, size_t count, cudaMemcpyKind kind) {
    if (const cudaError_t error = cuda_cpu::check_copy(destination, source, count, kind)) return error;
    if (count > 0) std::memmove(destination, source, count);
    return cudaSuccess;
}

cudaError_t cudaMemset(void* destination, int value, size_t count) {
    if (const cudaError_t error =
            cuda_cpu::check_copy(destination, destination, count, cudaMemcpyDeviceToDevice)) {
        return error;
    }
    if (count > 0) std::memset(destination, value, count);
    return cudaSuccess;
}

}  // extern "C"

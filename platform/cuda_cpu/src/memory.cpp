// Device memory is host memory here; buffers are tracked so that frees are checked and leaks seen.
#include <cstdlib>
#include <cstring>

#include "runtime_state.h"

namespace cuda_cpu {
namespace {

// Fresh device memory holds garbage on a GPU; a fixed pattern makes a missing clear show.
constexpr int fresh_memory_pattern = 0xCD;

// Answers the injected failure when this allocation is the one chosen. Call with the lock held.
cudaError_t injected_allocation_failure(runtime_state& runtime) {
    if (runtime.allocations_until_failure > 0 && --runtime.allocations_until_failure == 0) {
        return runtime.allocation_failure;
    }
    return cudaSuccess;
}

cudaError_t allocate(std::map<void*, size_t>& buffers, void** pointer, size_t size) {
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

cudaError_t release(std::map<void*, size_t>& buffers, void* pointer) {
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

// Checks a copy or fill before it touches memory; answers the error to return.
cudaError_t check_transfer(const void* destination, const void* source, size_t count) {
    auto& runtime = state();
    std::lock_guard guard(runtime.lock);
    if (runtime.driver_missing) return fail(runtime, cudaErrorInsufficientDriver);
    if (count > 0 && (!destination || !source)) return fail(runtime, cudaErrorInvalidValue);
    return cudaSuccess;
}

// A symbol copy must stay within the variable.
cudaError_t check_symbol_transfer(const void* destination, const void* source, size_t symbol_size,
                                  size_t count, size_t offset) {
    if (const cudaError_t error = check_transfer(destination, source, count)) return error;
    if (offset <= symbol_size && count <= symbol_size - offset) return cudaSuccess;
    return with_state([](runtime_state& runtime) { return fail(runtime, cudaErrorInvalidValue); });
}

}  // namespace

cudaError_t copy_to_symbol(void* symbol, size_t symbol_size, const void* source, size_t count,
                           size_t offset) {
    if (const cudaError_t error = check_symbol_transfer(symbol, source, symbol_size, count, offset))
        return error;
    std::memcpy(static_cast<char*>(symbol) + offset, source, count);
    return cudaSuccess;
}

cudaError_t copy_from_symbol(void* destination, const void* symbol, size_t symbol_size, size_t count,
                             size_t offset) {
    if (const cudaError_t error = check_symbol_transfer(destination, symbol, symbol_size, count, offset)) {
        return error;
    }
    std::memcpy(destination, static_cast<const char*>(symbol) + offset, count);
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

cudaError_t cudaMemcpy(void* destination, const void* source, size_t count, cudaMemcpyKind) {
    if (const cudaError_t error = cuda_cpu::check_transfer(destination, source, count)) return error;
    if (count > 0) std::memmove(destination, source, count);
    return cudaSuccess;
}

cudaError_t cudaMemset(void* destination, int value, size_t count) {
    if (const cudaError_t error = cuda_cpu::check_transfer(destination, destination, count)) return error;
    if (count > 0) std::memset(destination, value, count);
    return cudaSuccess;
}

}  // extern "C"

/*
 * Builds each fiber stack as a private anonymous mapping one page larger than asked, with the
 * lowest page made inaccessible as the guard; a failure to map or protect aborts the process, and
 * the destructor unmaps the whole range.
 */
#include "fiber_stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace cuda_cpu {

// Color 5 gives an offset of 5 × 128 = 640 bytes below the top.
fiber_stack::fiber_stack(size_t size, unsigned int color) : size_(size), offset_((color % 32) * 128) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mapping_size_ = size + page;
    mapping_ = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping_ == MAP_FAILED || mprotect(mapping_, page, PROT_NONE) != 0) {
        std::fprintf(stderr, "cuda_cpu: cannot map a fiber stack\n");
        std::abort();
    }
    bottom_ = static_cast<char*>(mapping_) + page;
}

fiber_stack::~fiber_stack() {
    munmap(mapping_, mapping_size_);
}

}  // namespace cuda_cpu

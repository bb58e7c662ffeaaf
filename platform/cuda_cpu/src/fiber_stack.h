// A fiber's stack: a private mapping with an inaccessible guard page below it, so that an
// overflow faults at once instead of corrupting a neighbour.
#pragma once

#include <cstddef>

namespace cuda_cpu {

class fiber_stack {
  public:
    // `color` (0..31) moves the top down by that many cache-line pairs, so that the hot frames of
    // many fibers do not all fall into the same cache sets.
    fiber_stack(size_t size, unsigned int color);
    ~fiber_stack();
    fiber_stack(const fiber_stack&) = delete;
    fiber_stack& operator=(const fiber_stack&) = delete;

    void* bottom() const { return bottom_; }
    size_t size() const { return size_; }
    // Where the first frame goes (the stack grows down from here).
    void* top() const { return static_cast<char*>(bottom_) + size_ - offset_; }
    size_t usable() const { return size_ - offset_; }

  private:
    void* mapping_ = nullptr;
    size_t mapping_size_ = 0;
    void* bottom_ = nullptr;
    size_t size_ = 0;
    size_t offset_ = 0;
};

}  // namespace cuda_cpu

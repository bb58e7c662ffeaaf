// Runs the CUDA threads of one block as fibers on the calling worker thread.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "cuda_cpu_testing.h"

namespace cuda_cpu {

struct block_work {
    dim3 grid;
    dim3 block;
    void (*body)(const void* context);
    const void* context;
    testing::fiber_order order;
    uint64_t launch_number;
};

class block_runner {
  public:
    block_runner();
    ~block_runner();
    block_runner(const block_runner&) = delete;
    block_runner& operator=(const block_runner&) = delete;

    // Runs every CUDA thread of block `linear_block` of the work to its end.
    void run(const block_work& work, unsigned int linear_block);

    // Called by a fiber at __syncthreads: back to the scheduler until the whole block has arrived.
    void wait_at_barrier();

    // The runner of the calling worker thread while it runs a block, else null.
    static block_runner* active();

  private:
    struct fiber;
    static void fiber_entry();
    void switch_to(fiber& target);
    void choose_order(const block_work& work, unsigned int linear_block, unsigned int phase);
    void enter_fiber_indices(const fiber& target) const;

    std::vector<std::unique_ptr<fiber>> fibers_;
    std::vector<unsigned int> order_;
    ucontext_t scheduler_{};
    const void* scheduler_stack_bottom_ = nullptr;
    size_t scheduler_stack_size_ = 0;
    fiber* current_ = nullptr;
    const block_work* work_ = nullptr;
    uint3 block_index_{};
    std::mt19937 shuffle_;
};

}  // namespace cuda_cpu

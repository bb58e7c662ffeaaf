// Runs the CUDA threads of one block on the calling worker thread.
#pragma once

#include <boost/context/detail/fcontext.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "cuda_cpu_testing.h"
#include "fiber_stack.h"

namespace cuda_cpu {

struct block_work {
    dim3 grid;
    dim3 block;
    void (*body)(const void* context);
    const void* context;
    testing::fiber_order order;
    uint64_t launch_number;
};

// The order in which the threads of a block run in one phase between barriers: thread number
// (start + k x step) mod count for k = 0, 1, ... With step 1 it is forward, with count - 1
// reverse, with another step coprime to count a scrambled order; each costs an add and a compare.
struct thread_order {
    unsigned int start = 0;
    unsigned int step = 1;
    unsigned int count = 1;

    unsigned int next(unsigned int thread) const {
        const unsigned int following = thread + step;
        return following >= count ? following - count : following;
    }
};

// Runs on the thread that creates it, only.
class block_runner {
  public:
    block_runner();
    ~block_runner();
    block_runner(const block_runner&) = delete;
    block_runner& operator=(const block_runner&) = delete;

    // Runs every CUDA thread of block `linear_block` of the work to its end.
    void run(const block_work& work, unsigned int linear_block);

    // Called by a CUDA thread at __syncthreads: the next thread runs until the next phase.
    [[gnu::always_inline]] inline void wait_at_barrier();

    // Fibers this runner has started so far.
    size_t fibers_started() const { return fibers_started_; }

  private:
    struct fiber;
    static void fiber_main(boost::context::detail::transfer_t from);
    // Inlined into their callers: every frame between a fiber's start and its jump costs a
    // mispredicted return and a cache line each time the fiber is resumed.
    [[gnu::always_inline]] inline void run_unstarted_threads();
    fiber* take_fiber();
    fiber* next_waiting();
    [[gnu::always_inline]] inline boost::context::detail::transfer_t switch_from(fiber* self);
    [[gnu::always_inline]] inline void arrive(boost::context::detail::transfer_t from, fiber* self);
    thread_order choose_order(unsigned int linear_block, unsigned int phase);
    void prepare_indices(dim3 block);

    std::deque<fiber> fibers_;  // side by side, and never moved while jumps point into them
    std::vector<fiber*> free_;
    // By thread number, the fibers waiting at the barrier: those this phase resumes, and those
    // that have arrived at the next barrier.
    std::vector<fiber*> resuming_;
    std::vector<fiber*> arrived_;
    size_t arrived_count_ = 0;
    std::vector<uint3> thread_indices_;
    dim3 indexed_block_{0, 0, 0};

    const block_work* work_ = nullptr;
    unsigned int threads_ = 0;
    unsigned int unstarted_ = 0;    // threads of the first phase not yet started
    unsigned int next_thread_ = 0;  // the next of them, in the first phase's order
    thread_order first_order_;
    thread_order phase_order_;  // the order of a later phase, walked by
    unsigned int phase_cursor_ = 0;
    unsigned int phase_left_ = 0;  // threads of the order not yet looked at
    fiber* current_ = nullptr;

    boost::context::detail::fcontext_t scheduler_ = nullptr;
    const void* scheduler_stack_bottom_ = nullptr;
    size_t scheduler_stack_size_ = 0;
    void* scheduler_fake_stack_ = nullptr;
    void* scheduler_tsan_fiber_ = nullptr;

    kernel_indices& indices_;  // the owning thread's
    size_t fibers_started_ = 0;
    std::mt19937 shuffle_;
};

}  // namespace cuda_cpu

// Each CUDA thread of a block runs as a plain call until it reaches __syncthreads: one fiber
// runs the threads of the first phase one after the other, and only a thread that waits at a
// barrier keeps the fiber it runs on, while a free fiber goes on with the next threads. A fiber
// whose threads have ended parks, ready to run more, so fibers are made once per worker. A kernel
// without barriers thus costs one fiber per block. When every thread waits or has ended, the
// barrier opens and the waiting threads are resumed, one phase at a time, in an order that
// changes from phase to phase so that a missing barrier shows as a wrong result. A fiber that
// waits or ends hands over straight to the next one (the scheduler only opens each phase), and
// the switches are Boost.Context's fcontext jumps, which make no system call.
#include "block_runner.h"

#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "sanitizer_fibers.h"

namespace cuda_cpu {

constinit thread_local kernel_indices indices{};

namespace {

using boost::context::detail::fcontext_t;
using boost::context::detail::jump_fcontext;
using boost::context::detail::make_fcontext;
using boost::context::detail::transfer_t;

// Kernels keep their locals small; the address sanitizer's instrumented frames need more room.
constexpr size_t fiber_stack_size = sanitizer::address ? 512 * 1024 : 64 * 1024;

}  // namespace

// A fiber: its stack, where it continues, and the CUDA thread it runs.
struct block_runner::fiber {
    fiber_stack stack;
    fcontext_t context = nullptr;
    void* tsan_fiber = nullptr;
    void* fake_stack = nullptr;
    unsigned int thread = 0;
    bool finished = false;

    explicit fiber(unsigned int color)
        : stack(fiber_stack_size, color), tsan_fiber(sanitizer::create_fiber()) {}
    ~fiber() { sanitizer::destroy_fiber(tsan_fiber); }
    fiber(const fiber&) = delete;
    fiber& operator=(const fiber&) = delete;
};

block_runner::block_runner() : indices_(indices), shuffle_(12345) {}

block_runner::~block_runner() = default;

void block_runner::prepare_indices(dim3 block) {
    if (block.x == indexed_block_.x && block.y == indexed_block_.y && block.z == indexed_block_.z) return;
    thread_indices_.resize(size_t{block.x} * block.y * block.z);
    size_t t = 0;
    for (unsigned int z = 0; z < block.z; ++z) {
        for (unsigned int y = 0; y < block.y; ++y) {
            for (unsigned int x = 0; x < block.x; ++x) thread_indices_[t++] = {x, y, z};
        }
    }
    indexed_block_ = block;
}

thread_order block_runner::choose_order(unsigned int linear_block, unsigned int phase) {
    testing::fiber_order order = work_->order;
    if (order == testing::fiber_order::rotating) {
        static constexpr testing::fiber_order turns[] = {
            testing::fiber_order::forward, testing::fiber_order::reverse, testing::fiber_order::shuffled};
        order = turns[(work_->launch_number + linear_block + phase) % 3];
    }
    const unsigned int count = threads_;
    switch (order) {
        case testing::fiber_order::reverse:
            return {count - 1, count - 1, count};
        case testing::fiber_order::shuffled: {
            const unsigned int start = shuffle_() % count;
            unsigned int step = 1;
            do {
                step = 1 + (count > 1 ? shuffle_() % (count - 1) : 0);
            } while (std::gcd(step, count) != 1);
            return {start, step, count};
        }
        default:
            return {0, 1, count};
    }
}

block_runner::fiber* block_runner::take_fiber() {
    if (free_.empty()) {
        fibers_.emplace_back(static_cast<unsigned int>(fibers_.size()));
        free_.push_back(&fibers_.back());
    }
    fiber* taken = free_.back();
    free_.pop_back();
    taken->finished = false;
    return taken;
}

// The next thread of this phase's order that waits to be resumed, or null.
block_runner::fiber* block_runner::next_waiting() {
    while (phase_left_ > 0) {
        const unsigned int thread = phase_cursor_;
        phase_cursor_ = phase_order_.next(thread);
        --phase_left_;
        if (fiber* waiting = resuming_[thread]) {
            resuming_[thread] = nullptr;
            return waiting;
        }
    }
    return nullptr;
}

void block_runner::run(const block_work& work, unsigned int linear_block) {
    work_ = &work;
    threads_ = work.block.x * work.block.y * work.block.z;
    prepare_indices(work.block);
    resuming_.resize(threads_, nullptr);
    arrived_.resize(threads_, nullptr);
    indices_.block = {linear_block % work.grid.x, (linear_block / work.grid.x) % work.grid.y,
                      linear_block / (work.grid.x * work.grid.y)};
    indices_.block_dim = work.block;
    indices_.grid_dim = work.grid;
    ++indices_.block_serial;
    scheduler_tsan_fiber_ = sanitizer::current_fiber();

    block_runner* const outer = indices_.runner;
    indices_.runner = this;

    first_order_ = choose_order(linear_block, 0);
    next_thread_ = first_order_.start;
    unstarted_ = threads_;
    phase_left_ = 0;
    arrived_count_ = 0;
    for (unsigned int phase = 1;; ++phase) {
        const transfer_t from = switch_from(nullptr);
        sanitizer::after_switch(scheduler_fake_stack_, nullptr, nullptr);
        arrive(from, nullptr);
        if (arrived_count_ == 0) break;
        // Every thread now waits at the barrier or has ended: the barrier opens.
        resuming_.swap(arrived_);
        arrived_count_ = 0;
        phase_order_ = choose_order(linear_block, phase);
        phase_cursor_ = phase_order_.start;
        phase_left_ = threads_;
    }

    indices_.runner = outer;
    work_ = nullptr;
}

// Leaves `self` (null: the scheduler) for the next thread to run: a fresh fiber while threads of
// the first phase are left, else the next waiting thread of the phase, else the scheduler.
// Answers what the jump back to `self` brought.
transfer_t block_runner::switch_from(fiber* self) {
    fiber* target = unstarted_ > 0 ? take_fiber() : next_waiting();
    // The fiber after this one will restore its registers from its stack: start fetching them.
    const fiber* following = unstarted_ > 1    ? (free_.empty() ? nullptr : free_.back())
                             : phase_left_ > 0 ? resuming_[phase_cursor_]
                                               : nullptr;
    if (following) __builtin_prefetch(following->context);
    void** fake_stack = self ? &self->fake_stack : &scheduler_fake_stack_;
    current_ = target;
    if (!target) {
        sanitizer::before_switch(fake_stack, scheduler_stack_bottom_, scheduler_stack_size_,
                                 scheduler_tsan_fiber_);
        return jump_fcontext(scheduler_, self);
    }
    if (unstarted_ > 0) {
        ++fibers_started_;
        if (!target->context) {
            target->context =
                make_fcontext(target->stack.top(), target->stack.usable(), &block_runner::fiber_main);
        }
    }
    sanitizer::before_switch(fake_stack, target->stack.bottom(), target->stack.size(), target->tsan_fiber);
    return jump_fcontext(target->context, self);
}

// Settles the context that jumped here: a fiber whose threads ended is free again, one that
// waits at the barrier is kept for the next phase; a jump from the scheduler tells where it
// continues.
void block_runner::arrive(transfer_t from, fiber* self) {
    fiber* const previous = static_cast<fiber*>(from.data);
    if (!previous) {
        scheduler_ = from.fctx;
        current_ = self;
        return;
    }
    previous->context = from.fctx;
    if (previous->finished) {
        free_.push_back(previous);
    } else {
        arrived_[previous->thread] = previous;
        ++arrived_count_;
    }
    current_ = self;
}

void block_runner::run_unstarted_threads() {
    while (unstarted_ > 0) {
        const unsigned int thread = next_thread_;
        next_thread_ = first_order_.next(thread);
        --unstarted_;
        current_->thread = thread;
        indices_.thread = thread_indices_[thread];
        work_->body(work_->context);
    }
}

void block_runner::fiber_main(transfer_t from) {
    block_runner& runner = *indices.runner;
    fiber* const self = runner.current_;
    void* fake_stack = nullptr;  // none saved when the fiber first starts
    for (;;) {
        const void* left_bottom = nullptr;
        size_t left_size = 0;
        sanitizer::after_switch(fake_stack, &left_bottom, &left_size);
        if (!from.data) {
            runner.scheduler_stack_bottom_ = left_bottom;
            runner.scheduler_stack_size_ = left_size;
        }
        runner.arrive(from, self);
        runner.run_unstarted_threads();
        // Parked here, the fiber is free: taken again, it goes on with the threads then unstarted.
        self->finished = true;
        from = runner.switch_from(self);
        fake_stack = self->fake_stack;
    }
}

void block_runner::wait_at_barrier() {
    fiber* const self = current_;
    const transfer_t from = switch_from(self);
    const void* left_bottom = nullptr;
    size_t left_size = 0;
    sanitizer::after_switch(self->fake_stack, &left_bottom, &left_size);
    if (!from.data) {
        scheduler_stack_bottom_ = left_bottom;
        scheduler_stack_size_ = left_size;
    }
    arrive(from, self);
    indices_.thread = thread_indices_[self->thread];
}

void wait_at_barrier(block_runner& runner) {
    runner.wait_at_barrier();
}

}  // namespace cuda_cpu

// Fibers on ucontext: each CUDA thread runs until it reaches a barrier or ends, then the next
// one runs; when all have arrived, the barrier opens and the next phase begins. The order of
// the threads within a phase changes so that a missing barrier shows as a wrong result.
#include "block_runner.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define CUDA_CPU_ASAN 1
#else
#define CUDA_CPU_ASAN 0
#endif

thread_local uint3 threadIdx;
thread_local uint3 blockIdx;
thread_local dim3 blockDim;
thread_local dim3 gridDim;

namespace cuda_cpu {
namespace {

// Kernels keep their locals small; the sanitizer's instrumented frames need more room.
constexpr size_t fiber_stack_size = CUDA_CPU_ASAN ? 512 * 1024 : 64 * 1024;

thread_local block_runner* active_runner = nullptr;

[[noreturn]] void abort_with(const char* what) {
    std::fprintf(stderr, "cuda_cpu: %s\n", what);
    std::abort();
}

}  // namespace

// One CUDA thread: its context and a stack with a guard page below it.
struct block_runner::fiber {
    ucontext_t context{};
    void* mapping = nullptr;
    size_t mapping_size = 0;
    uint3 index{};
    bool waiting = false;
    bool done = false;
    void* fake_stack = nullptr;

    fiber() {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mapping_size = fiber_stack_size + page;
        mapping = mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapping == MAP_FAILED) abort_with("cannot map a fiber stack");
        mprotect(mapping, page, PROT_NONE);
    }
    ~fiber() { munmap(mapping, mapping_size); }
    fiber(const fiber&) = delete;
    fiber& operator=(const fiber&) = delete;

    char* stack_bottom() const { return static_cast<char*>(mapping) + (mapping_size - fiber_stack_size); }
};

block_runner::block_runner() : shuffle_(12345) {
#if CUDA_CPU_ASAN
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    void* bottom = nullptr;
    pthread_attr_getstack(&attributes, &bottom, &scheduler_stack_size_);
    pthread_attr_destroy(&attributes);
    scheduler_stack_bottom_ = bottom;
#endif
}

block_runner::~block_runner() = default;

block_runner* block_runner::active() {
    return active_runner;
}

void block_runner::enter_fiber_indices(const fiber& target) const {
    threadIdx = target.index;
    blockIdx = block_index_;
    blockDim = work_->block;
    gridDim = work_->grid;
}

void block_runner::switch_to(fiber& target) {
    current_ = &target;
    enter_fiber_indices(target);
#if CUDA_CPU_ASAN
    void* scheduler_fake_stack = nullptr;
    __sanitizer_start_switch_fiber(&scheduler_fake_stack, target.stack_bottom(), fiber_stack_size);
    swapcontext(&scheduler_, &target.context);
    __sanitizer_finish_switch_fiber(scheduler_fake_stack, nullptr, nullptr);
#else
    swapcontext(&scheduler_, &target.context);
#endif
    current_ = nullptr;
}

void block_runner::fiber_entry() {
    block_runner& runner = *active_runner;
#if CUDA_CPU_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &runner.scheduler_stack_bottom_, &runner.scheduler_stack_size_);
#endif
    runner.work_->body(runner.work_->context);
    runner.current_->done = true;
#if CUDA_CPU_ASAN
    __sanitizer_start_switch_fiber(nullptr, runner.scheduler_stack_bottom_, runner.scheduler_stack_size_);
#endif
    setcontext(&runner.scheduler_);
}

void block_runner::wait_at_barrier() {
    fiber& self = *current_;
    self.waiting = true;
#if CUDA_CPU_ASAN
    __sanitizer_start_switch_fiber(&self.fake_stack, scheduler_stack_bottom_, scheduler_stack_size_);
    swapcontext(&self.context, &scheduler_);
    __sanitizer_finish_switch_fiber(self.fake_stack, &scheduler_stack_bottom_, &scheduler_stack_size_);
#else
    swapcontext(&self.context, &scheduler_);
#endif
}

void block_runner::choose_order(const block_work& work, unsigned int linear_block, unsigned int phase) {
    std::iota(order_.begin(), order_.end(), 0u);
    testing::fiber_order order = work.order;
    if (order == testing::fiber_order::rotating) {
        static constexpr testing::fiber_order turns[] = {
            testing::fiber_order::forward, testing::fiber_order::reverse, testing::fiber_order::shuffled};
        order = turns[(work.launch_number + linear_block + phase) % 3];
    }
    if (order == testing::fiber_order::reverse) {
        std::reverse(order_.begin(), order_.end());
    } else if (order == testing::fiber_order::shuffled) {
        std::shuffle(order_.begin(), order_.end(), shuffle_);
    }
}

void block_runner::run(const block_work& work, unsigned int linear_block) {
    const unsigned int threads = work.block.x * work.block.y * work.block.z;
    while (fibers_.size() < threads) fibers_.push_back(std::make_unique<fiber>());
    order_.resize(threads);
    work_ = &work;
    block_index_ = {linear_block % work.grid.x, (linear_block / work.grid.x) % work.grid.y,
                    linear_block / (work.grid.x * work.grid.y)};
    for (unsigned int t = 0; t < threads; ++t) {
        fiber& f = *fibers_[t];
        f.index = {t % work.block.x, (t / work.block.x) % work.block.y, t / (work.block.x * work.block.y)};
        f.waiting = false;
        f.done = false;
        getcontext(&f.context);
        f.context.uc_stack.ss_sp = f.stack_bottom();
        f.context.uc_stack.ss_size = fiber_stack_size;
        f.context.uc_link = nullptr;
        makecontext(&f.context, &block_runner::fiber_entry, 0);
    }

    block_runner* const outer = active_runner;
    active_runner = this;
    for (unsigned int phase = 0;; ++phase) {
        choose_order(work, linear_block, phase);
        for (unsigned int t : order_) {
            fiber& f = *fibers_[t];
            if (!f.done && !f.waiting) switch_to(f);
        }
        // Every thread now waits at the barrier or has ended; threads that ended count as arrived.
        bool any_waiting = false;
        for (unsigned int t = 0; t < threads; ++t) {
            fiber& f = *fibers_[t];
            any_waiting = any_waiting || f.waiting;
            f.waiting = false;
        }
        if (!any_waiting) break;
    }
    active_runner = outer;
    work_ = nullptr;
}

}  // namespace cuda_cpu

void __syncthreads() {
    cuda_cpu::block_runner* runner = cuda_cpu::block_runner::active();
    if (runner) runner->wait_at_barrier();
}

// Kernel launches: the configuration is checked as the GPU would, then the blocks are shared
// out among the launching thread and a pool of helper threads; the launch returns when every
// block has ended, so launches on the (only) default stream follow one another as on the device.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "block_runner.h"
#include "runtime_state.h"
#include "sanitizer_fibers.h"

namespace cuda_cpu {
namespace {

block_runner& this_thread_runner() {
    static thread_local block_runner runner;
    return runner;
}

class worker_pool {
  public:
    explicit worker_pool(unsigned int workers) {
        for (unsigned int i = 1; i < workers; ++i) helpers_.emplace_back([this] { serve(); });
    }
    ~worker_pool() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        for (auto& helper : helpers_) helper.join();
    }
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

    unsigned int workers() const { return static_cast<unsigned int>(helpers_.size()) + 1; }

    // Runs every block of the work, the calling thread taking part; answers the fibers started.
    size_t run(const block_work& work, unsigned int blocks) {
        if (blocks == 1 || helpers_.empty()) {
            next_block_.store(0, std::memory_order_relaxed);
            return take_blocks(work, blocks);
        }
        {
            std::lock_guard guard(lock_);
            work_ = &work;
            total_blocks_ = blocks;
            next_block_.store(0, std::memory_order_relaxed);
            helper_fibers_ = 0;
            ++generation_;
        }
        work_ready_.notify_all();
        const size_t own_fibers = take_blocks(work, blocks);
        std::unique_lock guard(lock_);
        work_done_.wait(guard, [&] { return busy_helpers_ == 0; });
        work_ = nullptr;
        return own_fibers + helper_fibers_;
    }

  private:
    // Runs blocks until none is left; answers the fibers this thread started for them.
    size_t take_blocks(const block_work& work, unsigned int blocks) {
        block_runner& runner = this_thread_runner();
        const size_t fibers_before = runner.fibers_started();
        for (unsigned int block = next_block_.fetch_add(1, std::memory_order_relaxed); block < blocks;
             block = next_block_.fetch_add(1, std::memory_order_relaxed)) {
            runner.run(work, block);
        }
        return runner.fibers_started() - fibers_before;
    }

    void serve() {
        uint64_t seen = 0;
        std::unique_lock guard(lock_);
        for (;;) {
            work_ready_.wait(guard, [&] { return stopping_ || (work_ && generation_ != seen); });
            if (stopping_) return;
            seen = generation_;
            const block_work& work = *work_;
            const unsigned int blocks = total_blocks_;
            ++busy_helpers_;
            guard.unlock();
            const size_t fibers = take_blocks(work, blocks);
            guard.lock();
            helper_fibers_ += fibers;
            if (--busy_helpers_ == 0) work_done_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    std::vector<std::thread> helpers_;
    const block_work* work_ = nullptr;
    unsigned int total_blocks_ = 0;
    std::atomic<unsigned int> next_block_{0};
    unsigned int busy_helpers_ = 0;
    size_t helper_fibers_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
};

// One launch at a time, on a pool of the configured size.
struct launch_engine {
    std::mutex lock;
    std::unique_ptr<worker_pool> pool;
};

launch_engine& engine() {
    static launch_engine instance;
    return instance;
}

bool valid_configuration(dim3 grid, dim3 block, int max_threads_per_block) {
    const uint64_t threads = uint64_t{block.x} * block.y * block.z;
    return grid.x >= 1 && grid.y >= 1 && grid.z >= 1 && grid.x <= 2147483647u && grid.y <= 65535 &&
           grid.z <= 65535 && block.x >= 1 && block.y >= 1 && block.z >= 1 && block.x <= 1024 &&
           block.y <= 1024 && block.z <= 64 && threads <= static_cast<uint64_t>(max_threads_per_block);
}

}  // namespace

void launch_grid(dim3 grid, dim3 block, void (*body)(const void* context), const void* context) {
    block_work work{grid, block, body, context, testing::fiber_order::rotating, 0};
    unsigned int workers = 1;
    {
        auto& runtime = state();
        std::lock_guard guard(runtime.lock);
        if (runtime.driver_missing) {
            fail(runtime, cudaErrorInsufficientDriver);
            return;
        }
        if (runtime.launches_until_failure > 0 && --runtime.launches_until_failure == 0) {
            fail(runtime, runtime.launch_failure);
            return;
        }
        if (runtime.current_device < 0 ||
            static_cast<size_t>(runtime.current_device) >= runtime.devices.size()) {
            fail(runtime, cudaErrorNoDevice);
            return;
        }
        const auto& device = runtime.devices[static_cast<size_t>(runtime.current_device)];
        if (!valid_configuration(grid, block, device.properties.maxThreadsPerBlock)) {
            fail(runtime, cudaErrorInvalidConfiguration);
            return;
        }
        work.order = runtime.order;
        work.launch_number = runtime.launches_run++;
        workers = runtime.workers;
    }

    launch_engine& launches = engine();
    std::lock_guard serial(launches.lock);
    if (!launches.pool || launches.pool->workers() != workers) {
        launches.pool.reset();
        launches.pool = std::make_unique<worker_pool>(workers);
    }
    const size_t fibers = launches.pool->run(work, grid.x * grid.y * grid.z);
    with_state([&](runtime_state& runtime) { runtime.fibers_started += fibers; });
}

namespace testing {

void fail_launch(int nth, cudaError_t error) {
    with_state([&](runtime_state& runtime) {
        runtime.launches_until_failure = nth;
        runtime.launch_failure = error;
    });
}

void set_fiber_order(fiber_order order) {
    with_state([&](runtime_state& runtime) { runtime.order = order; });
}

unsigned int default_worker_count() {
    // ThreadSanitizer keeps a state for every fiber (one per CUDA thread waiting at a barrier,
    // per worker), and its cost grows with their number: two workers still run blocks side by side.
    if (sanitizer::thread) return 2;
    return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

void set_worker_count(unsigned int workers) {
    with_state([&](runtime_state& runtime) { runtime.workers = std::max(workers, 1u); });
}

size_t launches_run() {
    return with_state([&](runtime_state& runtime) { return runtime.launches_run; });
}

size_t fibers_started() {
    return with_state([&](runtime_state& runtime) { return runtime.fibers_started; });
}

}  // namespace testing
}  // namespace cuda_cpu

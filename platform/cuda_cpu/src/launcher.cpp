// Kernel launches: the configuration is checked as the GPU would, then the blocks are handed
// to a pool of worker threads; the launch returns when every block has ended, so launches on
// the (only) default stream follow one another as on the device.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "block_runner.h"
#include "runtime_state.h"

namespace cuda_cpu {
namespace {

class worker_pool {
  public:
    worker_pool() {
        const unsigned int hardware = std::max(1u, std::thread::hardware_concurrency());
        // At least two workers, so that blocks really run side by side even on a small machine.
        const unsigned int count = std::clamp(hardware, 2u, 8u);
        for (unsigned int i = 0; i < count; ++i) workers_.emplace_back([this] { serve(); });
    }
    ~worker_pool() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        for (auto& worker : workers_) worker.join();
    }

    void run(const block_work& work, unsigned int blocks) {
        std::lock_guard serial(launch_lock_);
        std::unique_lock guard(lock_);
        work_ = &work;
        total_blocks_ = blocks;
        next_block_ = 0;
        finished_blocks_ = 0;
        ++generation_;
        work_ready_.notify_all();
        work_done_.wait(guard, [&] { return finished_blocks_ == total_blocks_; });
        work_ = nullptr;
    }

  private:
    void serve() {
        block_runner runner;
        uint64_t seen = 0;
        std::unique_lock guard(lock_);
        for (;;) {
            work_ready_.wait(guard, [&] { return stopping_ || (work_ && generation_ != seen); });
            if (stopping_) return;
            seen = generation_;
            while (next_block_ < total_blocks_) {
                const unsigned int block = next_block_++;
                const block_work& work = *work_;
                guard.unlock();
                runner.run(work, block);
                guard.lock();
                if (++finished_blocks_ == total_blocks_) work_done_.notify_all();
            }
        }
    }

    std::mutex launch_lock_;
    std::mutex lock_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    std::vector<std::thread> workers_;
    const block_work* work_ = nullptr;
    unsigned int total_blocks_ = 0;
    unsigned int next_block_ = 0;
    unsigned int finished_blocks_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
};

worker_pool& pool() {
    static worker_pool instance;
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
        if (runtime.current_device < 0 || static_cast<size_t>(runtime.current_device) >= runtime.devices.size()) {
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
    }
    pool().run(work, grid.x * grid.y * grid.z);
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

size_t launches_run() {
    return with_state([&](runtime_state& runtime) { return runtime.launches_run; });
}

}  // namespace testing
}  // namespace cuda_cpu

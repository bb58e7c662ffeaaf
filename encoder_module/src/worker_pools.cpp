/*
 * Runs three pools (import, pre-processing, encoding) of up to four threads, each sharing one
 * command and its hand-over events. pools_create starts the threads, which meet at a barrier and
 * then wait for commands. hand_to_pool hands a command over in two phases. kCommandRunSession
 * calls the session work, and kCommandLeave makes the workers meet at the barrier again and
 * return. pools_terminate hands over leave, joins the threads and frees the events, so
 * pools_create must come first.
 */
#include "worker_pools.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "module_trace.h"
#include "veltcore.h"
#include "win32ipc.h"

using win32ipc::AutoResetEvent;
using win32ipc::signal_and_wait;

namespace {

constexpr int kMaxWorkers = 4;
// Sizes the per-worker arrays, although count never exceeds kMaxWorkers.
constexpr int kSlots = 32;

struct WorkerPool {
    const char* thread_name;  // printf format with the worker's index
    const char* tag;          // trace prefix
    std::atomic<int> command{kCommandNone};
    std::unique_ptr<AutoResetEvent[]> go, ack, go2, ack2;
    std::unique_ptr<AutoResetEvent[]> arrive, release;  // the barrier: count - 1 pairs
    int thread_ids[kSlots];
    bool started[kSlots];
    int count = 0;
};

WorkerPool pools[3];
// Each thread gets a pointer to one element as its argument, and static storage keeps that pointer
// valid while the thread runs.
const int worker_indices[kSlots] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
std::atomic<void (*)(Stage, int)> session_work{nullptr};

// Worker 0 waits until every other worker has arrived, then releases them all.
void meet_at_barrier(WorkerPool& pool, int index) {
    if (index == 0) {
        // Example with count 3: worker 0 waits for arrive[0] and arrive[1] from workers 1 and 2,
        // then sets release[0] and release[1]. With count 1 neither loop runs.
        for (int i = 0; i + 1 < pool.count; ++i) pool.arrive[i].wait();
        for (int i = 0; i + 1 < pool.count; ++i) pool.release[i].set();
    } else {
        signal_and_wait(pool.arrive[index - 1], pool.release[index - 1]);
    }
}

int run_worker(Stage stage, int index) {
    WorkerPool& pool = pools[static_cast<int>(stage)];
    trace_line("%s%2d> thread enter", pool.tag, index);
    meet_at_barrier(pool, index);
    for (;;) {
        // The ack set here stays set until the next hand-over consumes it, so hand_to_pool's first
        // phase blocks only while this worker is still busy with its last command.
        signal_and_wait(pool.ack[index], pool.go[index]);
        const int command = pool.command.load();
        // The command is read before ack2 is signalled, so the hand-over can reset it after the
        // second phase without any worker missing it.
        signal_and_wait(pool.ack2[index], pool.go2[index]);
        if (command == kCommandRunSession) {
            // The handshake and none commands do nothing and loop back to the command wait.
            if (auto work = session_work.load()) work(stage, index);
        } else if (command == kCommandLeave) {
            trace_line("%s%2d> thread leave", pool.tag, index);
            meet_at_barrier(pool, index);
            return 0;
        }
    }
}

int import_worker(void* argument) {
    return run_worker(Stage::import, *static_cast<const int*>(argument));
}
int preprocess_worker(void* argument) {
    return run_worker(Stage::preprocess, *static_cast<const int*>(argument));
}
int encode_worker(void* argument) {
    return run_worker(Stage::encode, *static_cast<const int*>(argument));
}
int (*const thread_functions[3])(void*) = {import_worker, preprocess_worker, encode_worker};

void hand_to_pool(WorkerPool& pool, int command) {
    pool.command = command;
    for (int i = 0; i < pool.count; ++i) {
        // Workers that never started are skipped, since none would answer their events.
        if (pool.started[i]) signal_and_wait(pool.go[i], pool.ack[i]);
    }
    for (int i = 0; i < pool.count; ++i) {
        if (pool.started[i]) signal_and_wait(pool.go2[i], pool.ack2[i]);
    }
    // Reset only after every started worker has signalled ack2, that is, after each has read the
    // command.
    pool.command = kCommandNone;
}

// Stands in at the barrier for a worker that never started, so the others do not wait for it.
void arrive_for_missing_workers(WorkerPool& pool) {
    for (int i = 1; i < pool.count; ++i) {
        if (!pool.started[i]) pool.arrive[i - 1].set();
        // Example with count 4: if worker 2 did not start, arrive[1] is set for it so that worker
        // 0 does not wait. If worker 0 did not start, every release is set, letting the started
        // workers pass.
        if (!pool.started[0]) pool.release[i - 1].set();
    }
}

}  // namespace

void pools_set_session_work(void (*work)(Stage, int)) {
    session_work = work;
}

void pools_create(int threads) {
    pools[0].thread_name = "H264_imp_%d", pools[0].tag = "IMP";
    pools[1].thread_name = "H264_pre_%d", pools[1].tag = "PRE";
    pools[2].thread_name = "H264_enc_%d", pools[2].tag = "ENC";
    // Clamped to 0..4; threads 8 gives 4 and -1 gives 0.
    const int count = std::max(std::min(threads, kMaxWorkers), 0);
    for (WorkerPool& pool : pools) {
        pool.count = count;
        pool.command = kCommandNone;
        const int pairs = std::max(count - 1, 0);
        pool.arrive = std::make_unique<AutoResetEvent[]>(pairs);
        pool.release = std::make_unique<AutoResetEvent[]>(pairs);
        pool.go = std::make_unique<AutoResetEvent[]>(count);
        pool.ack = std::make_unique<AutoResetEvent[]>(count);
        pool.go2 = std::make_unique<AutoResetEvent[]>(count);
        pool.ack2 = std::make_unique<AutoResetEvent[]>(count);
        std::fill(std::begin(pool.thread_ids), std::end(pool.thread_ids), -1);
        std::fill(std::begin(pool.started), std::end(pool.started), false);
    }
    for (int p = 0; p < 3; ++p) {
        WorkerPool& pool = pools[p];
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, pool.thread_name, i);
            pool.thread_ids[i] =
                mp_start_thread(name, thread_functions[p], const_cast<int*>(&worker_indices[i]));
            // A thread id of 0 or below counts as not started.
            pool.started[i] = pool.thread_ids[i] > 0;
        }
        arrive_for_missing_workers(pool);
    }
    // Returns only after each started worker has passed the entry barrier and read the handshake.
    for (WorkerPool& pool : pools) hand_to_pool(pool, kCommandHandshake);
}

void pools_terminate() {
    for (WorkerPool& pool : pools) hand_to_pool(pool, kCommandLeave);
    for (WorkerPool& pool : pools) arrive_for_missing_workers(pool);
    // Joins the encoding pool first, then pre-processing, then import.
    for (int p = 2; p >= 0; --p) {
        WorkerPool& pool = pools[p];
        for (int i = 0; i < pool.count; ++i) {
            if (pool.started[i]) mp_join_thread(pool.thread_ids[i], -1);
            pool.thread_ids[i] = -1;
            pool.started[i] = false;
        }
    }
    for (WorkerPool& pool : pools) {
        pool.go.reset(), pool.ack.reset(), pool.go2.reset(), pool.ack2.reset();
        pool.arrive.reset(), pool.release.reset();
        pool.count = 0;
    }
}

int pools_started_count(Stage stage) {
    const WorkerPool& pool = pools[static_cast<int>(stage)];
    return static_cast<int>(std::count(pool.started, pool.started + pool.count, true));
}

bool pools_worker_started(Stage stage, int index) {
    const WorkerPool& pool = pools[static_cast<int>(stage)];
    return index >= 0 && index < pool.count && pool.started[index];
}

int pools_worker_count() {
    for (const WorkerPool& pool : pools) {
        // Gives zero when any pool is empty or its first worker did not start; otherwise the
        // shared count, even if some later worker failed to start.
        if (pool.count == 0 || !pool.started[0]) return 0;
    }
    return pools[0].count;
}

void pools_hand_command(int command) {
    for (WorkerPool& pool : pools) hand_to_pool(pool, command);
}

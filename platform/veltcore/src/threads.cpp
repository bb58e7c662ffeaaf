// Threads, mutexes, conditions and clocks on pthreads and CLOCK_MONOTONIC.
#include <pthread.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "veltcore.h"

// Wraps the pthread type so that C callers hold only an opaque pointer.
struct __mutex_str {
    pthread_mutex_t mutex;
};
struct __cond_str {
    pthread_cond_t cond;
};

namespace {

// Shared by the table and the running thread; the thread writes result, and the joiner reads it
// only after join.
struct thread_record {
    std::thread thread;
    int result = 0;
};
std::mutex thread_table_lock;
// Maps ids to records; ids count up from 1 and are never reused.
std::map<int, thread_record*> thread_table;
int next_thread_id = 1;

// An absolute CLOCK_MONOTONIC deadline; negative spans count as 0. With tv_nsec 900,000,000 and
// 200,000,000 ns: total 1,100,000,000, so tv_sec + 1 and tv_nsec 100,000,000.
timespec monotonic_after(int64_t nanoseconds) {
    timespec when;
    clock_gettime(CLOCK_MONOTONIC, &when);
    int64_t total = when.tv_nsec + (nanoseconds > 0 ? nanoseconds : 0);
    when.tv_sec += total / 1000000000;
    when.tv_nsec = total % 1000000000;
    return when;
}

}  // namespace

extern "C" {

// Returns a new id, or -1 when function is null or the thread cannot be started.
int mp_start_thread(const char* name, int (*function)(void*), void* argument) {
    if (!function) return -1;
    auto* record = new thread_record;
    // Cut to 15 characters because Linux thread names take 16 bytes including the terminator.
    std::string thread_name = name ? std::string(name).substr(0, 15) : std::string();
    try {
        record->thread = std::thread([record, function, argument, thread_name] {
            if (!thread_name.empty()) pthread_setname_np(pthread_self(), thread_name.c_str());
            record->result = function(argument);
        });
    } catch (const std::system_error&) {
        delete record;
        return -1;
    }
    // The id is assigned after the thread starts; the thread never reads it.
    std::lock_guard guard(thread_table_lock);
    int id = next_thread_id++;
    thread_table[id] = record;
    return id;
}

// Removes the entry under the lock and joins outside it, so other calls are not held up; an
// unknown or already joined id gives -1. The int is ignored.
int mp_join_thread(int id, int) {
    thread_record* record;
    {
        std::lock_guard guard(thread_table_lock);
        auto found = thread_table.find(id);
        if (found == thread_table.end()) return -1;
        record = found->second;
        thread_table.erase(found);
    }
    record->thread.join();
    int result = record->result;
    delete record;
    return result;
}

// A default (non-recursive) mutex; both ints are ignored.
__mutex_str* mp_new_mutex(int, int) {
    auto* mutex = new __mutex_str;
    pthread_mutex_init(&mutex->mutex, nullptr);
    return mutex;
}
void mp_get_mutex(__mutex_str* mutex) {
    if (mutex) pthread_mutex_lock(&mutex->mutex);
}
void mp_release_mutex(__mutex_str* mutex) {
    if (mutex) pthread_mutex_unlock(&mutex->mutex);
}
void mp_delete_mutex(__mutex_str* mutex) {
    if (!mutex) return;
    pthread_mutex_destroy(&mutex->mutex);
    delete mutex;
}

__cond_str* mp_new_cond(void) {
    auto* cond = new __cond_str;
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Binds the condition to CLOCK_MONOTONIC so that monotonic_after deadlines are read on the
    // same clock.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&cond->cond, &attributes);
    pthread_condattr_destroy(&attributes);
    return cond;
}
void mp_signal_cond(__cond_str* cond) {
    // Broadcast: every waiter wakes, not just one.
    if (cond) pthread_cond_broadcast(&cond->cond);
}
void mp_delete_cond(__cond_str* cond) {
    if (!cond) return;
    pthread_cond_destroy(&cond->cond);
    delete cond;
}
// The caller must hold mutex. Returns 1 when woken (which may be spurious, so recheck the
// condition), and 0 on timeout, error or a null argument.
int mp_cond_timedwait(__cond_str* cond, __mutex_str* mutex, int64_t nanoseconds) {
    if (!cond || !mutex) return 0;
    timespec deadline = monotonic_after(nanoseconds);
    return pthread_cond_timedwait(&cond->cond, &mutex->mutex, &deadline) == 0 ? 1 : 0;
}

void mp_timedwait(int64_t nanoseconds) {
    timespec deadline = monotonic_after(nanoseconds);
    // The deadline is absolute, so a wait interrupted by a signal resumes with the time that is
    // left, not with the whole span.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// Seconds from an unspecified starting point; only differences carry meaning.
double mp_getclock(void) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Never less than 1. Nonzero logical returns the online count at once.
int mp_get_numcpu(int logical) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online < 1) online = 1;
    if (logical) return static_cast<int>(online);
    // Physical cores: distinct (package, core) pairs; fall back to the logical count.
    std::set<std::pair<std::string, std::string>> cores;
    for (long cpu = 0; cpu < online; ++cpu) {
        std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        std::ifstream package(base + "physical_package_id"), core(base + "core_id");
        std::string package_id, core_id;
        // If either topology file of any CPU cannot be read, the logical count is returned
        // instead.
        if (!(package >> package_id) || !(core >> core_id)) return static_cast<int>(online);
        cores.insert({package_id, core_id});
    }
    return cores.empty() ? static_cast<int>(online) : static_cast<int>(cores.size());
}

// Free means free plus buffer RAM, scaled by mem_unit (treated as 1 when 0). Returns 0 if sysinfo
// fails; info may be null.
uint64_t mem_info(mem_info_str* info) {
    struct sysinfo system;
    if (sysinfo(&system) != 0) return 0;
    uint64_t unit = system.mem_unit ? system.mem_unit : 1;
    uint64_t free_bytes = (static_cast<uint64_t>(system.freeram) + system.bufferram) * unit;
    if (info) {
        info->total_bytes = static_cast<uint64_t>(system.totalram) * unit;
        info->free_bytes = free_bytes;
    }
    return free_bytes;
}

}  // extern "C"

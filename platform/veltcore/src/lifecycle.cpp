// Life cycle: the pool token and the balanced initialisation counter.
#include <atomic>

#include "veltcore.h"

namespace {
std::atomic<int> initialize_count{0};
int pool_token;
}  // namespace

extern "C" {
void* qv_create_autorelease_pool(void) { return &pool_token; }
void qv_release_autorelease_pool(void*) {}
int qv_fast_initialize(const char*, bool) { return ++initialize_count; }
void qv_closedown(void) {
    int count = initialize_count.load();
    while (count > 0 && !initialize_count.compare_exchange_weak(count, count - 1)) {
    }
}
int qv_initialize_count(void) { return initialize_count.load(); }
}

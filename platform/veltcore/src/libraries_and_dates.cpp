// Dynamic libraries (dlopen) and local dates.
#include <dlfcn.h>

#include <cstdio>
#include <ctime>

#include "veltcore.h"

extern "C" {
// RTLD_NOW resolves every symbol while loading, so missing ones fail here and not at first use;
// RTLD_LOCAL keeps the library's symbols away from later loads. The int argument is ignored.
void* qv_open_library(const char* path, int) { return path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr; }
void* qv_resolve_symbol(void* library, const char* name) {
    return library && name ? dlsym(library, name) : nullptr;
}
void qv_close_library(void* library, bool) {
    if (library) dlclose(library);
}
}

// Takes the current time once, at construction.
date::date() : seconds_since_epoch_(static_cast<int64_t>(std::time(nullptr))) {}

void date::format(char* out, bool with_time) const {
    if (!out) return;
    std::time_t when = static_cast<std::time_t>(seconds_since_epoch_);
    std::tm local{};
    localtime_r(&when, &local);
    // strftime writes at most 64 bytes, so out must hold 64.
    std::strftime(out, 64, with_time ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d", &local);
}

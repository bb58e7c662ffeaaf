/*
 * Forwards printf-style lines to one client callback; the target is read under a lock but called
 * outside it, and with no target a line is dropped before formatting.
 */
#include "module_trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex target_lock;
avc_e_trace target = nullptr;
void* target_opaque = nullptr;

}  // namespace

void set_trace_target(avc_e_trace trace, void* opaque) {
    std::lock_guard guard(target_lock);
    target = trace;
    target_opaque = opaque;
}

void trace_line(const char* format, ...) {
    avc_e_trace trace;
    void* opaque;
    {
        std::lock_guard guard(target_lock);
        trace = target;
        opaque = target_opaque;
    }
    if (!trace) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    // Longer lines are cut to 1023 characters.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    trace(opaque, line);
}

// Trace lines of the module: handed to the `trace` notification of the session's record.
#pragma once

#include "qv_h264.h"

// Sets where trace lines go (the record copy's trace and notify_opaque; null: nowhere).
void set_trace_target(avc_e_trace trace, void* opaque);
void trace_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

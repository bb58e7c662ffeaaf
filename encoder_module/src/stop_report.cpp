/*
 * Keeps how one session ends. The first of stop_error, stop_normal_end or stop_abort_user after
 * stop_reset wins the counter, writes code and message, then publishes the reason, calls the wake
 * callback and logs the message. Later reports return at once, and readers use stop_reported,
 * stop_reason and stop_info.
 */
#include "stop_report.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "module_trace.h"
#include "veltcore.h"

namespace {

// Counts reports since the last reset; only the call that moves it from 0 to 1 writes code and
// message.
std::atomic<int> stop_count{0};
std::atomic<int> reason{AVC_E_STOPPED_NONE};
int code = 0;
// Filled by snprintf, so a longer text is cut to fit the buffer.
char message[65536];
std::atomic<void (*)()> wake_stages{nullptr};

// True for the one report that fixes the session's end.
bool first_report() { return stop_count.fetch_add(1) + 1 == 1; }

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void finish(int fixed_reason) {
    // The reason is published last: whoever sees it may read code and message.
    reason.store(fixed_reason);
    // Runs on the reporting thread after the reason is stored, so any stage it wakes already sees
    // stop_reported() true.
    if (auto wake = wake_stages.load()) wake();
    if (fixed_reason == AVC_E_STOPPED_NORMAL_END) {
        msgdebug("H264: %s", message);
    } else {
        msgerror("H264: %s", message);
    }
}

}  // namespace

void stop_reset() {
    stop_count = 0;
    reason = AVC_E_STOPPED_NONE;
    code = 0;
    std::memset(message, 0, sizeof message);
}

void stop_error(const char* source_file, int line, int failing_code, const char* text) {
    if (!first_report()) return;
    // Both a null text and an empty one become "Unknown".
    const char* reason_text = text && *text ? text : "Unknown";
    code = failing_code;
    trace_line("Error: %s\n%s line %d, thr %d, code %d", reason_text, base_name(source_file), line, -1, failing_code);
    std::snprintf(message, sizeof message, "%s (%s, %d)", reason_text, base_name(source_file), line);
    finish(AVC_E_STOPPED_ERROR);
}

void stop_normal_end() {
    if (!first_report()) return;
    code = 0;
    trace_line("Error: thr_error_eof(AVC_E_STOPPED_NORMAL_END)");
    std::snprintf(message, sizeof message, "EOF reached, normal end");
    finish(AVC_E_STOPPED_NORMAL_END);
}

void stop_abort_user() {
    if (!first_report()) return;
    code = -1;
    trace_line("Error: thr_error_abort(AVC_E_STOPPED_ABORT_USER)");
    std::snprintf(message, sizeof message, "Abort caused by user interrupt");
    finish(AVC_E_STOPPED_ABORT_USER);
}

bool stop_reported() { return reason.load() != AVC_E_STOPPED_NONE; }
int stop_reason() { return reason.load(); }

avc_e_stop_info stop_info() {
    avc_e_stop_info info{};
    info.reason = reason.load();
    info.code = code;
    // Points into this file's own buffer, so stop_reset empties the text a caller still holds.
    info.message = message;
    return info;
}

void stop_set_wake(void (*wake)()) { wake_stages = wake; }

// How a session ends: the first stop report of a session fixes its reason, code and message,
// tells the host (msgerror / msgdebug "H264: %s") and wakes the stages waiting inside the module.
#pragma once

#include "qv_h264.h"

// Clears the stop state (no reason, code 0, empty message): at session init and start.
void stop_reset();
// The stages report with these; only the first report of a session counts.
void stop_error(const char* source_file, int line, int code, const char* text);
void stop_normal_end();
void stop_abort_user();
// Whether a report has fixed the end, and its reason (AVC_E_STOPPED_NONE when none has).
bool stop_reported();
int stop_reason();
// The record notify_session_leave receives; valid until the next reset.
avc_e_stop_info stop_info();
// Called after the first report of a session (the session's wake-up of its stages).
void stop_set_wake(void (*wake)());

#define STOP_ERROR(code, text) stop_error(__FILE__, __LINE__, (code), (text))

// The module's exported calls: registration, worker pools and sessions.
#include <cinttypes>

#include "module_trace.h"
#include "qv_h264.h"
#include "registered_callbacks.h"
#include "session.h"
#include "worker_pools.h"

extern "C" {

// Each registration only stores its argument in the shared `registered` record, replacing any
// earlier value, so a null argument clears it; the session stages load the current value when they
// make the call.
void avc_register_opaqueptr(void* opaque) { registered.opaque = opaque; }
void avc_register__avc_e_notify_i32_analyze(avc_e_notify_i32_analyze cb) { registered.notify_i32_analyze = cb; }
void avc_register__avc_e_notify_gop(avc_e_notify_gop cb) { registered.notify_gop = cb; }
void avc_register__avc_e_imp_load(avc_e_imp_load cb) { registered.imp_load = cb; }
void avc_register__avc_e_imp_free(avc_e_imp_free cb) { registered.imp_free = cb; }
void avc_register__avc_e_stm_allocate(avc_e_stm_allocate cb) { registered.stm_allocate = cb; }
void avc_register__avc_e_stm_commit(avc_e_stm_commit cb) { registered.stm_commit = cb; }
void avc_register__avc_e_decode_allocate(avc_e_decode_allocate cb) { registered.decode_allocate = cb; }
void avc_register__avc_e_decode_commit(avc_e_decode_commit cb) { registered.decode_commit = cb; }
void avc_register__avc_e_filt_allocate(avc_e_filt_allocate cb) { registered.filt_allocate = cb; }
void avc_register__avc_e_filt_commit(avc_e_filt_commit cb) { registered.filt_commit = cb; }

// Only `threads` is used, to build the pools, and `sysinfo` only for the trace, where a null
// sysinfo shows a limit of 0; the name and the other three ints are ignored.
int avc_e_create(char*, int threads, int, int, int, const avc_e_sysinfo* sysinfo) {
    trace_line(">> avc_e_create() enter");
    trace_line(">>> %" PRIu64 " %d", sysinfo ? sysinfo->mem_limit : 0, 4096);
    trace_line(">>> cores log=%d phy=%d", 4, 4);
    if (pools_worker_count() > 0) pools_terminate();  // a second create replaces the pools
    pools_create(threads);
    // The count is read back after creation, so the trace shows the workers the pools actually
    // report.
    const int workers = pools_worker_count();
    trace_line(">>> thr_cnt = %d/%d/%d [%d]", workers, workers, workers, 0);
    trace_line(">> avc_e_create() leave");
    return 0;
}

int avc_e_terminate(void) {
    trace_line(">> avc_e_terminate() enter");
    pools_terminate();
    trace_line(">> avc_e_terminate() leave");
    return 0;
}

// The trailing int is ignored and session_init's result is passed on unchanged: 0 when prepared,
// -1 for a missing or rejected record or no running pools, -2 when the encoder cannot open, with
// the reason in errbuf.
int avc_e_session_init(char* errbuf, const avc_e_param* param, int) {
    trace_line(">> avc_e_session_init() enter");
    const int result = session_init(errbuf, param);
    trace_line(">> avc_e_session_init() leave %d", result);
    return result;
}

int avc_e_session_start(void) {
    trace_line(">> avc_e_session_start()");
    return session_start();
}

// Only requests the stop and returns at once; avc_e_session_stop_sync also waits until every stage
// has left.
int avc_e_session_stop(void) {
    trace_line(">> avc_e_session_stop()");
    session_stop();
    return 0;
}

int avc_e_session_stop_sync(void) {
    trace_line(">> avc_e_session_stop_sync() enter");
    session_stop_sync();
    trace_line(">> avc_e_session_stop_sync() leave");
    return 0;
}

// The arguments are ignored; a prepared session is stopped, waited for and then released.
int avc_e_session_done(char*, int, int) {
    trace_line(">> avc_e_session_done()");
    return session_done();
}

}  // extern "C"

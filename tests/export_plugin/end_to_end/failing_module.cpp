// A copy of the encoder module that fails on purpose: it forwards every call to the real module
// (FAILING_MODULE_TARGET names its file) and, after FAILING_MODULE_AFTER access units, answers
// the module's stream hand-over with an error, as a failing encoder would stop its session; with
// FAILING_MODULE_INIT set, avc_e_session_init fails instead.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "qv_h264.h"

namespace {

// Opens the module named by FAILING_MODULE_TARGET once, on the first call, and hands the same
// handle to every later call; without the variable, or if dlopen fails, the handle is null.
void* realModule() {
    static void* handle = [] {
        const char* path = std::getenv("FAILING_MODULE_TARGET");
        // RTLD_NOW resolves all of the module's symbols when it loads, so a missing symbol makes
        // this dlopen fail rather than a later call.
        return path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    }();
    return handle;
}

// Looks up `name` in the real module on every call and casts it to the exported function's type;
// with a null handle it gives null.
template <typename Function>
Function real(const char* name) {
    void* module = realModule();
    return module ? reinterpret_cast<Function>(dlsym(module, name)) : nullptr;
}

// The commit callback the client registered; failingCommit passes hand-overs through to it until
// the failure begins.
avc_e_stm_commit clientCommit = nullptr;
// Counts stream hand-overs since the client last registered its commit callback.
std::atomic<int> commits{0};

int failingCommit(void* opaque, char* errbuf, int view, int size) {
    const char* after = std::getenv("FAILING_MODULE_AFTER");
    // With FAILING_MODULE_AFTER=3, hand-overs 1 to 3 go to the client and the fourth and every
    // later one fail, reporting 3; with the variable unset, the first one already fails.
    if (++commits > (after ? std::atoi(after) : 0)) {
        std::snprintf(errbuf, AVC_E_ERRBUF_SIZE, "injected failure after %d access units", commits - 1);
        return -1;
    }
    return clientCommit ? clientCommit(opaque, errbuf, view, size) : -1;
}

}  // namespace

// Defines an exported C function with the given signature that calls the real module's function of
// the same name, found through its stringized name, with the same arguments.
#define FORWARD(result, name, parameters, arguments)        \
    extern "C" AVC_E_EXPORT result name parameters {        \
        return real<result(*) parameters>(#name) arguments; \
    }

FORWARD(void, avc_register_opaqueptr, (void* opaque), (opaque))
FORWARD(void, avc_register__avc_e_notify_i32_analyze, (avc_e_notify_i32_analyze cb), (cb))
FORWARD(void, avc_register__avc_e_notify_gop, (avc_e_notify_gop cb), (cb))
FORWARD(void, avc_register__avc_e_imp_load, (avc_e_imp_load cb), (cb))
FORWARD(void, avc_register__avc_e_imp_free, (avc_e_imp_free cb), (cb))
FORWARD(void, avc_register__avc_e_stm_allocate, (avc_e_stm_allocate cb), (cb))
FORWARD(void, avc_register__avc_e_decode_allocate, (avc_e_decode_allocate cb), (cb))
FORWARD(void, avc_register__avc_e_decode_commit, (avc_e_decode_commit cb), (cb))
FORWARD(void, avc_register__avc_e_filt_allocate, (avc_e_filt_allocate cb), (cb))
FORWARD(void, avc_register__avc_e_filt_commit, (avc_e_filt_commit cb), (cb))
FORWARD(int, avc_e_session_done, (char* errbuf, int keepVinfo, int keepI32File),
        (errbuf, keepVinfo, keepI32File))
FORWARD(int, avc_e_session_start, (), ())
FORWARD(int, avc_e_session_stop, (), ())
FORWARD(int, avc_e_session_stop_sync, (), ())
FORWARD(void, avc_e_param_def, (int isSD, int code, avc_e_param* param), (isSD, code, param))
FORWARD(int, avc_e_create, (char* errbuf, int threads, int a, int b, int c, const avc_e_sysinfo* info),
        (errbuf, threads, a, b, c, info))
FORWARD(int, avc_e_terminate, (), ())
FORWARD(void, avc_e_param_chk, (int isSD, int code, avc_e_param* param), (isSD, code, param))
FORWARD(int, avc_e_is_SD, (int width, int height), (width, height))

extern "C" AVC_E_EXPORT void avc_register__avc_e_stm_commit(avc_e_stm_commit cb) {
    // Keeps the client's callback and gives the real module failingCommit in its place, so every
    // hand-over passes the counter first; the count restarts with each registration.
    clientCommit = cb;
    commits = 0;
    real<void (*)(avc_e_stm_commit)>("avc_register__avc_e_stm_commit")(failingCommit);
}

extern "C" AVC_E_EXPORT int avc_e_session_init(char* errbuf, const avc_e_param* param, int openVinfo) {
    // Only whether the variable is set counts, not its value.
    if (std::getenv("FAILING_MODULE_INIT")) {
        std::snprintf(errbuf, AVC_E_ERRBUF_SIZE, "injected init failure");
        return -1;
    }
    return real<int (*)(char*, const avc_e_param*, int)>("avc_e_session_init")(errbuf, param, openVinfo);
}

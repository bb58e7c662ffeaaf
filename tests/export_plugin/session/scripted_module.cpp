// A stand-in for the encoder module that follows a script instead of encoding: it pulls the
// session's pictures in display order, reads each one whole, and hands back one access unit of
// a prepared Annex B stream (SCRIPTED_MODULE_STREAM) per picture, as the real module would. Its
// environment makes it fail on cue:
//   SCRIPTED_MODULE_FAIL_AT=n     the session stops with an error before access unit n
//   SCRIPTED_MODULE_LEAVE_DELAY=ms  the session reports its end that much later
//   SCRIPTED_MODULE_FAIL_CALLS=1  avc_e_session_stop_sync, _done and avc_e_terminate fail
//   SCRIPTED_MODULE_VIEW=1        access units are handed over as view 1
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "qv_h264.h"

namespace {

// These are the callbacks the session registers through the avc_register_ functions. runSession
// calls all four unchecked, each with opaque as its first argument, so all four must be registered
// before avc_e_session_start.
struct Callbacks {
    void* opaque = nullptr;
    avc_e_imp_load load = nullptr;
    avc_e_imp_free release = nullptr;
    avc_e_stm_allocate allocate = nullptr;
    avc_e_stm_commit commit = nullptr;
} callbacks;

// This copy of the avc_e_session_init parameters gives runSession the picture size and the enter
// and leave notifiers.
avc_e_param record;
std::vector<std::vector<uint8_t>> accessUnits;
std::thread worker;
// Set by either stop call and checked before each picture, so a stop takes effect at the next
// picture boundary.
std::atomic<bool> stopRequested{false};

// An unset variable yields -1. atol turns non-numeric text into 0, so such a value counts as 0,
// and for FAIL_AT that means failing at picture 0.
long setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::atol(value) : -1;
}

// The stream is cut at each 00 00 00 01 start code whose NAL unit type is 9, an access unit
// delimiter. Bytes before the first delimiter are dropped, and each unit runs to the next
// delimiter or to the end of the stream.
std::vector<std::vector<uint8_t>> splitAtDelimiters(const std::vector<uint8_t>& stream) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
            (stream[i + 4] & 0x1f) == 9) {
            starts.push_back(i);
        }
    }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        units.emplace_back(stream.begin() + static_cast<long>(starts[k]),
                           stream.begin() + static_cast<long>(end));
    }
    return units;
}

// Every exit from runSession goes through here, so the leave notice is sent once per session,
// after any scripted delay.
void leave(int reason, int code, const char* message) {
    const long delay = setting("SCRIPTED_MODULE_LEAVE_DELAY");
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    avc_e_stop_info info{reason, code, {}, message};
    if (record.notify_session_leave) record.notify_session_leave(record.notify_opaque, &info);
}

void runSession() {
    if (record.notify_session_enter) record.notify_session_enter(record.notify_opaque, 0);
    const long failAt = setting("SCRIPTED_MODULE_FAIL_AT");
    const int view = setting("SCRIPTED_MODULE_VIEW") == 1 ? 1 : 0;
    char errbuf[AVC_E_ERRBUF_SIZE] = "";
    // frame counts pictures in display order. A load result of -1 ends the stream normally; any
    // other negative result is an error whose text is in errbuf.
    for (int frame = 0;; ++frame) {
        if (stopRequested) return leave(AVC_E_STOPPED_ABORT_USER, -1, "Abort caused by user interrupt");
        int id = -1;
        void* picture = nullptr;
        uint8_t timecode[4];
        const int loaded =
            callbacks.load(callbacks.opaque, errbuf, &record, 0, frame, &id, &picture, timecode);
        if (loaded == -1) break;
        if (loaded < 0) return leave(AVC_E_STOPPED_ERROR, loaded, errbuf);
        // Read the whole picture, as the encoder would copy it.
        const auto* bytes = static_cast<const volatile uint8_t*>(picture);
        unsigned sum = 0;
        for (long i = 0; i < static_cast<long>(record.pitch) * record.height; ++i) sum += bytes[i];
        (void)sum;
        const int freed = callbacks.release(callbacks.opaque, errbuf, &record, 0, frame, id);
        if (freed < 0) return leave(AVC_E_STOPPED_ERROR, freed, errbuf);
        // Picture n is loaded and released, but its access unit is never committed, so FAIL_AT=10
        // leaves units 0 to 9 in the file.
        if (frame == failAt)
            return leave(AVC_E_STOPPED_ERROR, -5, "scripted failure (scripted_module.cpp, 1)");
        // Units repeat in a cycle when the clip outlasts the stream: with 60 units, picture 60
        // gets unit 0 again.
        const std::vector<uint8_t>& unit = accessUnits[static_cast<size_t>(frame) % accessUnits.size()];
        void* buffer = callbacks.allocate(callbacks.opaque, errbuf, view, static_cast<int>(unit.size()));
        if (!buffer) return leave(AVC_E_STOPPED_ERROR, -1, "no stream buffer");
        std::memcpy(buffer, unit.data(), unit.size());
        if (callbacks.commit(callbacks.opaque, errbuf, view, static_cast<int>(unit.size())) < 0) {
            return leave(AVC_E_STOPPED_ERROR, -1, errbuf);
        }
    }
    leave(AVC_E_STOPPED_NORMAL_END, 0, "EOF reached, normal end");
}

// With SCRIPTED_MODULE_FAIL_CALLS=1 each caller reports failure; any other value lets it succeed.
int failingCall() {
    return setting("SCRIPTED_MODULE_FAIL_CALLS") == 1 ? -1 : 0;
}

}  // namespace

extern "C" {

AVC_E_EXPORT void avc_register_opaqueptr(void* opaque) {
    callbacks.opaque = opaque;
}
AVC_E_EXPORT void avc_register__avc_e_notify_i32_analyze(avc_e_notify_i32_analyze) {}
AVC_E_EXPORT void avc_register__avc_e_notify_gop(avc_e_notify_gop) {}
AVC_E_EXPORT void avc_register__avc_e_imp_load(avc_e_imp_load cb) {
    callbacks.load = cb;
}
AVC_E_EXPORT void avc_register__avc_e_imp_free(avc_e_imp_free cb) {
    callbacks.release = cb;
}
AVC_E_EXPORT void avc_register__avc_e_stm_allocate(avc_e_stm_allocate cb) {
    callbacks.allocate = cb;
}
AVC_E_EXPORT void avc_register__avc_e_stm_commit(avc_e_stm_commit cb) {
    callbacks.commit = cb;
}
AVC_E_EXPORT void avc_register__avc_e_decode_allocate(avc_e_decode_allocate) {}
AVC_E_EXPORT void avc_register__avc_e_decode_commit(avc_e_decode_commit) {}
AVC_E_EXPORT void avc_register__avc_e_filt_allocate(avc_e_filt_allocate) {}
AVC_E_EXPORT void avc_register__avc_e_filt_commit(avc_e_filt_commit) {}
// For example, 960x640 counts as SD, while 961x640 does not.
AVC_E_EXPORT int avc_e_is_SD(int width, int height) {
    return width <= 960 && height <= 640 ? 1 : 0;
}
AVC_E_EXPORT void avc_e_param_def(int, int code, avc_e_param* param) {
    std::memset(param, 0, sizeof *param);
    param->frame_rate_code = code;
}
AVC_E_EXPORT void avc_e_param_chk(int, int, avc_e_param*) {}
AVC_E_EXPORT int avc_e_create(char*, int, int, int, int, const avc_e_sysinfo*) {
    return 0;
}
AVC_E_EXPORT int avc_e_terminate(void) {
    return failingCall();
}

// An unset SCRIPTED_MODULE_STREAM opens an empty path, which reads nothing, so the session fails
// with "no scripted stream".
AVC_E_EXPORT int avc_e_session_init(char* errbuf, const avc_e_param* param, int) {
    std::memcpy(&record, param, sizeof record);
    const char* path = std::getenv("SCRIPTED_MODULE_STREAM");
    std::ifstream file(path ? path : "", std::ios::binary);
    accessUnits = splitAtDelimiters({std::istreambuf_iterator<char>(file), {}});
    if (accessUnits.empty()) {
        std::snprintf(errbuf, AVC_E_ERRBUF_SIZE, "no scripted stream");
        return -1;
    }
    return 0;
}

// The stop flag is cleared before the worker starts, so a stop left over from an earlier session
// does not end this one at once.
AVC_E_EXPORT int avc_e_session_start(void) {
    stopRequested = false;
    worker = std::thread(runSession);
    return 0;
}

// Only raises the flag and returns without waiting; the worker leaves at its next picture.
AVC_E_EXPORT int avc_e_session_stop(void) {
    stopRequested = true;
    return 0;
}

AVC_E_EXPORT int avc_e_session_stop_sync(void) {
    stopRequested = true;
    // The session thread is joined before the scripted result is returned, so its leave notice has
    // already been sent by the time this returns.
    if (worker.joinable()) worker.join();
    return failingCall();
}

AVC_E_EXPORT int avc_e_session_done(char* errbuf, int, int) {
    if (failingCall() < 0) {
        std::snprintf(errbuf, AVC_E_ERRBUF_SIZE, "scripted done failure");
        return -1;
    }
    return 0;
}

}  // extern "C"

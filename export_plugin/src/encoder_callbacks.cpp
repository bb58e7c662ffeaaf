/*
 * Forwards the encoder module's C callbacks to the LH264 session held in their opaque pointer,
 * answering -1 or null when that pointer is null. Reconstructed and filtered output is refused:
 * the decode pair returns null or -1 silently, and the filter pair also writes its message into
 * errbuf.
 */
#include "encoder_callbacks.h"

#include <cstdio>

#include "lh264_session.h"

namespace {

constexpr const char kNoFilterOutput[] = "filt file not supported now";

LH264* sessionOf(void* opaque) {
    return static_cast<LH264*>(opaque);
}

}  // namespace

// The param pointer is not passed on; the session gets view, frame and the out-parameters.
int on_imp_load(void* session, char* errbuf, const avc_e_param*, int view, int frame, int* id, void** picture,
                uint8_t* timecode) {
    if (!session) return -1;
    return sessionOf(session)->loadPicture(errbuf, view, frame, id, picture, timecode);
}

int on_imp_free(void* session, char* errbuf, const avc_e_param*, int view, int frame, int) {
    if (!session) return -1;
    return sessionOf(session)->freePicture(errbuf, view, frame);
}

void* on_stm_allocate(void* session, char*, int view, int size) {
    if (!session) return nullptr;
    return sessionOf(session)->allocateStream(view, size);
}

int on_stm_commit(void* session, char* errbuf, int view, int size) {
    if (!session) {
        // Cleared so that the failure carries an empty message.
        errbuf[0] = '\0';
        return -1;
    }
    return sessionOf(session)->commitStream(errbuf, view, size);
}

void* on_decode_allocate(void*, char*, int, int, int, int) {
    return nullptr;
}

int on_decode_commit(void*, char*, int, int, int, int) {
    return -1;
}

void* on_filt_allocate(void*, char* errbuf, int, int, int, int) {
    // Bounded by AVC_E_ERRBUF_SIZE, so errbuf must be at least that long.
    std::snprintf(errbuf, AVC_E_ERRBUF_SIZE, "%s", kNoFilterOutput);
    return nullptr;
}

int on_filt_commit(void*, char* errbuf, int, int, int, int) {
    std::snprintf(errbuf, AVC_E_ERRBUF_SIZE, "%s", kNoFilterOutput);
    return -1;
}

void on_notify_ignore(void*, const void*) {}

void on_trace(void*, const char*) {}

void on_session_enter(void* session, int) {
    if (session) sessionOf(session)->sessionEntered();
}

void on_session_leave(void* session, const avc_e_stop_info* info) {
    if (session) sessionOf(session)->sessionLeft(info);
}

// The encoder-module factory: copies of QvH264.cod for the two encoders a process may run at once.
//
// The module keeps all of its state in static storage, so one loaded copy is one encoder. Each slot
// loads its own copy "QvH264<slot>.cod" from the per-user temporary folder, under its own file name,
// so that the system maps a separate image. A session takes a slot when its output file starts and
// gives it back when the file is closed; in between it calls the module through the slot's table.
#pragma once

#include <string>

#include "qv_h264.h"
#include "veltcore.h"

// One loaded copy and its resolved entry points (null while the slot is free).
struct EncoderSlot {
    void* handle = nullptr;
    decltype(&::avc_register_opaqueptr) avc_register_opaqueptr = nullptr;
    decltype(&::avc_register__avc_e_notify_i32_analyze) avc_register__avc_e_notify_i32_analyze = nullptr;
    decltype(&::avc_register__avc_e_notify_gop) avc_register__avc_e_notify_gop = nullptr;
    decltype(&::avc_register__avc_e_imp_load) avc_register__avc_e_imp_load = nullptr;
    decltype(&::avc_register__avc_e_imp_free) avc_register__avc_e_imp_free = nullptr;
    decltype(&::avc_register__avc_e_stm_allocate) avc_register__avc_e_stm_allocate = nullptr;
    decltype(&::avc_register__avc_e_stm_commit) avc_register__avc_e_stm_commit = nullptr;
    decltype(&::avc_register__avc_e_decode_allocate) avc_register__avc_e_decode_allocate = nullptr;
    decltype(&::avc_register__avc_e_decode_commit) avc_register__avc_e_decode_commit = nullptr;
    decltype(&::avc_register__avc_e_filt_allocate) avc_register__avc_e_filt_allocate = nullptr;
    decltype(&::avc_register__avc_e_filt_commit) avc_register__avc_e_filt_commit = nullptr;
    decltype(&::avc_e_session_init) avc_e_session_init = nullptr;
    decltype(&::avc_e_session_done) avc_e_session_done = nullptr;
    decltype(&::avc_e_session_start) avc_e_session_start = nullptr;
    decltype(&::avc_e_session_stop) avc_e_session_stop = nullptr;
    decltype(&::avc_e_session_stop_sync) avc_e_session_stop_sync = nullptr;
    decltype(&::avc_e_param_def) avc_e_param_def = nullptr;
    decltype(&::avc_e_create) avc_e_create = nullptr;
    decltype(&::avc_e_terminate) avc_e_terminate = nullptr;
    decltype(&::avc_e_param_chk) avc_e_param_chk = nullptr;
    decltype(&::avc_e_is_SD) avc_e_is_SD = nullptr;
};

// The handle a session holds while it uses a slot. The session owns it;
// LH264encoderFactory::release deletes it.
class LH264encoderReg {
  public:
    explicit LH264encoderReg(EncoderSlot* slot) : slot_(slot) {}
    virtual ~LH264encoderReg() = default;
    EncoderSlot* slot() const { return slot_; }

  private:
    EncoderSlot* slot_;
};

class LH264encoderFactory {
  public:
    // The process's one factory, created on first use (once, even from two threads), freed when the plug-in unloads.
    static LH264encoderFactory* instance();

    // A loaded copy in the first free slot (0 before 1), or null: both slots are in use, the module
    // cannot be found or copied, or the copy lacks one of the entry points. When the copy cannot
    // be made, `failure` (when given) receives its path and the system's reason ("<path>: <reason>").
    LH264encoderReg* acquire(std::string* failure = nullptr);
    // Unloads the slot's copy, deletes it and deletes reg. Null does nothing.
    void release(LH264encoderReg* reg);

    virtual ~LH264encoderFactory();
    LH264encoderFactory(const LH264encoderFactory&) = delete;
    LH264encoderFactory& operator=(const LH264encoderFactory&) = delete;

  private:
    LH264encoderFactory();
    bool prepareModuleCopy(int slot, std::string* failure);
    bool loadModule(int slot);
    void deleteModuleCopy(int slot);
    void deleteUnusedCopies();

    EncoderSlot slots_[2];
    __mutex_str* mutex_;
};

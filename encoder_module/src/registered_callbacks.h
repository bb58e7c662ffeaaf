// The opaque pointer and the ten callbacks a client registers; they live as long as the loaded copy.
#pragma once

#include <atomic>

#include "qv_h264.h"

struct RegisteredCallbacks {
    std::atomic<void*> opaque{nullptr};
    std::atomic<avc_e_imp_load> imp_load{nullptr};
    std::atomic<avc_e_imp_free> imp_free{nullptr};
    std::atomic<avc_e_stm_allocate> stm_allocate{nullptr};
    std::atomic<avc_e_stm_commit> stm_commit{nullptr};
    std::atomic<avc_e_decode_allocate> decode_allocate{nullptr};
    std::atomic<avc_e_decode_commit> decode_commit{nullptr};
    std::atomic<avc_e_filt_allocate> filt_allocate{nullptr};
    std::atomic<avc_e_filt_commit> filt_commit{nullptr};
    std::atomic<avc_e_notify_gop> notify_gop{nullptr};                  // never called
    std::atomic<avc_e_notify_i32_analyze> notify_i32_analyze{nullptr};  // never called
};

extern RegisteredCallbacks registered;

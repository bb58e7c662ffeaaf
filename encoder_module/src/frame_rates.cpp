/*
 * Looks up a frame-rate code in a fixed table of names and stream timing, indexed by the code
 * itself; a code outside the table gives null, or "Unknown" as its name.
 */
#include "frame_rates.h"

#include "qv_h264.h"

namespace {

// time_scale is twice the nominal rate x 1000 over a tick of 1001 (1001-based rates) or 1000.
const FrameRate kFrameRates[] = {
    {"60i NDF", 30000, 1001, 1001, 60000, true},  {"60i DF", 30000, 1001, 1001, 60000, true},
    {"50i", 25, 1, 1000, 50000, true},            {"23.976p", 24000, 1001, 1001, 48000, false},
    {"24p", 24, 1, 1000, 48000, false},           {"25p", 25, 1, 1000, 50000, false},
    {"30p", 30000, 1001, 1001, 60000, false},     {"29.970p", 30000, 1001, 1001, 60000, false},
    {"59.940p", 60000, 1001, 1001, 120000, false}, {"60.000p", 60000, 1001, 1001, 120000, false},
    {"50.000p", 50, 1, 1000, 100000, false},
};
// Lookup indexes the table by code, so it must hold one row per code up to the last; a code added
// without a row fails to build.
static_assert(sizeof kFrameRates / sizeof kFrameRates[0] == AVC_E_FPS_50_000P + 1);

}  // namespace

const FrameRate* frame_rate_of(int code) {
    return code >= AVC_E_FPS_60I_NDF && code <= AVC_E_FPS_50_000P ? &kFrameRates[code] : nullptr;
}

const char* frame_rate_name(int code) {
    const FrameRate* rate = frame_rate_of(code);
    return rate ? rate->name : "Unknown";
}

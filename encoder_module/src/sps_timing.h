// Rewrites the timing information of a sequence parameter set. x264 reduces the frame-rate
// fraction (1/48 for 24p) while the stream must carry the frame-rate code's pair (1000/48000).
#pragma once

#include <cstdint>
#include <vector>

// `nal` is one NAL unit without its start code (header byte first). Finds the 64 bits that hold
// num_units_in_tick = old_tick and time_scale = old_scale and writes the new pair there, keeping
// emulation prevention intact. False (nal unchanged) when the old pair is not found.
bool rewrite_sps_timing(std::vector<uint8_t>& nal, uint32_t old_tick, uint32_t old_scale, uint32_t new_tick,
                        uint32_t new_scale);

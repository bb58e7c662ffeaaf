// The frame-rate codes: their names and the timing signalled in the stream.
#pragma once

struct FrameRate {
    const char* name;    // the module's name of the code, as messages show it
    int fps_num;         // frame rate signalled in the stream
    int fps_den;
    int num_units_in_tick;  // timing information of the stream
    int time_scale;
    bool interlaced;     // interlaced material
};

// The code's entry, or null for a code outside 0..10.
const FrameRate* frame_rate_of(int code);
// The code's name, or "Unknown".
const char* frame_rate_name(int code);

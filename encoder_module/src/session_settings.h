// What avc_e_session_init derives from its copy of the record: the checks with their texts,
// the picture geometry, the level and rates, the segments and the stream timing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame_rates.h"
#include "qv_h264.h"

// The picture decisions of one segment record, in force from its first picture (display order)
// up to the next segment's.
struct SegmentSettings {
    int first_picture = 0;
    int gop_length = 0;
    int gop_min_length = 0;  // the shortest GOP, derived from the capped gop_length
    int b_frames = 0;
    bool closed_gop = false;
    int chroma_qp_offset = 0;
    bool deblock_custom = false;
    int deblock_alpha = 0;   // slice_alpha_c0_offset_div2
    int deblock_beta = 0;    // slice_beta_offset_div2
    // interval_on: the first GOP that starts this many seconds after an IDR picture opens with one; 0: off.
    int idr_interval_s = 0;
    uint8_t qm4x4[4][16] = {};
    uint8_t qm8x8[2][64] = {};
};

struct SessionSettings {
    bool does_nothing = false;  // encode mode 6

    // Input picture: lines first_line .. first_line + picture_height - 1 of the delivered picture.
    int input_format = 0;
    int line_bytes = 0;       // bytes a line of `width` pixels takes in the input layout
    int picture_width = 0;    // pixels encoded (a 486-line picture gives 480 lines)
    int picture_height = 0;
    int first_line = 0;
    int coded_width = 0;      // macroblock geometry: width rounded up to 16
    int coded_height = 0;     // height rounded up to 32 (720 stays, 486 gives 480)
    bool hd = false;

    // Structure and timing.
    const FrameRate* rate = nullptr;
    bool field_pictures = false;   // interlaced coding (field_coding with an interlaced code)
    bool chroma_by_field = false;  // 4:2:2 -> 4:2:0 from lines of the same field
    bool pulldown = false;         // 23.976p/24p coded at 30000/1001 with 3:2 pulldown

    // Level and rates (bit/s; the buffer in bits).
    int level_idc = 0;
    int peak_rate = 0;
    int cpb_size = 0;
    int bit_rate = 0;
    int bit_rate_min = 0;
    int bit_rate_max = 0;
    bool constant_rate = false;

    // Effort: speed 0 best .. 2 fastest, and the two flags that make it faster still.
    int speed = 0;
    bool fast_mb = false;
    bool fast_slice = false;

    // Picture decisions: the segments in the order they take effect, the first from picture 0.
    std::vector<SegmentSettings> segments;
    int slices = 0;
    bool end_of_sequence = false;
    bool end_of_stream = false;
};

// Applies the session rules to `copy` (the module's own record) and fills `settings`. On a
// refusal returns false with the reason in `error`.
bool derive_session_settings(avc_e_param& copy, SessionSettings& settings, std::string& error);

// Bytes that one line of `width` pixels takes in an input layout; 0 for a layout without unpacker.
int input_line_bytes(int input_format, int width);

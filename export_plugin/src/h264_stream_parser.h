// The few facts the MP4 writer needs from an H.264 Annex B stream: the picture size from the
// sequence parameter set, the type of each NAL unit, the slice type and the picture order count.
//
// Every operation takes one NAL unit as a pointer to its start code (00 00 01 or 00 00 00 01)
// and its length counted from there, and keeps what it learns in one H264DecodeState per stream.
// Parsing stops at the picture-order fields: picture parameter sets are not read, so
// delta_pic_order_cnt_bottom and delta_pic_order_cnt[1] stay 0, and sizes ignore frame cropping.
// Nothing here allocates or logs; malformed input is answered with -1.
#pragma once

#include <cstdint>

struct H264DecodeState {
    uint8_t profile_idc;
    uint8_t level_idc;
    int32_t chroma_format_idc;  // high profiles only
    uint8_t residual_colour_transform_flag;
    int32_t bit_depth_luma_minus8;
    int32_t bit_depth_chroma_minus8;
    uint8_t qpprime_y_zero_transform_bypass_flag;
    uint8_t seq_scaling_matrix_present_flag;
    int32_t log2_max_frame_num_minus4;
    int32_t log2_max_pic_order_cnt_lsb_minus4;
    int32_t pic_order_cnt_type;
    uint8_t frame_mbs_only_flag;
    uint8_t pic_order_present_flag;  // stays 0: picture parameter sets are not parsed
    uint8_t delta_pic_order_always_zero_flag;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    int32_t num_ref_frames_in_pic_order_cnt_cycle;
    int16_t offset_for_ref_frame[256];  // entries past 255 all land in the last one

    // From the header byte of the latest NAL unit.
    uint8_t nal_ref_idc;
    uint8_t nal_unit_type;

    // From the latest slice header.
    uint8_t field_pic_flag;
    uint8_t bottom_field_flag;
    uint32_t frame_num;
    int32_t idr_pic_id;
    uint32_t pic_order_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom;
    int32_t delta_pic_order_cnt[2];

    int32_t pic_width;   // pixels, from the SPS (whole macroblocks)
    int32_t pic_height;  // pixels, from the SPS (whole macroblocks or map units)
    int32_t slice_type;  // 0..9 as coded

    // Picture order count of the current picture and what it carries over.
    int32_t pic_order_cnt;
    int32_t pic_order_cnt_msb;
    int32_t prev_pic_order_cnt_msb;
    uint32_t prev_pic_order_cnt_lsb;
    uint32_t prev_frame_num;
    int32_t frame_num_offset;
    int32_t prev_frame_num_offset;
};

// Offset of the next start code in bytes[0, length), skipping one the bytes begin with; a
// four-byte start code is reported at its first zero. 0 when there is none.
int32_t findStartCode(const uint8_t* bytes, int32_t length);

// Reads a sequence parameter set up to frame_mbs_only_flag into state. 0, or -1 when the NAL
// unit is too short or holds an exp-Golomb code longer than 32 bits.
int parseSps(const uint8_t* nal, int32_t length, H264DecodeState& state);

// Reads a slice header up to its picture-order fields into state. 0 or -1.
int parseSliceHeader(const uint8_t* nal, int32_t length, H264DecodeState& state);

// Derives pic_order_cnt (and pic_order_cnt_msb, frame_num_offset) for the slice in state.
void computePoc(H264DecodeState& state);

// Feeds one NAL unit: 1 when it begins a new picture, 0 when not, -1 on a parse error (the state
// is then left as it was). Keeps the state's picture order count current.
int detectBoundary(const uint8_t* nal, int32_t length, H264DecodeState& state);

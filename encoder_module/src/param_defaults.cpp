// Defaults and normalisers of the parameter record and its embedded settings records.
// Pure functions: they trust the pointers they are given and cannot fail.
#include <algorithm>
#include <climits>
#include <cstring>

#include "qv_h264.h"

namespace {

// Default scaling lists that avc_e_seg_def_qm copies into a segment: four 16-entry 4x4 lists and
// two 64-entry 8x8 lists, the 64 and 128 bytes the segment's qm4x4 and qm8x8 arrays take.
const uint8_t kQm4x4[4][16] = {
    {6, 15, 17, 20, 15, 16, 18, 20, 17, 18, 19, 21, 20, 20, 21, 22},
    {6, 15, 17, 20, 15, 16, 18, 20, 17, 18, 19, 21, 20, 20, 21, 22},
    {9, 15, 17, 20, 15, 16, 18, 20, 17, 18, 19, 21, 20, 20, 21, 22},
    {9, 14, 16, 17, 14, 15, 16, 17, 16, 16, 17, 18, 17, 17, 18, 19},
};
const uint8_t kQm8x8[2][64] = {
    {6,  13, 15, 16, 17, 19, 20, 21, 13, 14, 15, 16, 18, 19, 20, 21, 15, 15, 16, 17, 18, 19,
     20, 21, 16, 16, 17, 18, 19, 20, 21, 22, 17, 18, 18, 19, 19, 20, 21, 22, 19, 19, 19, 20,
     20, 21, 22, 23, 20, 20, 20, 21, 21, 22, 22, 23, 21, 21, 21, 22, 22, 23, 23, 24},
    {9,  13, 14, 15, 16, 16, 17, 18, 13, 13, 14, 15, 16, 16, 17, 18, 14, 14, 15, 15, 16, 17,
     17, 18, 15, 15, 15, 16, 16, 17, 18, 18, 16, 16, 16, 16, 17, 17, 18, 18, 16, 16, 17, 17,
     17, 18, 18, 19, 17, 17, 17, 18, 18, 18, 19, 19, 18, 18, 18, 18, 18, 19, 19, 19},
};

// SD material at these four codes gets compliance mode 2 from avc_e_param_def; every other SD
// code, and all HD, gets 1.
bool sd_uses_compliance_2(int frameRateCode) {
    return frameRateCode == AVC_E_FPS_23_976P || frameRateCode == AVC_E_FPS_24P || frameRateCode == AVC_E_FPS_30P ||
           frameRateCode == AVC_E_FPS_29_970P;
}

// Bit rates are rounded to multiples of 128 for SD and 256 for HD.
int rate_step(int isSD) { return isSD ? 128 : 256; }

// Signed 8-bit arithmetic, as the record stores it.
int8_t even_toward_zero(int8_t value) { return static_cast<int8_t>(value - value % 2); }

}  // namespace

extern "C" {

// SD needs both width at most 960 and height at most 640; e.g. 720x576 is SD, 1280x720 is not.
int avc_e_is_SD(int width, int height) { return width <= 960 && height <= 640 ? 1 : 0; }

void avc_e_seg_def_qm(avc_e_seg* seg) {
    std::memcpy(seg->qm4x4, kQm4x4, sizeof kQm4x4);
    std::memcpy(seg->qm8x8, kQm8x8, sizeof kQm8x8);
}

// Normalises one segment in place: gop_min_length becomes 6 when a third of gop_length is 5 or
// less, otherwise a third of it (30 gives 10, 12 gives 6); the deblocking offsets lose an odd unit
// toward zero (3 to 2, -3 to -2); the chroma offset is clamped to -12..12 and copied to the second
// chroma offset.
void avc_e_seg_chk(int, int, avc_e_param*, avc_e_seg* seg) {
    const int8_t third = static_cast<int8_t>(seg->gop_length / 3);
    const int8_t half = static_cast<int8_t>(seg->gop_length / 2);
    seg->gop_min_length = third <= 5 ? int8_t{6} : std::min(third, half);
    seg->deblock_alpha_offset = even_toward_zero(seg->deblock_alpha_offset);
    seg->deblock_beta_offset = even_toward_zero(seg->deblock_beta_offset);
    seg->chroma_qp_index_offset = std::clamp<int8_t>(seg->chroma_qp_index_offset, -12, 12);
    seg->second_chroma_qp_index_offset = seg->chroma_qp_index_offset;
}

// Zeroes the whole segment, then sets the defaults and the built-in lists; the closing
// avc_e_seg_chk derives gop_min_length from gop_length 30 as 10, so the 6 set here does not
// survive.
void avc_e_seg_def(int isSD, int frameRateCode, avc_e_param* param, avc_e_seg* seg) {
    std::memset(seg, 0, sizeof *seg);
    seg->start_frame = -1;
    seg->chroma_qp_index_offset = -1;
    seg->second_chroma_qp_index_offset = -1;
    seg->gop_min_length = 6;
    seg->gop_length = 30;
    seg->b_frames = 2;
    seg->b_option = 1;
    seg->interval_s = 300;
    seg->reserved_after_interval_on[0] = 32;
    seg->reserved_after_interval_on[1] = 8;
    seg->reserved_after_interval_on[2] = 8;
    avc_e_seg_def_qm(seg);
    avc_e_seg_chk(isSD, frameRateCode, param, seg);
}

// The filter and effect defaults only zero their record and set a few fields, and their check
// functions leave a record unchanged.
void avc_e_flt_def(int, int, avc_e_param*, avc_e_flt* flt) {
    std::memset(flt, 0, sizeof *flt);
    flt->start_frame = -1;
    flt->reserved_after_interlaced[0] = 32;
    flt->reserved_after_interlaced[1] = 32;
}

void avc_e_flt_chk(int, int, avc_e_param*, avc_e_flt*) {}

void avc_e_efc_def(int, int, int, avc_e_efc* efc) {
    std::memset(efc, 0, sizeof *efc);
    efc->start_frame = -1;
    efc->reserved0 = 131072;
}

void avc_e_efc_chk(int, int, avc_e_param*, avc_e_efc*) {}

// Builds a whole record from nothing with one segment, filter and effect entry; the rates depend
// only on isSD, e.g. HD defaults to 18000000 within 4000000..40000000, and the MVC rates copy the
// base ones.
void avc_e_param_def(int isSD, int frameRateCode, avc_e_param* param) {
    std::memset(param, 0, sizeof *param);
    param->encode_mode = AVC_E_MODE_CBR;
    param->compliance_mode = isSD && sd_uses_compliance_2(frameRateCode) ? 2 : 1;
    param->reserved0 = 1;
    param->frame_last = -1;
    param->frame_rate_code = frameRateCode;
    param->line486_start = 1;
    param->bit_rate = isSD ? 6000000 : 18000000;
    param->bit_rate_min = isSD ? 2000000 : 4000000;
    param->bit_rate_max = isSD ? 8000000 : 40000000;
    param->reserved5 = 36000000;
    param->reserved6 = 30;
    param->vbr_factor = 30;
    param->mvc_bit_rate = param->bit_rate;
    param->mvc_bit_rate_min = param->bit_rate_min;
    param->mvc_bit_rate_max = param->bit_rate_max;
    param->reserved7 = 30;
    param->mvc_vbr_factor = 30;
    param->reserved8 = 50;
    param->slice_count = 4;
    param->speed = 1;
    param->end_of_seq_nal = 1;
    param->end_of_stream_nal = 1;
    param->reserved12 = 1;
    param->seg_count = 1;
    param->flt_count = 1;
    param->efc_count = 1;
    param->field_coding = 1;
    avc_e_seg_def(isSD, frameRateCode, param, &param->seg[0]);
    avc_e_flt_def(isSD, frameRateCode, param, &param->flt[0]);
    avc_e_efc_def(isSD, frameRateCode, 0, &param->efc[0]);
}

// Only the first seg_count segments, clamped to 0..256, are normalised; filter and effect entries
// are left as they are.
void avc_e_param_chk(int isSD, int frameRateCode, avc_e_param* param) {
    // A count outside the array is judged by avc_e_session_init; here only what exists is touched.
    const int count = std::clamp(param->seg_count, 0, 256);
    for (int i = 0; i < count; ++i) avc_e_seg_chk(isSD, frameRateCode, param, &param->seg[i]);
}

// Rounds toward positive infinity in 64-bit: a positive rate by integer ceiling (HD 18000001 gives
// 18000256), a negative one by truncating toward zero (HD -300 gives -256).
int avc_e_bit_rate_round_up(int isSD, int rate) {
    const long long step = rate_step(isSD);
    long long rounded = rate >= 0 ? (rate + step - 1) / step * step : -(-static_cast<long long>(rate) / step * step);
    // Only a rate near INT_MAX can overflow: HD INT_MAX (2147483647) would round to 2147483648, so
    // it becomes 2147483392.
    if (rounded > INT_MAX) rounded = INT_MAX / step * step;  // the largest multiple that still fits
    return static_cast<int>(rounded);
}

// Rounds toward zero, since % keeps the sign of the rate: SD 6000100 gives 6000000, and -200 gives
// -128.
int avc_e_bit_rate_round_down(int isSD, int rate) { return rate - rate % rate_step(isSD); }

}  // extern "C"

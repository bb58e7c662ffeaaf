// The parameter record crosses between separately built libraries: pin every field's offset.
#include <cstddef>

#include "qv_h264.h"

// Fails the build, naming the type and field, when a listed field's offset differs from the pinned
// byte offset, so a header change that moves any listed field cannot go unnoticed.
#define AVC_E_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

// Pointer members, such as the name strings 8 bytes apart from 88 and the callbacks, are pinned at
// 8 bytes each, so these offsets hold only for 64-bit builds.
static_assert(sizeof(void*) == 8, "the record is laid out for 64-bit pointers");
// The small records handed to notify_session_leave and to avc_e_create are pinned as well: the
// stop message follows 16 bytes, the last sysinfo field sits at 12.
static_assert(sizeof(avc_e_stop_info) == 24);
AVC_E_AT(avc_e_stop_info, message, 16);
static_assert(sizeof(avc_e_sysinfo) == 16);
AVC_E_AT(avc_e_sysinfo, numcpu_physical, 12);

// A segment is 256 bytes; its scaling lists fill 32..224, 64 bytes of 4x4 then 128 of 8x8, exactly
// the sizes avc_e_seg_def_qm copies.
static_assert(sizeof(avc_e_seg) == 256);
AVC_E_AT(avc_e_seg, chroma_qp_index_offset, 8);
AVC_E_AT(avc_e_seg, second_chroma_qp_index_offset, 9);
AVC_E_AT(avc_e_seg, deblock_custom, 10);
AVC_E_AT(avc_e_seg, deblock_alpha_offset, 11);
AVC_E_AT(avc_e_seg, deblock_beta_offset, 12);
AVC_E_AT(avc_e_seg, gop_min_length, 13);
AVC_E_AT(avc_e_seg, gop_length, 14);
AVC_E_AT(avc_e_seg, b_frames, 15);
AVC_E_AT(avc_e_seg, closed_gop, 17);
AVC_E_AT(avc_e_seg, b_option, 19);
AVC_E_AT(avc_e_seg, interval_s, 24);
AVC_E_AT(avc_e_seg, interval_on, 28);
AVC_E_AT(avc_e_seg, qm4x4, 32);
AVC_E_AT(avc_e_seg, qm8x8, 96);
AVC_E_AT(avc_e_seg, reserved_tail, 224);

// Only the leading filter fields are pinned; filter_params starts at 13, one byte after conv_mode.
static_assert(sizeof(avc_e_flt) == 752);
AVC_E_AT(avc_e_flt, interlaced, 8);
AVC_E_AT(avc_e_flt, conv_mode, 12);
AVC_E_AT(avc_e_flt, filter_params, 13);

// An effect record is 64 bytes, with reserved0 (set to 131072 by avc_e_efc_def) at 8 and the
// reserved block from 12.
static_assert(sizeof(avc_e_efc) == 64);
AVC_E_AT(avc_e_efc, reserved0, 8);
AVC_E_AT(avc_e_efc, reserved, 12);

// session_init copies the record whole by its size, so client and module must agree on these
// 905632 bytes exactly.
static_assert(sizeof(avc_e_param) == 905632);
// The 8-byte alignment comes from the pointer members; with the size it fixes where each pointer
// lands when a client allocates the record.
static_assert(alignof(avc_e_param) == 8);
// Gaps between the listed offsets hold members that are not pinned here, or padding.
AVC_E_AT(avc_e_param, compliance_mode, 4);
AVC_E_AT(avc_e_param, frame_last, 16);
AVC_E_AT(avc_e_param, input_format, 20);
AVC_E_AT(avc_e_param, frame_rate_code, 24);
AVC_E_AT(avc_e_param, coded_frame_rate_code, 28);
AVC_E_AT(avc_e_param, reserved1, 44);
AVC_E_AT(avc_e_param, end_nal_enable, 52);
AVC_E_AT(avc_e_param, filt_output, 56);
AVC_E_AT(avc_e_param, decode_output, 60);
AVC_E_AT(avc_e_param, vinfo_write, 64);
AVC_E_AT(avc_e_param, reserved2, 72);
AVC_E_AT(avc_e_param, mvc_single_stream, 84);
AVC_E_AT(avc_e_param, vinfo_name, 88);
AVC_E_AT(avc_e_param, vinfo_segre_name, 96);
AVC_E_AT(avc_e_param, i32_info_name, 104);
AVC_E_AT(avc_e_param, vinfo_label, 112);
AVC_E_AT(avc_e_param, mvc, 128);
AVC_E_AT(avc_e_param, qm_builtin, 132);
AVC_E_AT(avc_e_param, width, 136);
AVC_E_AT(avc_e_param, height, 140);
AVC_E_AT(avc_e_param, pitch, 144);
AVC_E_AT(avc_e_param, pitch2, 148);
AVC_E_AT(avc_e_param, src_width, 152);
AVC_E_AT(avc_e_param, src_height, 156);
AVC_E_AT(avc_e_param, line486_start, 160);
AVC_E_AT(avc_e_param, bit_rate, 168);
AVC_E_AT(avc_e_param, bit_rate_min, 172);
AVC_E_AT(avc_e_param, bit_rate_max, 176);
AVC_E_AT(avc_e_param, reserved5, 180);
AVC_E_AT(avc_e_param, reserved6, 184);
AVC_E_AT(avc_e_param, vbr_factor, 188);
AVC_E_AT(avc_e_param, mvc_bit_rate, 192);
AVC_E_AT(avc_e_param, mvc_vbr_factor, 208);
AVC_E_AT(avc_e_param, reserved8, 216);
AVC_E_AT(avc_e_param, slice_count, 220);
AVC_E_AT(avc_e_param, speed, 224);
AVC_E_AT(avc_e_param, speed_fast_slice, 228);
AVC_E_AT(avc_e_param, speed_fast_mb, 232);
AVC_E_AT(avc_e_param, cbr, 236);
AVC_E_AT(avc_e_param, end_of_seq_nal, 240);
AVC_E_AT(avc_e_param, end_of_stream_nal, 244);
AVC_E_AT(avc_e_param, i32_info_use, 252);
AVC_E_AT(avc_e_param, reserved9, 256);
AVC_E_AT(avc_e_param, lines720, 260);
AVC_E_AT(avc_e_param, reserved10, 264);
AVC_E_AT(avc_e_param, reserved11, 272);
AVC_E_AT(avc_e_param, no_b_pictures, 280);
AVC_E_AT(avc_e_param, reserved12, 292);
AVC_E_AT(avc_e_param, segre, 304);
AVC_E_AT(avc_e_param, segre_frame_start, 308);
AVC_E_AT(avc_e_param, segre_frame_end, 312);
AVC_E_AT(avc_e_param, segre_field_start, 316);
AVC_E_AT(avc_e_param, segre_field_end, 320);
AVC_E_AT(avc_e_param, reserved13, 332);
AVC_E_AT(avc_e_param, seg_count, 336);
AVC_E_AT(avc_e_param, flt_count, 340);
AVC_E_AT(avc_e_param, efc_count, 344);
// The three arrays follow each other with no gap: 256 segments of 256 bytes from 356, then 1024
// filters of 752 bytes from 65892, then the effects from 835940.
AVC_E_AT(avc_e_param, seg, 356);
AVC_E_AT(avc_e_param, flt, 356 + 256 * 256);
AVC_E_AT(avc_e_param, efc, 356 + 256 * 256 + 1024 * 752);
// The callbacks sit in 8-byte steps after the effect array, and notify_opaque at 905616 is the
// value the session passes back to each of them and to trace.
AVC_E_AT(avc_e_param, notify_session_enter, 905576);
AVC_E_AT(avc_e_param, notify_session_leave, 905584);
AVC_E_AT(avc_e_param, notify_picture, 905592);
AVC_E_AT(avc_e_param, notify_i32a, 905600);
AVC_E_AT(avc_e_param, trace, 905608);
AVC_E_AT(avc_e_param, notify_opaque, 905616);
AVC_E_AT(avc_e_param, field_coding, 905624);

/*
 * Translates the session's start parameters into the encoder module's avc_e_param. A frame rate
 * becomes one of the module's rate codes, and writeEncoderParameters fills rate control, speed,
 * one segment and one filter, and registers the session callbacks with the session as their opaque
 * pointer.
 */
#include "encoder_parameters.h"

#include <algorithm>

#include "encoder_callbacks.h"
#include "picture_conversion.h"

int frameRateCode(double frameRate, bool interlaced) {
    // Rounded to thousandths: 30000/1001 gives 29970.03 + 0.5, truncated to 29970. A rate not
    // listed, such as 24 or 48, falls to AVC_E_FPS_24P.
    switch (static_cast<int>(frameRate * 1000 + 0.5)) {
        case 23976:
            return AVC_E_FPS_23_976P;
        case 25000:
            return AVC_E_FPS_25P;
        case 29970:
            return AVC_E_FPS_29_970P;
        case 30000:
            return AVC_E_FPS_30P;
        case 50000:
            return interlaced ? AVC_E_FPS_50I : AVC_E_FPS_50_000P;
        case 59940:
            return AVC_E_FPS_59_940P;
        case 60000:
            return interlaced ? AVC_E_FPS_60I_NDF : AVC_E_FPS_60_000P;
        default:
            return AVC_E_FPS_24P;
    }
}

void writeEncoderParameters(avc_e_param& p, const StartParams& params, int frameCount, int width, int height,
                            void* session) {
    p.notify_opaque = session;
    p.notify_session_enter = on_session_enter;
    p.notify_session_leave = on_session_leave;
    p.notify_picture = on_notify_ignore;
    p.trace = on_trace;
    p.encode_mode = params.videoBitRate > 0 && params.vbr == 1 ? AVC_E_MODE_VBR : AVC_E_MODE_CBR;
    p.compliance_mode = 1;
    p.reserved0 = 1;
    p.frame_first = 0;
    p.frame_last = frameCount - 1;
    p.input_format = AVC_E_INPUT_V210;
    // Copies the frame_rate_code already in p; this function does not set it, so the caller must
    // have.
    p.coded_frame_rate_code = p.frame_rate_code;
    p.reserved1 = p.reserved2 = p.reserved3 = p.reserved4 = 0;
    p.reserved9 = p.reserved10 = p.reserved11 = p.reserved13 = 0;
    p.end_nal_enable = 1;
    p.vinfo_write = 0;
    p.vinfo_name = nullptr;
    p.mvc = 0;
    p.width = p.src_width = width;
    p.height = p.src_height = height;
    // v210 lines as the entry point converts them (never shorter than their six-pixel groups).
    p.pitch = p.pitch2 = v210Pitch(width);
    if (params.videoBitRate > 0) {
        p.bit_rate = params.videoBitRate;
        if (params.vbr == 0) {
            // Constant rate keeps a 128 bit/s window: 8000000 gives 7999872 to 8000128. With no
            // video bit rate, these fields stay as p had them.
            p.bit_rate_min = params.videoBitRate - 128;
            p.bit_rate_max = params.videoBitRate + 128;
            p.cbr = 1;
        } else {
            p.bit_rate_min = 0;
            p.bit_rate_max = params.videoBitRate;
            p.cbr = 0;
        }
    }
    p.reserved6 = 30;
    p.vbr_factor = 30;
    p.slice_count = 4;
    p.speed = params.quality;
    // quality 0 sets neither fast flag, 1 sets only the macroblock one, and 2 to 5 set both.
    p.speed_fast_mb = params.quality >= 1 ? 1 : 0;
    p.speed_fast_slice = params.quality > 1 ? 1 : 0;
    p.end_of_seq_nal = 1;
    p.end_of_stream_nal = 1;
    p.i32_info_use = 0;
    p.lines720 = 0;
    p.reserved12 = 1;
    p.segre_field_start = -1;
    p.segre_field_end = -1;
    p.seg_count = 1;
    p.flt_count = 1;
    p.efc_count = 1;
    p.field_coding = 0;

    avc_e_seg& seg = p.seg[0];
    seg.chroma_qp_index_offset = -1;
    seg.second_chroma_qp_index_offset = -1;
    seg.deblock_custom = 1;
    seg.gop_length = static_cast<int8_t>(std::clamp(params.gopSize, 1, 30));
    // Example: gopSize 4 gives a minimum of 3 and 2 B frames; 1 gives 1 and 0; 15 or more is held
    // to 6 and 5.
    seg.gop_min_length = seg.gop_length <= 6 ? static_cast<int8_t>(std::max(seg.gop_length - 1, 1)) : 6;
    seg.b_frames = static_cast<int8_t>(seg.gop_min_length - 1);
    seg.closed_gop = 1;
    seg.b_option = 1;
    seg.reserved_after_b_option[0] = 0;
    seg.reserved_after_b_option[1] = 0;

    avc_e_flt& flt = p.flt[0];
    // Rate codes at or below AVC_E_FPS_50I force interlaced coding whatever params.interlaced
    // says.
    flt.interlaced = p.frame_rate_code <= AVC_E_FPS_50I ? 1 : static_cast<uint8_t>(params.interlaced != 0);
    flt.reserved_after_interlaced[0] = 0x20;
    flt.reserved_after_interlaced[1] = 0x20;
    flt.conv_mode = 1;
}

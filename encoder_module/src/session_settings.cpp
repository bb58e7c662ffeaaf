// The rules avc_e_session_init applies to its copy of the record.
#include "session_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Formats into a fixed 512-byte buffer; snprintf truncates longer text, so a refusal message is at
// most 511 characters.
std::string format_text(const char* format, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

bool in_range(int value, int low, int high) { return value >= low && value <= high; }

// The level, peak rate and buffer size that compliance_mode and the picture class select.
void select_level(const avc_e_param& copy, bool sd, SessionSettings& settings) {
    struct Level {
        int idc, peak, cpb;
    };
    // Each constant is a level_idc, a peak rate in bit/s and a buffer size in bits, copied as one
    // triple into the settings.
    constexpr Level kCompliance0{41, 29400000, 14745600}, kHd{41, 40000000, 30000000}, kSdStrict{32, 8000000, 12000000},
        kSd{32, 15000000, 30000000};
    Level level = kHd;
    if (copy.compliance_mode == 0) {
        level = kCompliance0;
    } else if (sd) {
        // Compliance mode 0 takes kCompliance0 whatever the picture class, and HD takes kHd in any
        // other mode. For SD, mode 2 takes kSdStrict; any other mode takes kHd only if
        // bit_rate_max exceeds 15000000, so SD under mode 1 with a 20000000 maximum gets kHd.
        level = copy.compliance_mode == 2 ? kSdStrict : (copy.bit_rate_max > 15000000 ? kHd : kSd);
    }
    settings.level_idc = level.idc;
    settings.peak_rate = level.peak;
    settings.cpb_size = level.cpb;
}

// Minimum, average and maximum of one view, in place.
void set_up_rates(const avc_e_param& copy, int& average, int& minimum, int& maximum, const SessionSettings& settings) {
    // The minimum is raised to at least 950000 but never above the average, and the maximum is
    // never below the average.
    minimum = std::min(std::max(minimum, 950000), average);
    maximum = std::max(maximum, average);
    const int step = copy.compliance_mode == 0 ? 256 : 128;
    // Each rate is truncated toward zero to a multiple of step, 256 bit/s under compliance mode 0
    // and 128 otherwise: 5000100 with step 128 becomes 5000064.
    average -= average % step;
    minimum -= minimum % step;
    maximum -= maximum % step;
    minimum = std::min(minimum, average);
    maximum = std::max(maximum, average);
    const bool constant = copy.encode_mode == AVC_E_MODE_CBR || copy.encode_mode == AVC_E_MODE_CBR_VINFO;
    // Constant-rate modes, or a minimum or maximum already equal to the average, collapse all
    // three to the average.
    if (constant || average == minimum || average == maximum) minimum = maximum = average;
    // Every rate is held to the level's peak divided by 1.001 and truncated: a peak of 40000000
    // gives 39960039.
    const int cap = static_cast<int>(settings.peak_rate / 1.001);
    average = std::min(average, cap);
    minimum = std::min(minimum, cap);
    maximum = std::min(maximum, cap);
}

// The longest GOP the frame-rate code allows.
int gop_cap(int code, bool pulldown, bool sd_level_32) {
    // The sd_level_32 flag doubles the cap only for pulldown, film and 30-frame rates; 25-frame
    // and 50p rates have fixed caps.
    if (pulldown || code == AVC_E_FPS_23_976P || code == AVC_E_FPS_24P) return sd_level_32 ? 48 : 24;
    switch (code) {
        case AVC_E_FPS_50I:
        case AVC_E_FPS_25P: return 25;
        case AVC_E_FPS_60I_NDF:
        case AVC_E_FPS_60I_DF:
        case AVC_E_FPS_30P:
        case AVC_E_FPS_29_970P: return sd_level_32 ? 60 : 30;
        case AVC_E_FPS_50_000P: return 50;
        default: return 60;  // 59.940p, 60.000p
    }
}

// Features of the record that this encoder cannot honour, with the text that refuses them.
bool refuse_unsupported(const avc_e_param& copy, std::string& error) {
    // Checked in this order, so only the first refused feature is reported; false means none was
    // asked for and error is left untouched.
    if (copy.mvc) {
        error = "Stereo (MVC) coding is not supported by this encoder";
    } else if (copy.segre) {
        error = "Segment re-encoding is not supported by this encoder";
    } else if (copy.encode_mode == AVC_E_MODE_CBR_VINFO || copy.encode_mode == AVC_E_MODE_VBR_VINFO ||
               copy.vinfo_write) {
        error = "Video information files (encode modes 4 and 5, vinfo_write) are not supported by this encoder";
    } else if (copy.encode_mode == AVC_E_MODE_I32_ANALYZE || copy.i32_info_use) {
        error = "Inverse 3:2 information files (encode mode 7, i32_info_use) are not supported by this encoder";
    } else if (copy.decode_output) {
        error = "Reconstructed picture output (decode_output) is not supported by this encoder";
    } else if (copy.filt_output) {
        error = "Filtered picture output (filt_output) is not supported by this encoder";
    } else {
        return false;
    }
    return true;
}

// Frame coding starts a segment at a whole frame: one that starts at the second field of a frame
// takes effect at the next frame.
int first_picture_of(const avc_e_seg& seg) {
    // A negative start_frame counts from picture 0; frame 10 with start_field 1 gives picture 11.
    if (seg.start_frame < 0) return 0;
    return seg.start_frame + (seg.start_field != 0 ? 1 : 0);
}

SegmentSettings segment_settings(const avc_e_param& copy, const avc_e_seg& seg) {
    SegmentSettings made;
    made.first_picture = first_picture_of(seg);
    // The GOP length is at least 1, the minimum GOP lies in 1..gop_length, and the B count is
    // never negative.
    made.gop_length = std::max<int>(seg.gop_length, 1);
    made.gop_min_length = std::clamp<int>(seg.gop_min_length, 1, made.gop_length);
    made.b_frames = std::max<int>(seg.b_frames, 0);
    made.closed_gop = seg.closed_gop != 0;
    made.chroma_qp_offset = seg.chroma_qp_index_offset;
    made.deblock_custom = seg.deblock_custom != 0;
    // The record offsets are halved, with integer division truncating toward zero so -13 gives -6,
    // and held to -6..6.
    made.deblock_alpha = std::clamp(seg.deblock_alpha_offset / 2, -6, 6);
    made.deblock_beta = std::clamp(seg.deblock_beta_offset / 2, -6, 6);
    made.idr_interval_s = seg.interval_on ? std::max(seg.interval_s, 0) : 0;
    // A zeroed record filled by avc_e_seg_def_qm supplies the lists when qm_builtin is set;
    // otherwise the segment's own lists are copied.
    avc_e_seg builtin{};
    avc_e_seg_def_qm(&builtin);
    const avc_e_seg& lists = copy.qm_builtin ? builtin : seg;
    std::memcpy(made.qm4x4, lists.qm4x4, sizeof made.qm4x4);
    std::memcpy(made.qm8x8, lists.qm8x8, sizeof made.qm8x8);
    return made;
}

bool check_counts(const avc_e_param& copy, std::string& error) {
    struct Count {
        int value;
        const char* none;
        const char* too_many;
        int last_mode;
    };
    // Segment and effect counts are checked only in encode modes 1..5, the filter count in 1..6;
    // outside its range a count is not checked at all.
    const Count counts[] = {
        {copy.seg_count, "At least one segment settings required", "Too many segment settings", 5},
        {copy.efc_count, "At least one effect settings required", "Too many effect settings", 5},
        {copy.flt_count, "At least one filter settings required", "Too many filter settings", 6},
    };
    for (const Count& count : counts) {
        if (!in_range(copy.encode_mode, 1, count.last_mode)) continue;
        // derive_session_settings hands in an empty error, so a non-empty one here means this
        // count failed, and the first failing count is reported.
        if (count.value < 1) error = count.none;
        if (count.value > 255) error = count.too_many;
        if (!error.empty()) return false;
    }
    return true;
}

}  // namespace

int input_line_bytes(int input_format, int width) {
    // Negative widths count as 0 pixels, and long long keeps the rounding products from
    // overflowing int.
    const long long pixels = std::max(width, 0);
    long long bytes = 0;
    switch (input_format) {
        // V210 packs 6 pixels in 16 bytes, UYVY and YUY2 2 pixels in 4, and the split layout 16 in
        // 40, each rounded up to whole groups: 1920 pixels give 5120, 3840 and 4800 bytes.
        case AVC_E_INPUT_V210: bytes = (pixels + 5) / 6 * 16; break;
        case AVC_E_INPUT_UYVY:
        case AVC_E_INPUT_YUY2: bytes = (pixels + 1) / 2 * 4; break;
        case AVC_E_INPUT_10BIT_SPLIT: bytes = (pixels + 15) / 16 * 40; break;
        // 0 marks a layout without unpacker, which derive_session_settings refuses.
        default: return 0;
    }
    return static_cast<int>(bytes);
}

// Checks run in a fixed order and the first failure returns with its text; settings are reset
// first, so after a refusal only the fields set before that check are filled.
bool derive_session_settings(avc_e_param& copy, SessionSettings& settings, std::string& error) {
    settings = SessionSettings{};
    error.clear();
    avc_e_param_chk(0, copy.frame_rate_code, &copy);

    // Picture class.
    copy.lines720 = copy.height == 720 ? 1 : 0;
    const bool sd = avc_e_is_SD(copy.width, copy.height) != 0;
    settings.hd = !sd;

    // Frame timing.
    const int code = copy.frame_rate_code;
    settings.rate = frame_rate_of(code);
    // The second test rests on the enum order: under compliance mode 0, 59.940p and every code
    // after it are refused.
    if (!settings.rate || (copy.compliance_mode == 0 && code >= AVC_E_FPS_59_940P)) {
        error = format_text("Unsupported frame rate [%s]", frame_rate_name(code));
        return false;
    }

    if (!in_range(copy.encode_mode, AVC_E_MODE_CBR, AVC_E_MODE_I32_ANALYZE)) {
        error = format_text("Unknown encode mode %d", copy.encode_mode);
        return false;
    }
    // Counts and unsupported features are checked before mode 6 is accepted as a session that does
    // nothing, so such a record must still pass both.
    if (!check_counts(copy, error) || refuse_unsupported(copy, error)) return false;
    if (copy.encode_mode == AVC_E_MODE_NONE) {
        settings.does_nothing = true;
        return true;
    }

    // The delivered pictures.
    settings.input_format = copy.input_format;
    // Probing with 16 pixels tells whether the layout has an unpacker before the picture size is
    // checked.
    if (input_line_bytes(copy.input_format, 16) == 0) {
        error = format_text("Unsupported input format %d", copy.input_format);
        return false;
    }
    if (!in_range(copy.width, 1, 4096) || !in_range(copy.height, 1, 2304)) {
        error = format_text("Picture size %dx%d is out of range (1x1 to 4096x2304)", copy.width, copy.height);
        return false;
    }
    // Macroblock geometry: rounding up a size outside the range above would overflow.
    settings.coded_width = (copy.width + 15) / 16 * 16;
    // 720 lines stay and 486 lines give 480; any other height is rounded up to 32, so 1080 gives
    // 1088, while width 1920 stays 1920.
    settings.coded_height = copy.height == 720   ? 720
                            : copy.height == 486 ? 480
                                                 : (copy.height + 31) / 32 * 32;
    settings.line_bytes = input_line_bytes(copy.input_format, copy.width);
    const int field_pitch = copy.pitch2 > 0 ? copy.pitch2 : copy.pitch;
    // The frame pitch must hold a whole line, and so must twice the field pitch (pitch2 if
    // positive, else pitch); the doubling is done in long long so it cannot overflow.
    if (copy.pitch < settings.line_bytes || static_cast<long long>(field_pitch) * 2 < settings.line_bytes) {
        error = format_text("Picture line pitch %d/%d is shorter than a line of %d pixels (%d bytes)", copy.pitch,
                            copy.pitch2, copy.width, settings.line_bytes);
        return false;
    }
    settings.picture_width = copy.width;
    settings.picture_height = copy.height;
    if (copy.height == 486) {
        settings.picture_height = 480;
        settings.first_line = copy.line486_start ? 0 : 1;
    }

    // Picture structure.
    if (code == AVC_E_FPS_23_976P || code == AVC_E_FPS_24P) copy.flt[0].interlaced = 0;
    settings.field_pictures = copy.field_coding != 0 && settings.rate->interlaced;
    settings.chroma_by_field = settings.field_pictures || copy.flt[0].interlaced != 0;
    // This uses the encoded height, so a 720x486 picture qualifies as 720x480.
    settings.pulldown = copy.compliance_mode == 1 && settings.picture_width == 720 && settings.picture_height == 480 &&
                        (code == AVC_E_FPS_23_976P || code == AVC_E_FPS_24P);
    // Under pulldown the coded frame-rate code is 0 instead of the input code.
    copy.coded_frame_rate_code = settings.pulldown ? 0 : code;

    // Slices, level and rates.
    copy.slice_count = std::clamp(copy.slice_count, 1, 8);
    // HD under a compliance mode other than 0 uses at least 4 slices, still within the 8 set
    // above.
    if (copy.compliance_mode != 0 && !sd) copy.slice_count = std::max(copy.slice_count, 4);
    settings.slices = copy.slice_count;
    select_level(copy, sd, settings);
    // The second view's rates go through the same rules and the same level cap.
    set_up_rates(copy, copy.bit_rate, copy.bit_rate_min, copy.bit_rate_max, settings);
    set_up_rates(copy, copy.mvc_bit_rate, copy.mvc_bit_rate_min, copy.mvc_bit_rate_max, settings);
    settings.bit_rate = copy.bit_rate;
    settings.bit_rate_min = copy.bit_rate_min;
    settings.bit_rate_max = copy.bit_rate_max;
    // Equal bounds, from a collapse or from both reaching the cap, mark the rate as constant.
    settings.constant_rate = copy.bit_rate_min == copy.bit_rate_max;

    // GOP and B pictures, for every segment; then the segments in the order they take effect.
    const int gop_limit = gop_cap(code, settings.pulldown, sd && settings.level_idc == 32);
    const int b_limit = copy.compliance_mode != 0 ? 3 : 2;
    // The loop count is held to 1..255, so at least one segment is processed even in modes where
    // check_counts skipped seg_count.
    const int segments = std::clamp(copy.seg_count, 1, 255);
    for (int i = 0; i < segments; ++i) {
        avc_e_seg& seg = copy.seg[i];
        // The caps are at most 60 and 3, so the narrowing casts keep the capped values.
        seg.gop_length = static_cast<int8_t>(std::min<int>(seg.gop_length, gop_limit));
        seg.b_frames = static_cast<int8_t>(std::min<int>(seg.b_frames, b_limit));
        if (copy.no_b_pictures) seg.b_frames = 0, seg.b_option = 0;
        // Under pulldown a segment never starts at a second field.
        if (settings.pulldown) seg.start_field = 0;
        avc_e_seg_chk(0, code, &copy, &seg);  // the shortest GOP of the capped length
    }
    // stable_sort keeps record order among segments with the same start frame and field.
    std::stable_sort(copy.seg, copy.seg + segments, [](const avc_e_seg& a, const avc_e_seg& b) {
        return a.start_frame != b.start_frame ? a.start_frame < b.start_frame : a.start_field < b.start_field;
    });
    for (int i = 0; i < segments; ++i) {
        // A segment at frame 10, field 1 and one at frame 11, field 0 both take effect at picture
        // 11, so only the second is kept; a negative start_frame shares picture 0 with frame 0.
        const SegmentSettings segment = segment_settings(copy, copy.seg[i]);
        // Of segments that take effect at the same picture, the last one sorted is in force.
        if (!settings.segments.empty() && settings.segments.back().first_picture == segment.first_picture) {
            settings.segments.back() = segment;
        } else {
            settings.segments.push_back(segment);
        }
    }
    settings.segments.front().first_picture = 0;  // the earliest segment also covers what comes before it
    settings.speed = copy.speed;
    settings.fast_mb = copy.speed_fast_mb != 0;
    settings.fast_slice = copy.speed_fast_slice != 0;

    settings.end_of_sequence = copy.end_nal_enable && copy.end_of_seq_nal;
    // The end-of-stream NAL also needs a compliance mode other than 0, while end-of-sequence needs
    // only its two flags.
    settings.end_of_stream = copy.end_nal_enable && copy.end_of_stream_nal && copy.compliance_mode != 0;
    return true;
}

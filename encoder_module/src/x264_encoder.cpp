#include "x264_encoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <x264.h>
}

#include "module_trace.h"
#include "sps_timing.h"

namespace {

// speed 0 best .. 2 fastest; each fast flag moves one preset further. Never ultrafast: it drops
// the 8x8 transform, and the stream must stay High profile.
const char* preset_for(const avc_e_param& copy) {
    static const char* const kPresets[] = {"slow", "medium", "fast", "faster", "veryfast", "superfast"};
    const int base = copy.speed <= 0 ? 0 : copy.speed == 1 ? 1 : 4;
    const int index = base + (copy.speed_fast_mb ? 1 : 0) + (copy.speed_fast_slice ? 1 : 0);
    return kPresets[std::min(index, 5)];
}

std::string number(long long value) {
    return std::to_string(value);
}

std::string scaling_list(const uint8_t* values, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + number(values[i]);
    return text;
}

void log_to_module(void* opaque, int level, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    size_t length = std::strlen(text);
    while (length && text[length - 1] == '\n') text[--length] = 0;
    if (level <= X264_LOG_ERROR && opaque) {
        auto* capture = static_cast<X264LogCapture*>(opaque);
        if (!capture->errors.empty()) capture->errors += "; ";
        capture->errors += text;
    }
    trace_line("x264: %s", text);
}

// The pulldown pattern of 3:2 coding and the duration of each picture in frames.
constexpr int kPulldownPattern[4] = {PIC_STRUCT_TOP_BOTTOM_TOP, PIC_STRUCT_BOTTOM_TOP,
                                     PIC_STRUCT_BOTTOM_TOP_BOTTOM, PIC_STRUCT_TOP_BOTTOM};
constexpr double kPulldownDuration[4] = {1.5, 1.0, 1.5, 1.0};

// Rewrites the timing of every SPS of an access unit; NAL units are copied with their start codes.
void append_units(const x264_nal_t* nals, int count, uint32_t old_tick, uint32_t old_scale, uint32_t tick,
                  uint32_t scale, std::vector<uint8_t>& unit) {
    unit.clear();
    for (int i = 0; i < count; ++i) {
        const x264_nal_t& nal = nals[i];
        if (nal.i_type == NAL_SPS && (old_tick != tick || old_scale != scale)) {
            const int start_code = nal.b_long_startcode ? 4 : 3;
            std::vector<uint8_t> body(nal.p_payload + start_code, nal.p_payload + nal.i_payload);
            rewrite_sps_timing(body, old_tick, old_scale, tick, scale);
            unit.insert(unit.end(), nal.p_payload, nal.p_payload + start_code);
            unit.insert(unit.end(), body.begin(), body.end());
        } else {
            unit.insert(unit.end(), nal.p_payload, nal.p_payload + nal.i_payload);
        }
    }
}

}  // namespace

std::string X264Options::command_line() const {
    std::string line = "--preset " + preset + " --profile high";
    for (const auto& [name, value] : options) line += " --" + name + (value.empty() ? "" : " " + value);
    return line;
}

X264Options x264_options(const SessionSettings& settings, const avc_e_param& copy) {
    X264Options made;
    made.preset = preset_for(copy);
    auto add = [&](const char* name, std::string value) {
        made.options.emplace_back(name, std::move(value));
    };
    add("threads", "4");
    add("fps", number(settings.pulldown ? 24000 : settings.rate->fps_num) + "/" +
                   number(settings.pulldown ? 1001 : settings.rate->fps_den));
    // Fixed GOP: a key picture exactly every gop_length pictures, IDR when GOPs are closed.
    add("keyint", number(settings.gop_length));
    add("min-keyint", number(settings.gop_length));
    add("scenecut", "0");
    if (!settings.closed_gop) add("open-gop", "");
    add("bframes", number(settings.b_frames));
    add("slices", number(settings.slices));
    add("level", settings.level_idc == 41 ? "4.1" : "3.2");
    add("8x8dct", "");
    add("aud", "");
    if (settings.field_pictures) add("tff", "");
    add("bitrate", number(settings.bit_rate / 1000));
    add("vbv-maxrate", number(settings.bit_rate_max / 1000));
    // Constant rate: a buffer of one second at the rate keeps the coded rate on the average; the
    // level's buffer would let the first seconds overspend by its whole size.
    const int buffer =
        settings.constant_rate ? std::min(settings.cpb_size, settings.bit_rate) : settings.cpb_size;
    add("vbv-bufsize", number(buffer / 1000));
    if (settings.constant_rate) add("vbv-init", "0.7");
    add("chroma-qp-offset", number(settings.chroma_qp_offset));
    if (settings.deblock_custom)
        add("deblock", number(settings.deblock_alpha) + ":" + number(settings.deblock_beta));
    // The segment's scaling lists (or the module's own with qm_builtin): intra and inter, luma and chroma.
    avc_e_seg lists{};
    avc_e_seg_def_qm(&lists);
    const avc_e_seg* first = &copy.seg[0];
    for (int i = 1; i < std::max(copy.seg_count, 1) && i < 256 && copy.seg[i].start_frame <= 0; ++i)
        first = &copy.seg[i];
    const avc_e_seg& qm = copy.qm_builtin ? lists : *first;
    add("cqm4iy", scaling_list(qm.qm4x4[0], 16));
    add("cqm4ic", scaling_list(qm.qm4x4[1], 16));
    add("cqm4py", scaling_list(qm.qm4x4[2], 16));
    add("cqm4pc", scaling_list(qm.qm4x4[3], 16));
    add("cqm8i", scaling_list(qm.qm8x8[0], 64));
    add("cqm8p", scaling_list(qm.qm8x8[1], 64));
    if (settings.pulldown) add("pulldown", "32");
    return made;
}

EncoderPicture::~EncoderPicture() {
    if (!picture_) return;
    x264_picture_clean(picture_);
    delete picture_;
}

bool EncoderPicture::allocate(const SessionSettings& settings) {
    int width, height;
    planar_size(settings, width, height);
    auto* picture = new x264_picture_t;
    if (x264_picture_alloc(picture, X264_CSP_I420, width, height) < 0) {
        delete picture;
        return false;
    }
    picture_ = picture;
    return true;
}

PlaneTarget EncoderPicture::planes() const {
    const x264_image_t& image = picture_->img;
    return PlaneTarget{{image.plane[0], image.plane[1], image.plane[2]},
                       {image.i_stride[0], image.i_stride[1], image.i_stride[2]}};
}

X264Encoder::~X264Encoder() {
    if (handle_) x264_encoder_close(handle_);
}

bool X264Encoder::open(const SessionSettings& settings, const avc_e_param& copy, std::string& error) {
    settings_ = settings;
    options_ = x264_options(settings, copy);
    x264_param_t param;
    if (x264_param_default_preset(&param, options_.preset.c_str(), nullptr) < 0) {
        error = "x264 does not know the preset " + options_.preset;
        return false;
    }
    for (const auto& [name, value] : options_.options) {
        if (name == "pulldown") continue;  // set below: the library takes it as fields, not as an option
        if (x264_param_parse(&param, name.c_str(), value.empty() ? "1" : value.c_str()) != 0) {
            error = "x264 refused the option " + name + "=" + value;
            return false;
        }
    }
    int width, height;
    planar_size(settings, width, height);
    param.i_width = width;
    param.i_height = height;
    param.i_csp = X264_CSP_I420;
    param.b_annexb = 1;
    param.b_repeat_headers = 1;
    param.b_vfr_input = 0;
    if (settings.pulldown) {
        param.b_pulldown = 1;
        param.b_pic_struct = 1;
        param.i_timebase_num = 1001;
        param.i_timebase_den = 30000;
    }
    X264LogCapture& capture = capture_;
    param.pf_log = log_to_module;
    param.p_log_private = &capture_;
    param.i_log_level = X264_LOG_WARNING;
    if (x264_param_apply_profile(&param, "high") < 0) {
        error = "x264 cannot code these settings in High profile: " + capture.errors;
        return false;
    }
    handle_ = x264_encoder_open(&param);
    if (!handle_) {
        error = "x264 refused the settings: " +
                (capture.errors.empty() ? options_.command_line() : capture.errors);
        return false;
    }
    x264_param_t used;
    x264_encoder_parameters(handle_, &used);
    x264_tick_ = used.i_timebase_num;
    x264_scale_ = used.i_timebase_den * 2;
    trace_line("x264 options: %s", options_.command_line().c_str());
    return true;
}

bool X264Encoder::encode(EncoderPicture* picture, std::vector<uint8_t>& unit, bool& produced) {
    produced = false;
    x264_picture_t output;
    x264_nal_t* nals = nullptr;
    int count = 0;
    int size;
    if (picture) {
        x264_picture_t& input = picture->picture();
        if (settings_.pulldown) {
            const int step = static_cast<int>(next_pts_ % 4);
            input.i_pic_struct = kPulldownPattern[step];
            input.i_pts = static_cast<int64_t>(pulldown_pts_ + 0.5);
            pulldown_pts_ += kPulldownDuration[step];
        } else {
            input.i_pts = next_pts_;
        }
        ++next_pts_;
        size = x264_encoder_encode(handle_, &nals, &count, &input, &output);
    } else {
        size = x264_encoder_encode(handle_, &nals, &count, nullptr, &output);
    }
    if (size < 0) return false;
    if (size == 0) return true;
    const FrameRate& rate = *settings_.rate;
    const uint32_t tick = settings_.pulldown ? 1001 : rate.num_units_in_tick;
    const uint32_t scale = settings_.pulldown ? 60000 : rate.time_scale;
    append_units(nals, count, x264_tick_, x264_scale_, tick, scale, unit);
    produced = true;
    return true;
}

int X264Encoder::delayed() const {
    return handle_ ? x264_encoder_delayed_frames(handle_) : 0;
}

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
const char* preset_for(const SessionSettings& settings) {
    static const char* const kPresets[] = {"slow", "medium", "fast", "faster", "veryfast", "superfast"};
    const int base = settings.speed <= 0 ? 0 : settings.speed == 1 ? 1 : 4;
    const int index = base + (settings.fast_mb ? 1 : 0) + (settings.fast_slice ? 1 : 0);
    return kPresets[std::min(index, 5)];
}

// x264 takes rates and buffers in kbit/s and kbit, and cannot aim below 1 kbit/s: a lower rate
// would reach it as 0, which it refuses.
int kbit(int bits) {
    return std::max(bits / 1000, 1);
}

// Constant rate: a buffer of one second at the rate keeps the coded rate on the average; the
// level's buffer would let the first seconds overspend by its whole size.
int buffer_kbit(const SessionSettings& settings) {
    return kbit(settings.constant_rate ? std::min(settings.cpb_size, settings.bit_rate) : settings.cpb_size);
}

// Macroblocks of a coded frame, counted as x264 counts them against the level's limits.
int frame_macroblocks(const SessionSettings& settings) {
    int width, height;
    planar_size(settings, width, height);
    const int rows = settings.field_pictures ? 2 * ((height + 31) / 32) : (height + 15) / 16;
    return (width + 15) / 16 * rows;
}

// Frames a second as x264 is told them.
double coded_frame_rate(const SessionSettings& settings) {
    return settings.pulldown ? 24000.0 / 1001
                             : static_cast<double>(settings.rate->fps_num) / settings.rate->fps_den;
}

const x264_level_t* level_entry(int level_idc) {
    for (const x264_level_t* level = x264_levels; level->level_idc; ++level) {
        if (level->level_idc == level_idc) return level;
    }
    return nullptr;
}

// The decoded picture buffer must hold at least four frames: what B pyramids and reordering need
// whatever the number of reference pictures.
constexpr int kLeastBufferedFrames = 4;

bool meets_level(const SessionSettings& settings, const x264_level_t& level, bool interlace_allowed) {
    const long long mbs = frame_macroblocks(settings);
    constexpr int kHighProfileFactor = 5;  // High profile's rate and buffer limits are 5/4 of the table's
    return mbs <= level.frame_size && mbs * coded_frame_rate(settings) <= level.mbps &&
           level.dpb / mbs >= kLeastBufferedFrames &&
           kbit(settings.bit_rate_max) * 4LL <= 1LL * level.bitrate * kHighProfileFactor &&
           buffer_kbit(settings) * 4LL <= 1LL * level.cpb * kHighProfileFactor &&
           (interlace_allowed || !settings.field_pictures || !level.frame_only);
}

// Reference pictures the level's decoded picture buffer holds at the frame size.
int buffered_frames(const SessionSettings& settings, int level_idc) {
    const x264_level_t* level = level_entry(level_idc);
    return level ? level->dpb / frame_macroblocks(settings) : 16;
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

int stream_level(const SessionSettings& settings) {
    const x264_level_t* first = level_entry(settings.level_idc);
    if (!first) return settings.level_idc;
    // Levels above 4.1 forbid interlaced coding; where no other level would do, one is declared anyway.
    for (const bool interlace_allowed : {false, true}) {
        for (const x264_level_t* level = first; level->level_idc; ++level) {
            if (meets_level(settings, *level, interlace_allowed)) return level->level_idc;
        }
    }
    const x264_level_t* last = first;
    while (last[1].level_idc) ++last;
    return last->level_idc;
}

X264Options x264_options(const SessionSettings& settings, const SegmentSettings& segment) {
    X264Options made;
    made.preset = preset_for(settings);
    auto add = [&](const char* name, std::string value) {
        made.options.emplace_back(name, std::move(value));
    };
    add("threads", "4");
    add("fps", number(settings.pulldown ? 24000 : settings.rate->fps_num) + "/" +
                   number(settings.pulldown ? 1001 : settings.rate->fps_den));
    // Fixed GOP: a key picture exactly every gop_length pictures, IDR when GOPs are closed.
    add("keyint", number(segment.gop_length));
    add("min-keyint", number(segment.gop_min_length));
    add("scenecut", "0");
    if (!segment.closed_gop) add("open-gop", "");
    add("bframes", number(segment.b_frames));
    add("slices", number(settings.slices));
    const int level = stream_level(settings);
    add("level", number(level / 10) + "." + number(level % 10));
    // No more reference pictures than the level's picture buffer holds.
    const int most_references = buffered_frames(settings, level);
    x264_param_t preset;
    if (x264_param_default_preset(&preset, made.preset.c_str(), nullptr) == 0 &&
        preset.i_frame_reference > most_references) {
        add("ref", number(most_references));
    }
    add("8x8dct", "");
    add("aud", "");
    if (settings.field_pictures) add("tff", "");
    add("bitrate", number(kbit(settings.bit_rate)));
    add("vbv-maxrate", number(kbit(settings.bit_rate_max)));
    add("vbv-bufsize", number(buffer_kbit(settings)));
    if (settings.constant_rate) add("vbv-init", "0.7");
    add("chroma-qp-offset", number(segment.chroma_qp_offset));
    if (segment.deblock_custom)
        add("deblock", number(segment.deblock_alpha) + ":" + number(segment.deblock_beta));
    // The segment's scaling lists (or the module's own with qm_builtin): intra and inter, luma and chroma.
    add("cqm4iy", scaling_list(segment.qm4x4[0], 16));
    add("cqm4ic", scaling_list(segment.qm4x4[1], 16));
    add("cqm4py", scaling_list(segment.qm4x4[2], 16));
    add("cqm4pc", scaling_list(segment.qm4x4[3], 16));
    add("cqm8i", scaling_list(segment.qm8x8[0], 64));
    add("cqm8p", scaling_list(segment.qm8x8[1], 64));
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
    close();
}

void X264Encoder::close() {
    if (handle_) x264_encoder_close(handle_);
    handle_ = nullptr;
}

bool X264Encoder::open(const SessionSettings& settings, std::string& error) {
    settings_ = settings;
    opened_with_.clear();
    // A segment x264 would refuse when the session reaches it refuses the session now instead.
    // Segments that ask for the same options as one tried already need no further try.
    for (segment_ = 1; segment_ < settings_.segments.size(); ++segment_) {
        const X264Options wanted = x264_options(settings_, settings_.segments[segment_]);
        if (std::any_of(opened_with_.begin(), opened_with_.end(),
                        [&](const auto& opened) { return opened.first == wanted; })) {
            continue;
        }
        x264_param_t used;
        if (!open_x264(used, error)) {
            error = segment_refused(error);
            return false;
        }
        close();
    }
    segment_ = 0;
    return open_segment(error);
}

std::string X264Encoder::segment_refused(const std::string& error) const {
    return "The segment from frame " + std::to_string(settings_.segments[segment_].first_picture) + ": " +
           error;
}

bool X264Encoder::segment_ends() const {
    return segment_ + 1 < settings_.segments.size() &&
           next_pts_ == settings_.segments[segment_ + 1].first_picture;
}

bool X264Encoder::start_next_segment(std::string& error) {
    close();
    ++segment_;
    if (open_segment(error)) return true;
    error = segment_refused(error);
    return false;
}

bool X264Encoder::open_segment(std::string& error) {
    x264_param_t used;
    if (!open_x264(used, error)) return false;
    x264_tick_ = used.i_timebase_num;
    x264_scale_ = used.i_timebase_den * 2;
    last_idr_ = next_pts_;
    if (segment_ > 0) trace_line("Segment from frame %d", settings_.segments[segment_].first_picture);
    trace_line("x264 options: %s", options_.command_line().c_str());
    return true;
}

bool X264Encoder::open_x264(x264_param_t& used, std::string& error) {
    const SegmentSettings& segment = settings_.segments[segment_];
    const X264Options wanted = x264_options(settings_, segment);
    const auto known = std::find_if(opened_with_.begin(), opened_with_.end(),
                                    [&](const auto& opened) { return opened.first == wanted; });
    options_ = known != opened_with_.end() ? known->second : wanted;
    // x264 lowers the chroma QP offset itself when its psychovisual optimisations are on (how far
    // depends on the preset), and then clamps it to -12..12: near -12 the offset it keeps shows
    // less than it lowered. The offset asked for is raised by what the picture parameter set still
    // lacks until it carries the segment's own; each try moves the request on by at least one.
    constexpr int kChromaOffsetTries = 8;
    for (int attempt = 1;; ++attempt) {
        x264_param_t param;
        if (!x264_params(param, error)) return false;
        capture_.errors.clear();
        handle_ = x264_encoder_open(&param);
        if (!handle_) {
            error = "x264 refused the settings: " +
                    (capture_.errors.empty() ? options_.command_line() : capture_.errors);
            return false;
        }
        x264_encoder_parameters(handle_, &used);
        const int lacking = segment.chroma_qp_offset - used.analyse.i_chroma_qp_offset;
        if (lacking == 0) break;
        close();
        if (attempt == kChromaOffsetTries) {
            error = "x264 cannot code the chroma QP offset " + number(segment.chroma_qp_offset);
            return false;
        }
        for (auto& [name, value] : options_.options) {
            if (name == "chroma-qp-offset") value = number(std::stoi(value) + lacking);
        }
    }
    if (known == opened_with_.end()) opened_with_.emplace_back(wanted, options_);
    return true;
}

bool X264Encoder::x264_params(x264_param_t& param, std::string& error) {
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
    planar_size(settings_, width, height);
    param.i_width = width;
    param.i_height = height;
    param.i_csp = X264_CSP_I420;
    param.b_annexb = 1;
    param.b_repeat_headers = 1;
    param.b_vfr_input = 0;
    if (settings_.pulldown) {
        param.b_pulldown = 1;
        param.b_pic_struct = 1;
        param.i_timebase_num = 1001;
        param.i_timebase_den = 30000;
    }
    param.pf_log = log_to_module;
    param.p_log_private = &capture_;
    param.i_log_level = X264_LOG_WARNING;
    if (x264_param_apply_profile(&param, "high") < 0) {
        error = "x264 cannot code these settings in High profile: " + capture_.errors;
        return false;
    }
    return true;
}

bool X264Encoder::interval_idr_due() const {
    const SegmentSettings& segment = settings_.segments[segment_];
    const int64_t into_segment = next_pts_ - segment.first_picture;
    if (segment.idr_interval_s <= 0 || into_segment % segment.gop_length != 0) return false;
    return static_cast<double>(next_pts_ - last_idr_) >= segment.idr_interval_s * coded_frame_rate(settings_);
}

bool X264Encoder::encode(EncoderPicture* picture, std::vector<uint8_t>& unit, bool& produced) {
    produced = false;
    x264_picture_t output;
    x264_nal_t* nals = nullptr;
    int count = 0;
    int size;
    if (picture) {
        x264_picture_t& input = picture->picture();
        input.i_type = X264_TYPE_AUTO;
        const SegmentSettings& segment = settings_.segments[segment_];
        if (segment.closed_gop && (next_pts_ - segment.first_picture) % segment.gop_length == 0) {
            last_idr_ = next_pts_;
        } else if (interval_idr_due()) {
            input.i_type = X264_TYPE_IDR;
            last_idr_ = next_pts_;
        }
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

// libx264 behind the module: settings of the session turned into x264's, pictures in, one Annex B
// access unit out per coded picture (access unit delimiter first, parameter sets with every IDR).
// Each segment is coded by an x264 encoder of its own: at a segment's first picture the previous
// encoder's delayed pictures are taken out, it is closed and the next one opened, so the segment
// starts with an IDR picture and its parameter sets. Every segment's encoder is opened once
// before the session runs, so that x264 refuses a segment's settings before the session starts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "picture_unpack.h"
#include "session_settings.h"

typedef struct x264_t x264_t;
typedef struct x264_picture_t x264_picture_t;
typedef struct x264_param_t x264_param_t;

// A 4:2:0 input picture in x264's own layout, allocated by x264 for the session's picture size and
// refilled picture after picture: x264 copies what it is given, so one can go back as soon as
// x264_encoder_encode returns.
class EncoderPicture {
  public:
    EncoderPicture() = default;
    ~EncoderPicture();
    EncoderPicture(const EncoderPicture&) = delete;
    EncoderPicture& operator=(const EncoderPicture&) = delete;

    // False when x264 cannot allocate the planes.
    bool allocate(const SessionSettings& settings);
    PlaneTarget planes() const;
    x264_picture_t& picture() { return *picture_; }

  private:
    x264_picture_t* picture_ = nullptr;  // planes allocated when set
};

// x264's settings as its command-line encoder spells them ("--name value"; a flag has no value),
// so that anyone can reproduce the module's encode with the x264 program.
struct X264Options {
    std::string preset;
    std::vector<std::pair<std::string, std::string>> options;
    std::string command_line() const;  // "--preset ... --profile high --name value ..."
    bool operator==(const X264Options&) const = default;
};
X264Options x264_options(const SessionSettings& settings, const SegmentSettings& segment);

// The level_idc the stream declares: the session's level unless the stream exceeds one of its
// limits (macroblock rate, frame size, peak rate, buffer), else the lowest level above it whose
// limits the stream meets.
int stream_level(const SessionSettings& settings);

// Error lines x264 logs while it checks the settings.
struct X264LogCapture {
    std::string errors;
};

class X264Encoder {
  public:
    X264Encoder() = default;
    ~X264Encoder();
    X264Encoder(const X264Encoder&) = delete;
    X264Encoder& operator=(const X264Encoder&) = delete;

    // Opens and closes x264 with every later segment's settings, then opens it for the session's
    // first segment. False with x264's reason in `error` when it refuses a segment's settings
    // (naming a later segment).
    bool open(const SessionSettings& settings, std::string& error);
    // Whether the next picture to encode is the first of a later segment: then its x264 has to be
    // drained (encode with null until nothing is delayed) and the next segment started.
    bool segment_ends() const;
    // Closes the drained x264 and opens the next segment's. False with the reason in `error`.
    bool start_next_segment(std::string& error);
    // Encodes `picture` (null: drains a delayed picture); x264 has its own copy when this returns.
    // When a picture comes out, its access unit replaces `unit` and `produced` is set. False when
    // x264 fails.
    bool encode(EncoderPicture* picture, std::vector<uint8_t>& unit, bool& produced);
    // Pictures x264 still holds (look-ahead, B pictures, frame threads).
    int delayed() const;
    const X264Options& options() const { return options_; }

  private:
    // Opens x264 for the current segment and starts its stream.
    bool open_segment(std::string& error);
    // Opens x264 with the options that make the stream carry the current segment's settings;
    // `used` receives the parameters x264 works with. False with the reason in `error`.
    bool open_x264(x264_param_t& used, std::string& error);
    // x264's parameters for options_; false with the reason in `error`.
    bool x264_params(x264_param_t& param, std::string& error);
    // `error` as the reason the current segment cannot be coded.
    std::string segment_refused(const std::string& error) const;
    void close();
    // Whether the next picture opens a GOP with an IDR picture that x264 would not make by itself.
    bool interval_idr_due() const;

    X264LogCapture capture_;  // outlives the handle: x264 keeps a pointer to it
    x264_t* handle_ = nullptr;
    SessionSettings settings_;
    size_t segment_ = 0;    // index into settings_.segments of the open encoder
    int64_t last_idr_ = 0;  // display index of the last IDR picture
    X264Options options_;
    // For each distinct segment's options, the options x264 is opened with (the chroma QP offset
    // raised by what x264 lowers), as found when they were first opened.
    std::vector<std::pair<X264Options, X264Options>> opened_with_;
    int64_t next_pts_ = 0;
    double pulldown_pts_ = 0;
    uint32_t x264_tick_ = 0, x264_scale_ = 0;  // the timing x264 writes, rewritten in every SPS
};

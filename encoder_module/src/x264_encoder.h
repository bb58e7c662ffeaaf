// libx264 behind the module: settings of the session turned into x264's, pictures in, one Annex B
// access unit out per coded picture (access unit delimiter first, parameter sets with every IDR).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "picture_unpack.h"
#include "session_settings.h"

typedef struct x264_t x264_t;
typedef struct x264_picture_t x264_picture_t;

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
};
X264Options x264_options(const SessionSettings& settings, const avc_e_param& copy);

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

    // False with x264's reason in `error` when it refuses the settings.
    bool open(const SessionSettings& settings, const avc_e_param& copy, std::string& error);
    // Encodes `picture` (null: drains a delayed picture); x264 has its own copy when this returns.
    // When a picture comes out, its access unit replaces `unit` and `produced` is set. False when
    // x264 fails.
    bool encode(EncoderPicture* picture, std::vector<uint8_t>& unit, bool& produced);
    // Pictures x264 still holds (look-ahead, B pictures, frame threads).
    int delayed() const;
    const X264Options& options() const { return options_; }

  private:
    X264LogCapture capture_;  // outlives the handle: x264 keeps a pointer to it
    x264_t* handle_ = nullptr;
    SessionSettings settings_;
    X264Options options_;
    int64_t next_pts_ = 0;
    double pulldown_pts_ = 0;
    uint32_t x264_tick_ = 0, x264_scale_ = 0;  // the timing x264 writes, rewritten in every SPS
};

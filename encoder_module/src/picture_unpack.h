// Turns one delivered 4:2:2 picture into the 8-bit 4:2:0 planes the encoder codes.
#pragma once

#include <cstdint>

#include "qv_h264.h"
#include "session_settings.h"

// The coded lines of a delivered picture, read where the client keeps them: line y of the session
// is picture line settings.first_line + y, whose field and place the record's pitch and pitch2 give.
class InputLines {
  public:
    InputLines(const SessionSettings& settings, const avc_e_param& copy, const uint8_t* picture);
    // Line y; lines past the last coded one repeat it.
    const uint8_t* line(int y) const;

  private:
    const uint8_t* picture_;
    long long pitch_, field_pitch_;
    int first_line_, last_line_;
};

// Where the planes go: luma of width x height, chroma of width / 2 x height / 2.
struct PlaneTarget {
    uint8_t* plane[3];
    int stride[3];
};

// The encoded picture size for the settings: the input size rounded up as the planes need
// (width and height even, a multiple of 4 in height for field pictures).
void planar_size(const SessionSettings& settings, int& width, int& height);

// Rows and columns past the input repeat its last row and column; chroma is averaged over two
// lines of the same field when settings ask.
void unpack_picture(const SessionSettings& settings, const InputLines& input, const PlaneTarget& out);

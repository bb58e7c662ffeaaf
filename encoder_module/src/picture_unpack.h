// Turns one delivered 4:2:2 picture into the 8-bit 4:2:0 planes the encoder codes.
#pragma once

#include <cstdint>
#include <vector>

#include "session_settings.h"

// 8-bit 4:2:0 planes; width and height even (a multiple of 4 in height for field pictures).
struct PlanarPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> luma, cb, cr;  // strides: width, width / 2, width / 2
};

// The encoded picture size for the settings: the input size rounded up as the planes need.
void planar_size(const SessionSettings& settings, int& width, int& height);

// `lines` holds settings.picture_height lines of settings.line_bytes bytes each (the module's copy
// of the delivered picture, from its first coded line). Rows and columns past the input repeat its
// last row and column; chroma is averaged over two lines of the same field when settings ask.
void unpack_picture(const SessionSettings& settings, const uint8_t* lines, PlanarPicture& out);

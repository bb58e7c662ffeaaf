// The frame's picture, converted by the host into the encoder's input layout.
#pragma once

#include "encode_session.h"
#include "kpl_host.h"
#include "picture_pool.h"

// Bytes from one v210 line to the next: three bytes a pixel, but never shorter than the
// 16-byte groups of six pixels that a line needs.
int v210Pitch(int width);

// A host image of the file's pool (pictures of the frame's size) holding the frame's picture as
// 10-bit 4:2:2 v210 lines, v210Pitch(width) bytes apart, top line first. Null when the picture
// cannot be had or allocated.
HostImage convertToV210(const KPL_ImageSuite& images, const KPL_ImageConversionSuite& conversion,
                        const KPL_Frame& frame, PicturePool& pictures);

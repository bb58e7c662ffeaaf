// What the encode session asks of the encoder module for one file, in the module's terms.
#pragma once

#include "encode_session.h"
#include "qv_h264.h"

// The module's frame-rate code for a frame rate and the interlace flag.
int frameRateCode(double frameRate, bool interlaced);

// Writes the file's settings into a record that avc_e_param_def has filled; every other field
// keeps its default. `session` is the opaque pointer of the session notifications.
void writeEncoderParameters(avc_e_param& record, const StartParams& params, int frameCount, int width,
                            int height, void* session);

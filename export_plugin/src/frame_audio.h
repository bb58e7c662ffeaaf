// The audio of one frame: its share of the sample timeline, fetched from the host.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "encode_session.h"
#include "kpl_host.h"

// Samples per channel of the frame at `position`: consecutive frames tile the timeline of
// sampleRate samples per second without gaps or overlaps. 0 when the values give none.
int64_t samplesInFrame(double position, double sampleRate, double frameRate);

struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};

struct FrameAudio {
    std::unique_ptr<uint8_t, FreeDeleter> pcm;  // 16-bit interleaved, `channels` of the format
    int bytes = 0;
    int samples = 0;  // per channel
};

// Fetches the frame's samples from the host's "Node" suite; what the host does not deliver is
// silence. Empty (no pcm) when the frame has no samples or the buffer cannot be allocated.
FrameAudio fetchFrameAudio(const KPL_NodeSuite& node, const AudioFormat& audio, double position,
                           double frameRate);

// An encode session that records what the entry point asks of it, in place of the real one.
#pragma once

#include <string>
#include <vector>

#include "encode_session.h"

namespace plugin_test {

struct QueuedAudio {
    int frameIndex;
    int samples;
    std::vector<int16_t> pcm;
};

struct QueuedImage {
    int frameIndex;
    int bytes;
    double position;
    std::vector<uint8_t> pixels;  // the first `bytes` of the picture
};

// What every session of the process did, in order; reset by each test.
struct SessionRecord {
    std::vector<std::string>
        events;  // "start <name>", "close", "audio <i>", "image <i>", "release <i>", "delete"
    std::vector<StartParams> starts;
    std::vector<AudioFormat> audioFormats;
    std::vector<QueuedAudio> audio;
    std::vector<QueuedImage> images;
    bool startAnswer = true;
    bool closeAnswer = true;
    bool queueImageAnswer = true;
};
SessionRecord& sessionRecord();

}  // namespace plugin_test

/*
 * Works out how many samples belong to one frame and fetches them from the host into a malloc'd
 * buffer of 16-bit interleaved PCM, padding any shortfall with silence.
 */
#include "frame_audio.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

int64_t samplesInFrame(double position, double sampleRate, double frameRate) {
    // Both ends are rounded with the same formula, so one frame's end is the next frame's start.
    // E.g. at 48000 Hz and 29.97 fps, frame 0 gets 1602 samples and frame 1 gets 3203 - 1602 =
    // 1601.
    const double end = std::floor((position + 1) * sampleRate / frameRate + 0.5);
    const double start = std::floor(position * sampleRate / frameRate + 0.5);
    const double samples = end - start;
    if (!(samples > 0) || samples > static_cast<double>(INT_MAX)) return 0;
    return static_cast<int64_t>(samples);
}

FrameAudio fetchFrameAudio(const KPL_NodeSuite& node, const AudioFormat& audio, double position,
                           double frameRate) {
    FrameAudio block;
    const int64_t samples = samplesInFrame(position, audio.sampleRate, frameRate);
    const int64_t sampleBytes = 2 * static_cast<int64_t>(audio.channels);
    // The INT_MAX bound keeps the byte count within the int fields of FrameAudio.
    if (samples == 0 || sampleBytes <= 0 || samples > INT_MAX / sampleBytes) return block;
    const int64_t bytes = samples * sampleBytes;
    block.pcm.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes))));
    if (!block.pcm) return block;
    block.bytes = static_cast<int>(bytes);
    block.samples = static_cast<int>(samples);
    const int64_t delivered = node.getAudio(audio.sampleRate, 16, 2, audio.flags, audio.channelMask,
                                            position / frameRate, samples, block.pcm.get(), bytes);
    // A negative delivery counts as none, and a larger one is capped at the buffer; the
    // undelivered tail is zeroed.
    const int64_t kept = std::clamp<int64_t>(delivered, 0, samples);
    std::memset(block.pcm.get() + kept * sampleBytes, 0, static_cast<size_t>((samples - kept) * sampleBytes));
    return block;
}

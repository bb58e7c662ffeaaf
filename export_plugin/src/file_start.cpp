/*
 * Turns the host's frame, its audio format and the panel settings into the StartParams an encode
 * session starts with, and logs them. selectAudio reduces the host's format to 2-byte samples on
 * the checked channels and records those channels as a bit mask. buildStartParams copies the audio
 * fields only when audio is on. On the way it normalises the frame rate, the bit rates and the
 * quality index.
 */
#include "file_start.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "veltservices.h"

double usableFrameRate(double hostFrameRate) {
    // NaN and infinities fail isfinite, so they fall back to 24 like rates under 0.1; e.g. 0.05
    // gives 24, while 29.97 is kept.
    return std::isfinite(hostFrameRate) && hostFrameRate >= 0.1 ? hostFrameRate : 24.0;
}

AudioFormat selectAudio(const KPL_NodeSuite& node, const Controls& controls, bool stereo) {
    AudioFormat audio;
    audio.audioOn = node.getAudioFormat(&audio.sampleRate, &audio.bitsPerSample, &audio.bytesPerSample,
                                        &audio.channels, &audio.flags);
    // The session keeps the rate as an int.
    if (!audio.audioOn || !(audio.sampleRate > 0) ||
        !(audio.sampleRate <= std::numeric_limits<int32_t>::max()) || audio.bitsPerSample <= 0 ||
        audio.bytesPerSample <= 0 || audio.channels <= 0) {
        return AudioFormat{};
    }
    // Bit 0 of the host's flags is cleared, and every sample is fetched as 2 bytes whatever
    // bytesPerSample the host reported.
    audio.flags &= ~1;
    audio.bytesPerSample = 2;
    // With stereo on, only the first two host channels can enter the mask; the loop also stops at
    // Controls::kMaxAudioChannels. E.g. 6 host channels with boxes 0, 2 and 3 checked give, in
    // stereo, mask 0b01 and 1 channel.
    const int considered = stereo ? std::min(audio.channels, 2) : audio.channels;
    audio.channels = 0;
    for (int channel = 0; channel < considered && channel < Controls::kMaxAudioChannels; ++channel) {
        if (controls.channelChecked(channel)) {
            audio.channelMask |= 1u << channel;
            ++audio.channels;
        }
    }
    if (audio.channels == 0) return AudioFormat{};
    return audio;
}

namespace {

int32_t audioBitRateOf(int qualityIndex) {
    static constexpr std::array<int32_t, 6> rates = {64000, 128000, 164000, 192000, 256000, 0};
    // Out-of-range indices fall back to index 3 (192000); negative ones do too, because of the
    // unsigned cast. Index 5 gives 0.
    return rates[static_cast<unsigned>(qualityIndex) < rates.size() ? qualityIndex : 3];
}

int32_t bitsPerSecond(int kbps) {
    // The multiply is done in 64 bits and then clamped, so a huge kbps gives INT32_MAX instead of
    // a wrapped value.
    const int64_t bits = static_cast<int64_t>(kbps) * 1000;
    return static_cast<int32_t>(
        std::clamp<int64_t>(bits, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

StartParams buildStartParams(const KPL_Frame& frame, const AudioFormat& audio,
                             const PanelSettings& settings) {
    StartParams params;
    params.frameCount = kpl_get_active_node()->NumFrames();
    params.width = frame.width;
    params.height = frame.height;
    params.frameRate = usableFrameRate(frame.frameRate);
    if (audio.audioOn) {
        params.audioSampleRate = audio.sampleRate;
        // The session is told 16 bits whatever the host reported, matching the 2-byte samples
        // selectAudio set.
        params.audioBitsPerSample = 16;
        params.audioBytesPerSample = audio.bytesPerSample;
        params.audioChannels = audio.channels;
        params.audioFlags = audio.flags;
        params.audioBitRate = audioBitRateOf(settings.audioQuality);
    }
    params.stereo = settings.stereo;
    params.videoBitRate = bitsPerSecond(settings.videoKbps);
    params.vbr = settings.bitrateMode != 0 ? 1 : 0;
    params.quality = static_cast<unsigned>(settings.videoQuality) > 5 ? 5 : settings.videoQuality;
    params.gopSize = settings.gopSize;
    params.fastStart = settings.fastStart;
    params.interlaced = frame.interlaced;
    return params;
}

void reportStart(const KPL_LogSuite& log, const StartParams& params, bool withAudio) {
    static constexpr const char* qualityNames[] = {"quality", "normal", "fast"};
    log.info("H.264 Encoder: number of frames: %i ", params.frameCount);
    log.cont("               resolution: %ix%i ", params.width, params.height);
    log.cont("               framerate: %2.3f", params.frameRate);
    log.cont("               video bitrate: %i kB/s", params.videoBitRate / 1000);
    log.cont("               video quality: %s", qualityNames[std::min(params.quality, 2)]);
    log.cont("               gop size: %i", params.gopSize);
    log.cont("               fastStart: %s", params.fastStart ? "yes" : "no");
    log.cont("               bitrate mode: %s", params.vbr ? "VBR" : "CBR");
    if (!withAudio) return;
    log.cont("               audio samplerate: %i", static_cast<int>(params.audioSampleRate));
    log.cont("               audio channels: %i", params.audioChannels);
    log.cont("               audio bitrate: %i", params.audioBitRate);
    log.cont("               convert to stereo: %s", params.stereo ? "yes" : "no");
}

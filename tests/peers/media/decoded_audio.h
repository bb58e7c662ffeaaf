// Decoding audio with the ffmpeg program (an independent decoder) and measuring it.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "command_output.h"

namespace media_peer {

// ok is true only when ffprobe gave a positive channel count and at least one whole frame was
// decoded.
struct DecodedAudio {
    int channels = 0;
    int sampleRate = 0;
    std::vector<std::vector<float>> samples;  // per channel, full scale 1.0
    std::string channelLayout;                // as ffprobe names it
    bool ok = false;
};

// Decodes the first audio stream of `path` into planar floats.
inline DecodedAudio decodeAudio(const std::string& path) {
    DecodedAudio audio;
    // ffprobe prints one key=value line per field, and the path is wrapped in single quotes for
    // the shell.
    const std::string probe = runCommand(
        "ffprobe -v error -select_streams a:0 -show_entries stream=channels,sample_rate,channel_layout "
        "-of default=noprint_wrappers=1 '" +
        path + "'");
    // Takes the text after the first "name=" up to the newline. A missing field gives an empty
    // string, which atoi turns into 0.
    auto field = [&](const std::string& name) {
        const size_t at = probe.find(name + "=");
        if (at == std::string::npos) return std::string();
        const size_t end = probe.find('\n', at);
        return probe.substr(at + name.size() + 1, end - at - name.size() - 1);
    };
    audio.channels = std::atoi(field("channels").c_str());
    audio.sampleRate = std::atoi(field("sample_rate").c_str());
    audio.channelLayout = field("channel_layout");
    // Without a channel count no samples are decoded, and ok stays false.
    if (audio.channels <= 0) return audio;
    const std::string pcm =
        runCommand("ffmpeg -v error -i '" + path + "' -map 0:a:0 -f f32le -c:a pcm_f32le -");
    // A trailing partial frame is dropped: with 2 channels, 20 bytes give 2 frames.
    const size_t frames = pcm.size() / (sizeof(float) * audio.channels);
    const auto* values = reinterpret_cast<const float*>(pcm.data());
    audio.samples.assign(audio.channels, std::vector<float>(frames));
    for (size_t n = 0; n < frames; ++n) {
        // The interleaved f32le stream is split into one vector per channel.
        for (int c = 0; c < audio.channels; ++c) audio.samples[c][n] = values[n * audio.channels + c];
    }
    audio.ok = frames > 0;
    return audio;
}

inline double rms(const std::vector<float>& samples, size_t begin, size_t end) {
    double sum = 0;
    for (size_t n = begin; n < end; ++n) sum += static_cast<double>(samples[n]) * samples[n];
    // An empty range gives 0 instead of dividing by zero.
    return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0;
}

// Frequency of the strongest bin of a Hann-windowed FFT of 2^k samples from `begin`.
inline double peakFrequency(const std::vector<float>& samples, size_t begin, size_t length, int sampleRate) {
    std::vector<std::complex<double>> bins(length);
    for (size_t n = 0; n < length; ++n) {
        // A Hann window tapers the block to zero at its start, which reduces leakage between bins.
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / length);
        bins[n] = samples[begin + n] * window;
    }
    // Radix-2 in-place FFT: the input is first reordered by bit-reversed index, which only works
    // when length is a power of two.
    for (size_t i = 1, j = 0; i < length; ++i) {  // bit-reversal order
        size_t bit = length >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(bins[i], bins[j]);
    }
    // Each pass merges pairs of transforms of half the size, with butterflies using powers of the
    // size's root of unity.
    for (size_t size = 2; size <= length; size <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(size));
        for (size_t start = 0; start < length; start += size) {
            std::complex<double> twiddle = 1;
            for (size_t k = 0; k < size / 2; ++k, twiddle *= step) {
                const std::complex<double> odd = bins[start + k + size / 2] * twiddle;
                bins[start + k + size / 2] = bins[start + k] - odd;
                bins[start + k] += odd;
            }
        }
    }
    // The search starts at bin 1 to skip DC and stops below the Nyquist bin. At 48000 Hz with 4096
    // samples, bin 37 gives 37 x 48000 / 4096, about 433.6 Hz.
    size_t best = 1;
    for (size_t k = 1; k < length / 2; ++k) {
        if (std::abs(bins[k]) > std::abs(bins[best])) best = k;
    }
    return static_cast<double>(best) * sampleRate / static_cast<double>(length);
}

}  // namespace media_peer

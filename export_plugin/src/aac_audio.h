// AAC-LC encoding of one output file's audio through the FAAC library.
//
// PCM blocks of any length are gathered until a whole AAC frame's worth of samples is held;
// each frame FAAC gives back goes to the file's audio track through the caller's sink.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "faac_library.h"
#include "frame_audio.h"

class AacAudio {
  public:
    // Receives one AAC frame (raw, no ADTS header).
    using FrameSink = std::function<void(const uint8_t* frame, int bytes)>;

    enum class OpenResult {
        kOpened,
        kNoEncoder,             // faacEncOpen gave none (a rate or channel count it cannot take)
        kConfigurationRefused,  // the file is written without audio
    };

    explicit AacAudio(const FaacApi& faac) : faac_(faac) {}
    ~AacAudio() { close(); }
    AacAudio(const AacAudio&) = delete;
    AacAudio& operator=(const AacAudio&) = delete;

    // bitRate in bit/s, handed to FAAC unchanged; 0 leaves the rate to FAAC's quality setting.
    OpenResult open(unsigned sampleRate, int channels, int bitRate);
    bool isOpen() const { return handle_ != nullptr; }
    // Samples per channel of one AAC frame; 0 before a successful open.
    unsigned samplesPerChannel() const { return samplesPerChannel_; }
    // Samples per channel of encoder delay at the start of the stream, before the first input
    // sample: the encoder primes with one frame.
    unsigned primingSamples() const { return samplesPerChannel_; }
    // The encoder's AudioSpecificConfig of its stream; empty when it gave none.
    const std::vector<uint8_t>& decoderSpecificInfo() const { return decoderSpecificInfo_; }

    // Adds one block of 16-bit interleaved samples and encodes every whole frame now held.
    // A block whose size does not match its samples and the channel count is skipped.
    void encode(const uint8_t* pcm, int bytes, int samples, const FrameSink& sink);
    // Writes every frame FAAC still holds and closes the encoder. A last partial frame of PCM
    // is not encoded.
    void drainAndClose(const FrameSink& sink);
    // Closes without writing anything more.
    void close();

  private:
    void writeFrame(int produced, const FrameSink& sink);

    const FaacApi& faac_;
    faacEncHandle handle_ = nullptr;
    int channels_ = 0;
    unsigned long inputSamples_ = 0;  // all channels together, per encode call
    unsigned long maxOutput_ = 0;
    unsigned samplesPerChannel_ = 0;
    std::vector<uint8_t> decoderSpecificInfo_;
    std::unique_ptr<uint8_t, FreeDeleter> aacBuffer_;
    std::unique_ptr<uint8_t, FreeDeleter> pcm_;  // gathered PCM, less than a frame between blocks
    size_t pcmLength_ = 0;
    size_t pcmCapacity_ = 0;
    bool failureReported_ = false;  // an encode call failed in this file
};

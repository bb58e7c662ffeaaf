/*
 * Encodes a file's 16-bit interleaved PCM to raw AAC-LC frames through the FAAC entry points in
 * faac_. open must succeed before encode does anything. encode appends each block to the pcm_
 * buffer and feeds FAAC one whole frame at a time, passing each frame FAAC returns to the caller's
 * sink through writeFrame. drainAndClose flushes what FAAC still holds and then closes. close
 * resets every field, so one object can encode file after file.
 */
#include "aac_audio.h"

#include <cstdlib>
#include <cstring>

#include "veltcore.h"

AacAudio::OpenResult AacAudio::open(unsigned sampleRate, int channels, int bitRate) {
    // Reopening starts from nothing: an encoder, buffers and error flag left from the last file
    // are released first.
    close();
    if (channels <= 0) return OpenResult::kNoEncoder;
    handle_ = faac_.open(sampleRate, static_cast<unsigned>(channels), &inputSamples_, &maxOutput_);
    if (!handle_) return OpenResult::kNoEncoder;
    channels_ = channels;
    // inputSamples_ counts all channels, so 2048 from FAAC with 2 channels gives 1024 samples per
    // channel.
    samplesPerChannel_ = static_cast<unsigned>(inputSamples_ / static_cast<unsigned>(channels));

    faacEncConfigurationPtr config = faac_.getCurrentConfiguration(handle_);
    bool accepted = config != nullptr && samplesPerChannel_ > 0;
    if (accepted) {
        config->mpegVersion = MPEG4;
        config->aacObjectType = LOW;
        config->allowMidside = 1;
        config->useLfe = 0;
        config->useTns = 0;
        config->bitRate = static_cast<unsigned long>(bitRate > 0 ? bitRate : 0);
        config->quantqual = 100;
        config->outputFormat = RAW_STREAM;
        config->inputFormat = FAAC_INPUT_16BIT;
        accepted = faac_.setConfiguration(handle_, config) != 0;
    }
    // At least one byte is allocated, so a zero maxOutput_ still yields a buffer, and a null here
    // means only that allocation failed.
    if (accepted) aacBuffer_.reset(static_cast<uint8_t*>(std::malloc(maxOutput_ > 0 ? maxOutput_ : 1)));
    if (!accepted || !aacBuffer_) {
        close();
        return OpenResult::kConfigurationRefused;
    }
    unsigned char* info = nullptr;
    unsigned long infoSize = 0;
    if (faac_.getDecoderSpecificInfo(handle_, &info, &infoSize) == 0 && info) {
        decoderSpecificInfo_.assign(info, info + infoSize);
    }
    // info is freed whether or not it was copied; freeing null does nothing.
    std::free(info);
    return OpenResult::kOpened;
}

void AacAudio::encode(const uint8_t* pcm, int bytes, int samples, const FrameSink& sink) {
    const size_t frameBytes = 2 * static_cast<size_t>(channels_);
    if (!handle_ || !pcm || samples <= 0 || static_cast<size_t>(bytes) != frameBytes * samples) return;
    // Room for what is left of earlier blocks plus this one, whatever the blocks' lengths.
    if (pcmLength_ + static_cast<size_t>(bytes) > pcmCapacity_) {
        const size_t capacity = 2 * (pcmLength_ + static_cast<size_t>(bytes));
        auto* grown = static_cast<uint8_t*>(std::realloc(pcm_.get(), capacity));
        if (!grown) return;  // the block is lost, the stream goes on
        // realloc has already freed or kept the old block, so ownership is dropped without freeing
        // it before the new pointer is taken.
        pcm_.release();
        pcm_.reset(grown);
        pcmCapacity_ = capacity;
    }
    std::memcpy(pcm_.get() + pcmLength_, pcm, static_cast<size_t>(bytes));
    pcmLength_ += static_cast<size_t>(bytes);

    // Example: 1024 samples per channel and 2 channels give 4096-byte frames; 6400 bytes held
    // encode one frame and leave 2304 bytes, which are moved to the front below.
    const size_t aacFrameBytes = samplesPerChannel_ * frameBytes;
    size_t consumed = 0;
    while (pcmLength_ - consumed >= aacFrameBytes) {
        const int produced = faac_.encode(handle_, reinterpret_cast<int32_t*>(pcm_.get() + consumed),
                                          static_cast<unsigned>(inputSamples_), aacBuffer_.get(),
                                          static_cast<unsigned>(maxOutput_));
        writeFrame(produced, sink);
        consumed += aacFrameBytes;  // consumed whether or not FAAC gave a frame
    }
    if (consumed > 0) {
        std::memmove(pcm_.get(), pcm_.get() + consumed, pcmLength_ - consumed);
        pcmLength_ -= consumed;
    }
}

void AacAudio::drainAndClose(const FrameSink& sink) {
    if (handle_) {
        for (;;) {
            const int produced =
                faac_.encode(handle_, nullptr, 0, aacBuffer_.get(), static_cast<unsigned>(maxOutput_));
            // Null input asks FAAC for the frames it still holds; the loop stops at the first call
            // that gives none or fails.
            if (produced <= 0) break;
            writeFrame(produced, sink);
        }
    }
    close();
}

void AacAudio::close() {
    if (handle_) faac_.close(handle_);
    handle_ = nullptr;
    channels_ = 0;
    inputSamples_ = 0;
    maxOutput_ = 0;
    samplesPerChannel_ = 0;
    decoderSpecificInfo_.clear();
    aacBuffer_.reset();
    pcm_.reset();
    pcmLength_ = 0;
    pcmCapacity_ = 0;
    // Cleared so that the next file reports its own first failure.
    failureReported_ = false;
}

void AacAudio::writeFrame(int produced, const FrameSink& sink) {
    // A failed call loses at most the frame it would have given; said once per file, as a
    // broken encoder fails every call.
    if (produced < 0 && !failureReported_) {
        msgerror("LH264: AAC encoder failed to deliver a frame; its audio is missing from the file");
        failureReported_ = true;
    }
    // A count above the buffer size, or an empty sink, writes nothing.
    if (produced > 0 && static_cast<unsigned long>(produced) <= maxOutput_ && sink)
        sink(aacBuffer_.get(), produced);
}

/*
 * Builds the encode session that makeEncodeSession returns, which logs each call as a text event
 * in one process-wide SessionRecord and stores its arguments there. The record's startAnswer,
 * closeAnswer and queueImageAnswer fields set what start, close and queueImage return, so a test
 * can make them fail. Both start and the destructor close an open session first, so a restart logs
 * "close" before the new "start". Each session keeps its own frame counter: start sets it to 0 and
 * advanceFrame adds one.
 */
#include "recording_session.h"

#include <cstring>

namespace plugin_test {

// A function-local static is built on first use, so every session and test shares one record until
// a test resets it.
SessionRecord& sessionRecord() {
    static SessionRecord record;
    return record;
}

namespace {

class RecordingSession final : public EncodeSession {
  public:
    ~RecordingSession() override {
        if (open_) close();
        sessionRecord().events.push_back("delete");
    }
    void setAudioFormat(const AudioFormat& format) override {
        sessionRecord().audioFormats.push_back(format);
    }
    bool start(const char* outputName, const StartParams& params) override {
        if (open_) close();
        sessionRecord().events.push_back(std::string("start ") + outputName);
        sessionRecord().starts.push_back(params);
        open_ = sessionRecord().startAnswer;
        frame_ = 0;
        return open_;
    }
    bool close() override {
        // Closing a session that is not open logs nothing and returns true; closeAnswer is
        // reported only for a real close.
        if (!open_) return true;
        sessionRecord().events.push_back("close");
        open_ = false;
        return sessionRecord().closeAnswer;
    }
    bool isOpen() const override { return open_; }
    int nextFrame() const override { return frame_; }
    void advanceFrame() override { ++frame_; }
    bool queueAudio(const void* pcm, int bytes, int frameIndex, int samples) override {
        sessionRecord().events.push_back("audio " + std::to_string(frameIndex));
        // The vector holds bytes / 2 16-bit samples: 4096 bytes give 2048 values, which the memcpy
        // then fills.
        QueuedAudio block{frameIndex, samples, std::vector<int16_t>(static_cast<size_t>(bytes) / 2)};
        std::memcpy(block.pcm.data(), pcm, static_cast<size_t>(bytes));
        sessionRecord().audio.push_back(std::move(block));
        return true;
    }
    void releaseAudio(int frameIndex) override {
        sessionRecord().events.push_back("release " + std::to_string(frameIndex));
    }
    bool queueImage(HostImage image, int bytes, int frameIndex, double position) override {
        sessionRecord().events.push_back("image " + std::to_string(frameIndex));
        // Only the first `bytes` bytes of the picture are copied, so the record keeps the data
        // even after the host image is released.
        const auto* pixels = static_cast<const uint8_t*>(image->pixels);
        sessionRecord().images.push_back(
            {frameIndex, bytes, position, std::vector<uint8_t>(pixels, pixels + bytes)});
        return sessionRecord().queueImageAnswer;
    }

  private:
    bool open_ = false;
    int frame_ = 0;
};

}  // namespace

}  // namespace plugin_test

std::unique_ptr<EncodeSession> makeEncodeSession(const SessionServices&) {
    return std::make_unique<plugin_test::RecordingSession>();
}

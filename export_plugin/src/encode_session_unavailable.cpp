// Until the H.264 encode session is part of the build, a session that refuses every file, so
// that the host learns of it from a failed start instead of receiving an empty file.
#include "encode_session.h"

namespace {

class UnavailableSession final : public EncodeSession {
  public:
    explicit UnavailableSession(const KPL_LogSuite* log) : log_(log) {}
    void setAudioFormat(const AudioFormat&) override {}
    bool start(const char*, const StartParams&) override {
        log_->error("KplLH264Encoder: this build has no H.264 encode session");
        return false;
    }
    bool close() override { return true; }
    bool isOpen() const override { return false; }
    int nextFrame() const override { return 0; }
    void advanceFrame() override {}
    bool queueAudio(const void*, int, int, int) override { return false; }
    void releaseAudio(int) override {}
    bool queueImage(HostImage, int, int, double) override { return false; }

  private:
    const KPL_LogSuite* log_;
};

}  // namespace

std::unique_ptr<EncodeSession> makeEncodeSession(const SessionServices& services) {
    return std::make_unique<UnavailableSession>(services.log);
}

// The H.264/AAC encode session of one plug-in instance: one MP4 file at a time, encoded by a
// borrowed copy of the encoder module, whose worker threads pull the queued pictures and hand
// back access units, with the audio encoded to AAC alongside.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "aac_audio.h"
#include "encode_session.h"
#include "encoder_factory.h"
#include "frame_queues.h"
#include "host_locks.h"
#include "mp4handler.h"
#include "qv_h264.h"

// The temporary name a fast-start file is written under: the output name with its file name's
// extension replaced by "_SlowStart.mp4" (appended when the file name has none).
std::string slowStartName(const std::string& outputName);

class LH264 final : public EncodeSession {
  public:
    explicit LH264(const SessionServices& services);
    ~LH264() override;
    LH264(const LH264&) = delete;
    LH264& operator=(const LH264&) = delete;

    // ---- The entry point's side (the host's thread) ----
    void setAudioFormat(const AudioFormat& format) override { audioFormat_ = format; }
    bool start(const char* outputName, const StartParams& params) override;
    std::string startFailure() const override { return startFailure_; }
    bool close() override;
    bool isOpen() const override { return isOpen_; }
    int nextFrame() const override { return frameCounter_; }
    void advanceFrame() override { ++frameCounter_; }
    bool queueAudio(const void* pcm, int bytes, int frameIndex, int samples) override;
    void releaseAudio(int frameIndex) override { audio_.release(frameIndex); }
    bool queueImage(HostImage image, int bytes, int frameIndex, double position) override;

    // ---- The module's side (its worker threads, through the registered callbacks) ----
    int loadPicture(char* errbuf, int view, int frame, int* id, void** picture, uint8_t* timecode);
    int freePicture(char* errbuf, int view, int frame);
    void* allocateStream(int view, int size);
    int commitStream(char* errbuf, int view, int size);
    void sessionEntered();
    void sessionLeft(const avc_e_stop_info* info);

  private:
    int initEncoder(const StartParams& params);
    int setupEncoder(const StartParams& params);
    void abandonStart();
    bool finishModule();
    void waitForEncoder();
    bool writeStream(const uint8_t* bytes, int size);
    bool writeAudio(int frameIndex);
    void writeAacFrame(const uint8_t* frame, int bytes);
    // Gives the fast-start file its final name, optimised when `optimise` is set and that works,
    // else as written. False when the written file cannot take the final name: it then keeps
    // the temporary name, whole.
    bool moveIntoPlace(bool optimise);
    const EncoderSlot& module() const;

    const KPL_LogSuite& log_;
    const KPL_MultiProcSuite& multiProc_;
    std::string outputName_;
    std::string slowStartName_;
    AudioFormat audioFormat_;
    std::atomic<bool> audioOn_{false};
    int sampleRate_ = 0;
    int frameCount_ = 0;
    int width_ = 0;
    int height_ = 0;
    double frameRate_ = 1.0;
    std::atomic<bool> isOpen_{false};
    bool fastStart_ = false;
    avc_e_sysinfo sysInfo_{};
    std::unique_ptr<avc_e_param> param_;  // 905632 bytes: kept off the stack and out of line
    EncoderRunState run_;
    PictureQueue pictures_;
    AudioQueue audio_;
    int frameCounter_ = 0;
    int auCounter_ = 0;
    HostMutex doneMutex_;
    HostCondition doneCond_;
    std::string stopMessage_;   // the module's reason when its session failed
    std::string startFailure_;  // the file the last start could not create, and why
    bool warnedDropping_ = false;
    std::unique_ptr<mp4handler> mp4_;
    AacAudio aac_;
    LH264encoderReg* encoderReg_ = nullptr;
    bool poolsStarted_ = false;
    std::unique_ptr<uint8_t, FreeDeleter> streamBuffer_;  // lent to the module for one access unit
};

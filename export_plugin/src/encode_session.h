// What the plug-in's entry point asks of the encode session of one instance.
//
// The entry point runs on the host's thread: it starts a file, queues each frame's audio and
// converted picture under the session's frame number, and closes the file when the output
// name changes or becomes empty. The session owns the encoder, the queues and the output file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "faac_library.h"
#include "kpl_host.h"
#include "veltservices.h"

// The audio of one output file, as the entry point selected it.
struct AudioFormat {
    bool audioOn = false;        // the file has audio
    double sampleRate = 0;       // samples per second
    int32_t bitsPerSample = 0;   // as the host reports it
    int32_t bytesPerSample = 0;  // 2: the plug-in always asks for 16-bit samples
    int32_t channels = 0;        // channels selected for encoding
    int32_t flags = 0;           // the host's audio flags, bit 0 cleared
    uint32_t channelMask = 0;    // bit j: host channel j + 1 is selected
};

// Everything the session needs to start one output file. Audio fields are 0 without audio.
struct StartParams {
    int32_t frameCount = 0;  // frames of the host's active node
    int32_t width = 0;
    int32_t height = 0;
    double frameRate = 0;  // always at least 0.1 and finite
    double audioSampleRate = 0;
    int32_t audioBitsPerSample = 0;   // 16
    int32_t audioBytesPerSample = 0;  // 2
    int32_t audioChannels = 0;
    int32_t audioFlags = 0;
    int32_t audioBitRate = 0;  // bit/s; 0 = the encoder's best quality
    bool stereo = false;
    int32_t videoBitRate = 0;  // bit/s
    int32_t vbr = 0;           // 1: variable bit rate
    int32_t quality = 0;       // 0 (best) .. 5
    int32_t gopSize = 0;
    bool fastStart = false;
    int32_t interlaced = 0;
};

class PicturePool;
// Deletes a host picture, or gives it back to the pool it was taken from (picture_pool.h).
struct HostImageDeleter {
    std::shared_ptr<PicturePool> pool;
    void operator()(_image_str* image) const;
};
// A picture converted for the encoder: 10-bit 4:2:2 v210 lines, one every `pitch` bytes.
using HostImage = std::unique_ptr<_image_str, HostImageDeleter>;

class EncodeSession {
  public:
    virtual ~EncodeSession() = default;  // closes a file that is still open

    // The audio of the next file; called before start.
    virtual void setAudioFormat(const AudioFormat& format) = 0;
    // Opens outputName (closing a file still open first). True when frames may be queued.
    virtual bool start(const char* outputName, const StartParams& params) = 0;
    // After a failed start: the file that could not be created and the system's reason
    // ("<path>: <reason>"), when that was why; empty otherwise.
    virtual std::string startFailure() const { return {}; }
    // Finishes the open file. True when every step succeeded, and when no file is open.
    virtual bool close() = 0;
    virtual bool isOpen() const = 0;

    // The frame number the next frame is queued under; 0 after start.
    virtual int nextFrame() const = 0;
    // Moves on to the next frame number once a frame's picture has been queued.
    virtual void advanceFrame() = 0;

    // Queues a copy of one frame's 16-bit interleaved PCM (samples per channel).
    virtual bool queueAudio(const void* pcm, int bytes, int frameIndex, int samples) = 0;
    // Drops the PCM queued under frameIndex (its picture was refused).
    virtual void releaseAudio(int frameIndex) = 0;
    // Hands over the converted picture of frame frameIndex (bytes = pitch x height). The session
    // owns it whatever the answer: a picture it does not keep, it deletes.
    virtual bool queueImage(HostImage image, int bytes, int frameIndex, double position) = 0;
};

// The host services a session may use; valid for the session's whole life.
struct SessionServices {
    const KPL_LogSuite* log = nullptr;
    const KPL_MultiProcSuite* multiProc = nullptr;
    const FaacApi* faac = nullptr;
};

// Creates the session of one plug-in instance; null when it cannot be created. Defined by the
// encode session's implementation; until that is built, encode_session_unavailable.cpp stands in
// (the implementation replaces that file).
std::unique_ptr<EncodeSession> makeEncodeSession(const SessionServices& services);

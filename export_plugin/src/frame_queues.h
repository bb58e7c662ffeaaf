// The pictures and PCM blocks of one output file, keyed by frame index, between the host's
// thread (which queues them) and the encoder module's workers (which take them).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "encode_session.h"
#include "frame_audio.h"
#include "host_locks.h"

// What the host's thread and the module's workers both read about the running encode.
struct EncoderRunState {
    enum End { kRunning = -1, kNormalEnd = 0, kAborted = 1, kFailed = 2 };
    std::atomic<bool> stopping{false};     // closing has begun: picture requests stop waiting
    std::atomic<bool> encoderDone{false};  // the module's session has ended
    std::atomic<int> end{kRunning};        // how it ended, once encoderDone is set

    void reset() {
        stopping = false;
        encoderDone = false;
        end = kRunning;
    }
};

struct ImageEntry {
    HostImage image;  // v210 lines, owned by the queue until released
    int bytes = 0;
    int position = 0;  // the host's frame position, fraction dropped
    int frameIndex = 0;
    bool handedOut = false;  // lent to the module: only its release may delete it
};

// Pictures in flight. The producer is held back once more than `limit` are counted (queued and
// not yet released) until the module has caught up.
class PictureQueue {
  public:
    enum class Outcome {
        kQueued,   // the module will receive the picture
        kDropped,  // the module has finished its input: the picture was deleted unused
        kRefused,  // the module's session failed: the picture was deleted, the frame is refused
    };

    PictureQueue(const KPL_MultiProcSuite& multiProc, const EncoderRunState& run);
    ~PictureQueue();

    // Empties the queue (deleting the pictures) and sets the back-pressure limit.
    void reset(int limit);
    // Host thread: queues the picture; may wait for the encoder (back-pressure).
    Outcome push(HostImage image, int bytes, int frameIndex, double position);
    // Import worker: the picture of frameIndex, waiting until it is queued; null once closing
    // has begun. The entry stays valid until released: only its release removes it.
    const ImageEntry* wait(int frameIndex);
    // Import worker: deletes the picture of frameIndex. False when none is queued.
    bool release(int frameIndex);
    // Deletes every queued picture; only while no module worker runs.
    void clear();
    // Wakes a worker waiting for a picture (closing has begun).
    void wake() { available_.signal(); }

    int fill() const { return fill_; }
    int limit() const { return limit_; }
    size_t size();

  private:
    // Back-pressure: waits in 4 ms steps until the module has drained the queue or has ended.
    // True when the module's session ended while waiting.
    bool waitForEncoder(int frameIndex, int bytes);
    void reportOverflow(int frameIndex, int bytes);
    // Takes a picture that is queued but no longer wanted back out, unless the module has it.
    Outcome discard(int frameIndex);
    // The answer for a picture that arrives after the module's session has ended.
    Outcome afterEnd() const;

    const EncoderRunState& run_;
    HostMutex mutex_;
    HostCondition available_;
    std::map<int, ImageEntry> entries_;
    std::atomic<int> fill_{0};  // queued and not yet released; read without the mutex
    int limit_ = 4;
};

struct AudioEntry {
    std::unique_ptr<uint8_t, FreeDeleter> pcm;  // 16-bit interleaved, the queue's own copy
    int bytes = 0;
    int frameIndex = 0;
    int samples = 0;  // per channel
    int channels = 0;
};

class AudioQueue {
  public:
    explicit AudioQueue(const KPL_MultiProcSuite& multiProc) : mutex_(multiProc) {}

    // Host thread: queues a copy of the block. False when it cannot be copied.
    bool push(const void* pcm, int bytes, int frameIndex, int samples, int channels);
    // Encoding worker: the block of frameIndex or null. Valid until its release.
    const AudioEntry* find(int frameIndex);
    bool release(int frameIndex);
    void clear();

  private:
    HostMutex mutex_;
    std::map<int, AudioEntry> entries_;
};

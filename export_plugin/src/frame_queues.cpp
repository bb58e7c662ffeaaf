/*
 * Implements the picture and audio queues shared by the host's thread and the encoder module's
 * workers. Pictures sit in a map keyed by frame index under a host mutex. fill_ counts the
 * pictures queued and not yet released, and push reads it without the lock to apply back-pressure.
 * wait marks an entry as handed out so that discard leaves it for release. The EncoderRunState
 * flags decide whether a late picture is dropped or refused.
 */
#include "frame_queues.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Back-pressure polls every 4 ms. After 10 polls it stops as soon as the count is within the
// limit, and after 1000 polls (about 4 s) it logs an overflow report.
constexpr int64_t kPollStep = 4'000'000;  // nanoseconds
constexpr int kStepsBeforeFullLimit = 10;
constexpr int kStepsBeforeReport = 1000;

}  // namespace

PictureQueue::PictureQueue(const KPL_MultiProcSuite& multiProc, const EncoderRunState& run)
    : run_(run), mutex_(multiProc), available_(multiProc) {}

PictureQueue::~PictureQueue() {
    clear();
}

void PictureQueue::reset(int limit) {
    clear();
    limit_ = limit;
}

size_t PictureQueue::size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

PictureQueue::Outcome PictureQueue::push(HostImage image, int bytes, int frameIndex, double position) {
    if (!image || bytes <= 0) return Outcome::kRefused;
    if (run_.encoderDone) return afterEnd();  // nothing will take it any more
    int countedBefore = 0;
    {
        std::lock_guard lock(mutex_);
        ImageEntry entry{std::move(image), bytes, static_cast<int>(position), frameIndex};
        if (!entries_.try_emplace(frameIndex, std::move(entry)).second) return Outcome::kRefused;
        // The count is taken under the lock but tested after the lock is released, so the producer
        // never waits while holding the mutex.
        countedBefore = fill_;
    }
    // fill_ is raised only after the wait, so while the producer is held back its entry is already
    // in the map but not yet counted.
    if (countedBefore > limit_ && waitForEncoder(frameIndex, bytes)) return discard(frameIndex);
    ++fill_;
    available_.signal();
    return Outcome::kQueued;
}

bool PictureQueue::waitForEncoder(int frameIndex, int bytes) {
    // The early exit point is three quarters of the limit, truncated: limit 4 gives 3, and limit
    // 10 gives 7.
    const int drained = static_cast<int>(static_cast<float>(limit_) * 0.75f);
    for (int step = 0;; ++step) {
        const int counted = fill_;
        // During the first ten polls, only a count at or below drained ends the wait; after that,
        // any count within the limit does.
        if (step >= kStepsBeforeFullLimit && counted <= limit_) return false;
        if (step == kStepsBeforeReport && counted > limit_) reportOverflow(frameIndex, bytes);
        if (counted <= drained) return false;
        // Nothing consumes pictures once the module's session has ended.
        if (run_.encoderDone) return true;
        available_.signal();
        mp_timedwait(kPollStep);
    }
}

void PictureQueue::reportOverflow(int frameIndex, int bytes) {
    msgwarn("H264: Overflowing image queue.. ");
    msgcont("      Free memory: %i MB", static_cast<int>(mem_info(nullptr) / 1048576));
    msgcont("      Queue size: %i", static_cast<int>(size()));
    msgcont("      Frame no: %i", frameIndex);
    msgcont("      Img size: %i", bytes);
    msgcont("      Img seq fill: %i", fill_.load());
    msgcont("      Img seq max: %i", limit_);
    msgcont("      Img seq cnt: %i", frameIndex);
}

PictureQueue::Outcome PictureQueue::discard(int frameIndex) {
    // A picture the module has already taken stays until its release (or the clear at close).
    bool handedOut = true;
    {
        std::lock_guard lock(mutex_);
        auto entry = entries_.find(frameIndex);
        if (entry != entries_.end() && !entry->second.handedOut) {
            entries_.erase(entry);
            handedOut = false;
        }
    }
    // A picture that was already handed out is counted like a queued one, so its later release
    // decrements fill_ as usual.
    if (handedOut) {
        ++fill_;
        return Outcome::kQueued;
    }
    return afterEnd();
}

PictureQueue::Outcome PictureQueue::afterEnd() const {
    return run_.end == EncoderRunState::kNormalEnd ? Outcome::kDropped : Outcome::kRefused;
}

const ImageEntry* PictureQueue::wait(int frameIndex) {
    std::lock_guard lock(mutex_);
    for (;;) {
        auto entry = entries_.find(frameIndex);
        if (entry != entries_.end()) {
            entry->second.handedOut = true;
            return &entry->second;
        }
        // Returns null only when the frame is absent and closing has begun or the session has
        // ended; otherwise it waits up to 4 ms for a signal and looks again.
        if (run_.stopping || run_.encoderDone) return nullptr;
        available_.waitFor(mutex_, kPollStep);
    }
}

bool PictureQueue::release(int frameIndex) {
    HostImage image;
    {
        std::lock_guard lock(mutex_);
        auto entry = entries_.find(frameIndex);
        if (entry != entries_.end()) {
            // The image is moved out so that it is destroyed after the lock is released.
            image = std::move(entry->second.image);
            entries_.erase(entry);
            --fill_;
        }
    }
    if (!image) {
        msgwarn("H264: Failed to release image %d", frameIndex);
        return false;
    }
    return true;
}

void PictureQueue::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    fill_ = 0;
}

bool AudioQueue::push(const void* pcm, int bytes, int frameIndex, int samples, int channels) {
    if (!pcm || bytes <= 0) return false;
    AudioEntry entry;
    entry.pcm.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes))));
    if (!entry.pcm) return false;
    std::memcpy(entry.pcm.get(), pcm, static_cast<size_t>(bytes));
    entry.bytes = bytes;
    entry.frameIndex = frameIndex;
    entry.samples = samples;
    entry.channels = channels;
    std::lock_guard lock(mutex_);
    // A block whose frame index is already queued is refused, and its copy is freed along with the
    // local entry.
    return entries_.try_emplace(frameIndex, std::move(entry)).second;
}

const AudioEntry* AudioQueue::find(int frameIndex) {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(frameIndex);
    return entry == entries_.end() ? nullptr : &entry->second;
}

bool AudioQueue::release(int frameIndex) {
    std::lock_guard lock(mutex_);
    return entries_.erase(frameIndex) > 0;
}

void AudioQueue::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

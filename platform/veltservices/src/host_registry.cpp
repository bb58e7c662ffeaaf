// Values the host registers for its plug-ins, and time codes.
#include <atomic>
#include <cmath>

#include "veltservices.h"

namespace {
// Atomic, so host and plug-in threads read and write these without a lock.
std::atomic<int> active_node_frames{0};
std::atomic<int> max_audio_channels{2};
// One static node for all callers; its NumFrames reads whatever value the host registered last.
FXNode active_node;
}  // namespace

extern "C" {
void kpl_set_active_node_frames(int frames) { active_node_frames = frames; }
void qv_set_max_audio_channels(int channels) { max_audio_channels = channels; }
int qv_max_audio_channels(void) { return max_audio_channels; }
FXNode* kpl_get_active_node(void) { return &active_node; }
}

int FXNode::NumFrames() const { return active_node_frames; }

// The drop_frame flag is ignored. The rate is rounded and at least 1, and negative frames count as
// 0. Frame 1800 at 29.97 gives rate 30 and 60 seconds: 0:01:00, frame 0. Hours do not wrap at 24.
TimeCode::TimeCode(int frame, float frame_rate, bool) {
    int rate = static_cast<int>(std::lround(frame_rate));
    if (rate < 1) rate = 1;
    if (frame < 0) frame = 0;
    frames_ = frame % rate;
    int total_seconds = frame / rate;
    seconds_ = total_seconds % 60;
    minutes_ = (total_seconds / 60) % 60;
    hours_ = total_seconds / 3600;
}

// The session's stages on the worker pools:
//   import worker 0      loads picture after picture and hands each back as soon as the
//                        pre-processing pool has read it: the client's pictures are read in place;
//   pre-processing pool  turns them into 8-bit 4:2:0 pictures of x264;
//   encoding pool        worker 1 encodes those in display order while worker 0 hands out each
//                        access unit (worker 0 does both when it is the pool's only worker).
// Bounded queues between the stages keep the pictures in flight few, and the 4:2:0 pictures are
// reused from picture to picture; every wait also ends when the session stops, and the first stop
// report fixes how it ended.
#include "session.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "module_trace.h"
#include "picture_unpack.h"
#include "registered_callbacks.h"
#include "session_settings.h"
#include "stop_report.h"
#include "worker_pools.h"
#include "x264_encoder.h"

RegisteredCallbacks registered;

namespace {

// A picture the client has lent: read where it is until it is handed back.
struct LentPicture {
    int index;
    int id;
    const uint8_t* pixels;
    bool read = false;  // the pre-processing pool has finished with it
};

// What notify_picture receives: the module's own statistics of one coded picture.
struct PictureStats {
    int32_t coded_index;  // access units handed out before this one
    int32_t bytes;
};

avc_e_param record;  // the module's copy of the client's record
SessionSettings settings;
std::unique_ptr<X264Encoder> encoder;
bool prepared = false;
bool started = false;

std::mutex pipeline_lock;
std::condition_variable pipeline_changed;
std::optional<LentPicture> lent;                       // loaded and not handed back yet: one at a time
int loaded = 0;                                        // pictures loaded so far
int next_to_read = 0;                                  // the next picture the pre-processing pool takes
int reading = 0;                                       // pictures the pre-processing pool is reading now
std::map<int, std::unique_ptr<EncoderPicture>> ready;  // waiting for the encoder, by index
std::vector<std::unique_ptr<EncoderPicture>> spare;    // encoded, to be refilled
int next_to_encode = 0;
int picture_total = -1;  // known once the input has ended
int import_active = 0, preprocess_active = 0, encode_active = 0;
std::atomic<bool> running{false};
int ready_window = 0;  // how far ahead of the encoder pre-processing may run

void wake_stages() {
    { std::lock_guard guard(pipeline_lock); }
    pipeline_changed.notify_all();
}

// The session has been stopped by the client or has failed: every stage leaves.
bool must_leave() {
    return !running.load() || (stop_reported() && stop_reason() != AVC_E_STOPPED_NORMAL_END);
}

// The stages' abort report: only a stop by the client is an abort (a failure is reported already).
void leave_early() {
    if (!running.load()) stop_abort_user();
}

void copy_text(char* errbuf, const std::string& text) {
    if (errbuf) std::snprintf(errbuf, AVC_E_ERRBUF_SIZE, "%s", text.c_str());
}

void stage_left(int& active) {
    {
        std::lock_guard guard(pipeline_lock);
        --active;
    }
    pipeline_changed.notify_all();
}

void notify_enter() {
    if (record.notify_session_enter) record.notify_session_enter(record.notify_opaque, 0);
}

// Hands one picture back to the client. False (the session stopped with an error) when it cannot.
bool hand_back(const LentPicture& picture, char* errbuf) {
    const avc_e_imp_free give_back = registered.imp_free.load();
    if (!give_back) {
        STOP_ERROR(-1, "No picture release callback (avc_e_imp_free) is registered");
        return false;
    }
    errbuf[0] = 0;
    const int status = give_back(registered.opaque.load(), errbuf, &record, 0, picture.index, picture.id);
    if (status < 0) {
        STOP_ERROR(status, errbuf);
        return false;
    }
    return true;
}

// On leaving: once no pre-processing worker reads it any more, a picture still lent goes back.
void hand_back_lent(char* errbuf) {
    std::optional<LentPicture> remaining;
    {
        std::unique_lock guard(pipeline_lock);
        pipeline_changed.wait(guard, [] { return reading == 0; });
        remaining.swap(lent);
    }
    if (remaining) hand_back(*remaining, errbuf);
}

// The next picture is asked for only once every loaded one is back with the client: the load may
// wait for the client, and the client may be waiting for its pictures to come back (its queue is
// bounded), so a picture kept across a load could hold both sides for ever.
void import_work() {
    notify_enter();
    char errbuf[AVC_E_ERRBUF_SIZE];
    void* const opaque = registered.opaque.load();
    bool input_ended = false;
    for (int frame = 0;;) {
        std::unique_lock guard(pipeline_lock);
        pipeline_changed.wait(guard, [] { return must_leave() || !lent || lent->read; });
        if (must_leave()) break;
        if (lent && lent->read) {
            const LentPicture picture = *lent;
            lent.reset();
            guard.unlock();
            if (!hand_back(picture, errbuf)) break;
            continue;
        }
        if (input_ended) break;  // every picture is back
        guard.unlock();

        const avc_e_imp_load load = registered.imp_load.load();
        int status = -1;
        int id = frame;
        void* picture = nullptr;
        uint8_t timecode[4] = {0, 0, 0, 0};
        errbuf[0] = 0;
        if (load) status = load(opaque, errbuf, &record, 0, frame, &id, &picture, timecode);
        if (status == -1) {
            std::snprintf(errbuf, sizeof errbuf, "(Imp. EOF reached (%d))", frame);
            input_ended = true;
            {
                std::lock_guard lock(pipeline_lock);
                picture_total = frame;
            }
            pipeline_changed.notify_all();
            continue;
        }
        if (status < 0) {
            STOP_ERROR(status, errbuf);
            break;
        }
        if (!registered.imp_free.load()) {
            STOP_ERROR(-1, "No picture release callback (avc_e_imp_free) is registered");
            break;
        }
        const LentPicture taken{frame, id, static_cast<const uint8_t*>(picture)};
        if (!picture) {
            if (hand_back(taken, errbuf)) {
                std::snprintf(errbuf, sizeof errbuf, "The picture of frame %d came without pixels", frame);
                STOP_ERROR(-1, errbuf);
            }
            break;
        }
        {
            std::lock_guard lock(pipeline_lock);
            lent = taken;
            loaded = ++frame;
        }
        pipeline_changed.notify_all();
    }
    if (must_leave()) {
        hand_back_lent(errbuf);
        stop_abort_user();  // a stop other than the normal end: the end is fixed already unless the client
                            // stopped
    }
}

// Takes the client's pictures in loading order and fills a 4:2:0 picture of x264 with each.
void preprocess_work(int index) {
    if (index == 0) notify_enter();
    for (;;) {
        int picture_index;
        const uint8_t* pixels;
        std::unique_ptr<EncoderPicture> target;
        {
            std::unique_lock guard(pipeline_lock);
            pipeline_changed.wait(guard, [] {
                return must_leave() ||
                       (next_to_read < loaded && next_to_read < next_to_encode + ready_window) ||
                       next_to_read == picture_total;
            });
            if (must_leave() || next_to_read == picture_total) break;
            picture_index = next_to_read++;
            pixels = lent->pixels;  // the picture not read yet is the one lent
            ++reading;
            if (!spare.empty()) {
                target = std::move(spare.back());
                spare.pop_back();
            }
        }
        if (!target) {
            target = std::make_unique<EncoderPicture>();
            if (!target->allocate(settings)) {
                target.reset();
                STOP_ERROR(-1, "x264 could not allocate an input picture");
            }
        }
        if (target) unpack_picture(settings, InputLines(settings, record, pixels), target->planes());
        {
            std::lock_guard guard(pipeline_lock);
            --reading;
            if (target) {
                lent->read = true;
                ready.emplace(picture_index, std::move(target));
            }
        }
        pipeline_changed.notify_all();
    }
    if (must_leave()) leave_early();
}

// Hands one access unit to the client: a buffer of its size, the bytes, the commit.
bool hand_out(const std::vector<uint8_t>& unit, char* errbuf) {
    void* const opaque = registered.opaque.load();
    const avc_e_stm_allocate allocate = registered.stm_allocate.load();
    const avc_e_stm_commit commit = registered.stm_commit.load();
    if (!allocate || !commit) {
        STOP_ERROR(-1, "No stream callbacks (avc_e_stm_allocate, avc_e_stm_commit) are registered");
        return false;
    }
    errbuf[0] = 0;
    void* buffer = allocate(opaque, errbuf, 0, static_cast<int>(unit.size()));
    if (!buffer) {
        STOP_ERROR(-1,
                   *errbuf ? errbuf : "The stream buffer callback (avc_e_stm_allocate) returned no buffer");
        return false;
    }
    std::memcpy(buffer, unit.data(), unit.size());
    errbuf[0] = 0;
    if (commit(opaque, errbuf, 0, static_cast<int>(unit.size())) < 0) {
        STOP_ERROR(-1, errbuf);
        return false;
    }
    return true;
}

// Hands the access units out in coding order. Each one is held back until the next one exists,
// so that the last one can carry the end units.
class UnitHandOut {
  public:
    bool take(std::vector<uint8_t>& unit) {
        if (have_pending_ && !hand_out_pending()) return false;
        pending_.swap(unit);
        have_pending_ = true;
        return true;
    }
    // After the last unit: hands it out with the end units behind three-byte start codes.
    bool finish() {
        if (!have_pending_) return true;
        if (settings.end_of_sequence) pending_.insert(pending_.end(), {0, 0, 1, 10});
        if (settings.end_of_stream) pending_.insert(pending_.end(), {0, 0, 1, 11});
        return hand_out_held();
    }
    // Hands out the unit held back as it is: nothing follows it.
    bool hand_out_held() {
        if (!have_pending_) return true;
        have_pending_ = false;
        return hand_out_pending();
    }

  private:
    // Hands out the unit held back, then tells the client that its picture is coded.
    bool hand_out_pending() {
        if (!hand_out(pending_, errbuf_)) return false;
        if (record.notify_picture) {
            const PictureStats stats{handed_out_, static_cast<int32_t>(pending_.size())};
            record.notify_picture(record.notify_opaque, &stats);
        }
        ++handed_out_;
        return true;
    }

    char errbuf_[AVC_E_ERRBUF_SIZE];
    std::vector<uint8_t> pending_;
    bool have_pending_ = false;
    int handed_out_ = 0;
};

// Takes every delayed picture out of x264 and gives its access unit to `deliver`.
template <typename Deliver>
bool drain_encoder(std::vector<uint8_t>& unit, Deliver& deliver) {
    while (!must_leave() && encoder->delayed() > 0) {
        bool produced = false;
        if (!encoder->encode(nullptr, unit, produced)) {
            STOP_ERROR(-1, "x264 failed to finish the stream");
            return false;
        }
        if (produced && !deliver(unit)) return false;
    }
    return !must_leave();
}

// Encodes the pictures in display order and gives each access unit x264 puts out to `deliver`.
// At a segment's first picture the previous segment's pictures are all coded and handed out
// first. True once the input has ended and x264 has put out every picture. When the next segment
// cannot be started, false with the reason in `segment_refusal`, and the session not stopped yet:
// the caller stops it once the units delivered so far are with the client.
template <typename Deliver>
bool code_pictures(Deliver deliver, std::string& segment_refusal) {
    char errbuf[AVC_E_ERRBUF_SIZE];
    std::vector<uint8_t> unit;
    for (;;) {
        if (encoder->segment_ends()) {
            if (!drain_encoder(unit, deliver)) return false;
            if (!encoder->start_next_segment(segment_refusal)) return false;
        }
        std::unique_ptr<EncoderPicture> picture;
        {
            std::unique_lock guard(pipeline_lock);
            pipeline_changed.wait(guard, [] {
                return must_leave() || ready.count(next_to_encode) || next_to_encode == picture_total;
            });
            if (must_leave()) return false;
            if (next_to_encode == picture_total) break;
            auto found = ready.find(next_to_encode);
            picture = std::move(found->second);
            ready.erase(found);
            ++next_to_encode;
        }
        pipeline_changed.notify_all();  // the pre-processing window moves on
        bool produced = false;
        const bool encoded = encoder->encode(picture.get(), unit, produced);
        {
            std::lock_guard guard(pipeline_lock);
            spare.push_back(std::move(picture));
        }
        if (!encoded) {
            std::snprintf(errbuf, sizeof errbuf, "x264 failed to encode picture %d", next_to_encode - 1);
            STOP_ERROR(-1, errbuf);
            return false;
        }
        if (produced && !deliver(unit)) return false;
    }
    return drain_encoder(unit, deliver);
}

// Access units on their way from the coding worker to encoding worker 0, which hands them out.
bool separate_coding = false;  // encoding worker 1 codes, worker 0 hands out
std::deque<std::vector<uint8_t>> coded;
bool coding_ended = false;     // nothing more comes
bool coding_complete = false;  // ... because every picture was coded
std::string coding_refusal;    // ... because a segment could not be started: why
constexpr size_t kCodedDepth = 8;

// Once the coding has ended: the normal end after the last unit, or the stop at a segment that
// could not be started after every unit of the segments before it.
void end_coding(UnitHandOut& units, bool complete, const std::string& segment_refusal) {
    if (complete) {
        if (units.finish()) stop_normal_end();
    } else if (!segment_refusal.empty()) {
        if (units.hand_out_held()) STOP_ERROR(-1, segment_refusal.c_str());
    }
}

// Encoding worker 0 alone: codes and hands out in turn.
void code_and_hand_out() {
    UnitHandOut units;
    std::string segment_refusal;
    const bool complete =
        code_pictures([&](std::vector<uint8_t>& unit) { return units.take(unit); }, segment_refusal);
    end_coding(units, complete, segment_refusal);
}

// Encoding worker 1 when the pool has two or more: keeps x264 fed while worker 0 is in the
// client's commit, since x264 starts a picture on a frame thread only when it is called.
void code_for_hand_out() {
    std::string segment_refusal;
    const bool complete = code_pictures(
        [](std::vector<uint8_t>& unit) {
            {
                std::unique_lock guard(pipeline_lock);
                pipeline_changed.wait(guard, [] { return must_leave() || coded.size() < kCodedDepth; });
                if (must_leave()) return false;
                coded.push_back(std::move(unit));
            }
            pipeline_changed.notify_all();
            return true;
        },
        segment_refusal);
    {
        std::lock_guard guard(pipeline_lock);
        coding_ended = true;
        coding_complete = complete;
        coding_refusal = segment_refusal;
    }
    pipeline_changed.notify_all();
    if (must_leave()) leave_early();
}

// Encoding worker 0 beside a coding worker.
void hand_out_coded() {
    UnitHandOut units;
    for (;;) {
        std::vector<uint8_t> unit;
        bool have_unit = false, complete = false;
        std::string segment_refusal;
        {
            std::unique_lock guard(pipeline_lock);
            pipeline_changed.wait(guard, [] { return must_leave() || !coded.empty() || coding_ended; });
            if (must_leave()) break;
            have_unit = !coded.empty();
            if (have_unit) {
                unit = std::move(coded.front());
                coded.pop_front();
            } else {
                complete = coding_complete;
                segment_refusal = coding_refusal;
            }
        }
        if (!have_unit) {
            end_coding(units, complete, segment_refusal);
            break;
        }
        pipeline_changed.notify_all();  // room for the coding worker
        if (!units.take(unit)) break;
    }
}

// Encoding worker 0 reports the end to the client once the other stages that feed it have left.
void finish_session() {
    {
        std::unique_lock guard(pipeline_lock);
        pipeline_changed.wait(guard, [] { return preprocess_active == 0 && encode_active == 1; });
    }
    if (record.notify_session_leave) {
        const avc_e_stop_info info = stop_info();
        record.notify_session_leave(record.notify_opaque, &info);
    }
    stage_left(encode_active);
}

void session_work(Stage stage, int index) {
    switch (stage) {
        case Stage::import:
            if (index == 0) import_work();
            stage_left(import_active);
            break;
        case Stage::preprocess:
            preprocess_work(index);
            stage_left(preprocess_active);
            break;
        case Stage::encode:
            if (index == 0) {
                if (separate_coding) {
                    hand_out_coded();
                } else {
                    code_and_hand_out();
                }
                if (must_leave()) leave_early();
                finish_session();
            } else {
                if (index == 1 && separate_coding) code_for_hand_out();
                stage_left(encode_active);
            }
            break;
    }
}

bool stages_idle() {
    return import_active == 0 && preprocess_active == 0 && encode_active == 0;
}

void release_session() {
    session_stop_sync();
    encoder.reset();
    std::lock_guard guard(pipeline_lock);
    lent.reset();
    ready.clear();
    spare.clear();
    prepared = false;
    started = false;
}

}  // namespace

int session_init(char* errbuf, const avc_e_param* param) {
    if (prepared) release_session();
    stop_reset();
    if (!param) {
        copy_text(errbuf, "No parameter record");
        return -1;
    }
    std::memcpy(&record, param, sizeof record);
    set_trace_target(record.trace, record.notify_opaque);
    std::string error;
    if (!derive_session_settings(record, settings, error)) {
        copy_text(errbuf, error);
        return -1;
    }
    if (!settings.does_nothing && pools_worker_count() == 0) {
        copy_text(errbuf,
                  "The worker pools are not running (avc_e_create with at least one thread comes first)");
        return -1;
    }
    if (!settings.does_nothing) {
        encoder = std::make_unique<X264Encoder>();
        if (!encoder->open(settings, error)) {
            encoder.reset();
            copy_text(errbuf, error);
            return -2;
        }
    }
    prepared = true;
    return 0;
}

int session_start() {
    if (!prepared || started) return -1;
    stop_reset();
    started = true;
    if (settings.does_nothing) return 0;
    stop_set_wake(wake_stages);
    pools_set_session_work(session_work);
    {
        std::lock_guard guard(pipeline_lock);
        const int workers = pools_worker_count();
        ready_window = workers + 2;
        loaded = 0;
        next_to_read = 0;
        reading = 0;
        next_to_encode = 0;
        picture_total = -1;
        separate_coding = pools_worker_started(Stage::encode, 1);
        coded.clear();
        coding_ended = false;
        coding_complete = false;
        coding_refusal.clear();
        import_active = pools_started_count(Stage::import);
        preprocess_active = pools_started_count(Stage::preprocess);
        encode_active = pools_started_count(Stage::encode);
    }
    running = true;
    pools_hand_command(kCommandRunSession);
    return 0;
}

void session_stop() {
    running = false;
    wake_stages();
}

void session_stop_sync() {
    session_stop();
    std::unique_lock guard(pipeline_lock);
    pipeline_changed.wait(guard, [] { return stages_idle(); });
}

int session_done() {
    if (prepared) release_session();
    return 0;
}

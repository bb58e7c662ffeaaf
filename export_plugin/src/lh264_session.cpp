/*
 * Runs one H.264/AAC export into an MP4 file with an encoder module borrowed from the factory.
 * start checks the request, opens the AAC encoder, configures the MP4 writer, registers callbacks
 * that carry this object as their opaque pointer, and starts the module's session. The host's
 * thread then queues pictures and audio by frame index. The module's workers take pictures and
 * hand back stream buffers, which are split into access units, each written with the audio of the
 * same frame. close must stop the workers first, then finish audio, file and module in that order.
 */
#include "lh264_session.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "access_units.h"
#include "encoder_callbacks.h"
#include "encoder_parameters.h"
#include "mp4v2_compat.h"
#include "picture_conversion.h"
#include "veltservices.h"

namespace {

constexpr int kMaxWidth = 2048;
constexpr int kMaxHeight = 1280;
constexpr size_t kMaxPath = 259;
constexpr uint32_t kTimeScale = 90000;
constexpr int64_t kDoneWait = 1'000'000'000;  // nanoseconds
constexpr const char kSlowStartSuffix[] = "_SlowStart.mp4";

// The module sizes itself from these: a quarter of total memory as its limit, and the CPU counts,
// logical with argument 1 and physical with 0.
void getSystemInfo(avc_e_sysinfo& info) {
    mem_info_str memory{};
    mem_info(&memory);
    info.mem_limit = memory.total_bytes / 4;
    info.numcpu_logical = mp_get_numcpu(1);
    info.numcpu_physical = mp_get_numcpu(0);
}

}  // namespace

// Only a dot after the last slash counts as an extension: '/out/clip.mov' gives
// '/out/clip_SlowStart.mp4', while '/out.d/clip' has its dot at 4, before the file start at 7, so
// the suffix is appended.
std::string slowStartName(const std::string& outputName) {
    const size_t fileStart =
        outputName.find_last_of('/') == std::string::npos ? 0 : outputName.find_last_of('/') + 1;
    const size_t dot = outputName.find_last_of('.');
    if (dot == std::string::npos || dot < fileStart) return outputName + kSlowStartSuffix;
    return outputName.substr(0, dot) + kSlowStartSuffix;
}

// pictures_ is handed run_, which is declared before it and so already constructed; the services
// dereferenced here are checked for null by makeEncodeSession.
LH264::LH264(const SessionServices& services)
    : log_(*services.log),
      multiProc_(*services.multiProc),
      param_(std::make_unique<avc_e_param>()),
      pictures_(*services.multiProc, run_),
      audio_(*services.multiProc),
      doneMutex_(*services.multiProc),
      doneCond_(*services.multiProc),
      mp4_(std::make_unique<mp4handler>(services.log)),
      aac_(*services.faac) {}

LH264::~LH264() {
    close();
}

bool LH264::start(const char* outputName, const StartParams& params) {
    startFailure_.clear();
    // A file still open is finished first, so one session can serve consecutive exports.
    if (isOpen_) close();
    if (!outputName) return false;
    outputName_ = outputName;
    auCounter_ = 0;
    frameCounter_ = 0;
    frameCount_ = params.frameCount;
    width_ = params.width;
    height_ = params.height;
    frameRate_ = params.frameRate;
    run_.reset();
    stopMessage_.clear();
    warnedDropping_ = false;
    sampleRate_ = static_cast<int>(params.audioSampleRate);
    fastStart_ = params.fastStart;
    pictures_.reset(4);
    audio_.clear();
    slowStartName_ = fastStart_ ? slowStartName(outputName_) : std::string();
    if (slowStartName_.size() > kMaxPath) {
        log_.error("KplLH264Encoder: the temporary name of '%s' would be longer than %zu characters",
                   outputName_.c_str(), kMaxPath);
        return false;
    }
    if (width_ < 1 || width_ > kMaxWidth || height_ < 1 || height_ > kMaxHeight) {
        log_.error("KplLH264Encoder: invalid image dimensions. Maximum is 2048x1280.");
        return false;
    }
    // Written as !(x >= 0.1) so that NaN fails too, while infinity fails isfinite; a rate of 0.05
    // or NaN becomes 24.
    if (!(frameRate_ >= 0.1) || !std::isfinite(frameRate_)) {
        log_.notice("KplLH264Encoder: invalid video framerate, forcing 24 fps");
        frameRate_ = 24.0;
    }

    isOpen_ = true;
    audioOn_ = audioFormat_.audioOn && audioFormat_.channels > 0;
    if (audioOn_) {
        const auto opened =
            aac_.open(static_cast<unsigned>(sampleRate_), audioFormat_.channels, params.audioBitRate);
        if (opened == AacAudio::OpenResult::kNoEncoder) {
            // An audio track of a stream that cannot be made would leave a file no reader opens.
            log_.error(
                "KplLH264Encoder: the AAC encoder cannot encode %d channels at %d Hz; the file gets no "
                "audio track",
                audioFormat_.channels, sampleRate_);
        }
        // Audio stays on only when the AAC encoder actually opened; any other open result leaves
        // the file without an audio track.
        audioOn_ = opened == AacAudio::OpenResult::kOpened;
    }

    mp4handler& mp4 = *mp4_;
    // With fast start the writer writes under the temporary name, and close later moves the result
    // to the output name.
    mp4.path = fastStart_ ? slowStartName_ : outputName_;
    mp4.timeScale = kTimeScale;
    mp4.width = width_;
    mp4.height = height_;
    mp4.frameRate = frameRate_;
    if (audioOn_) {
        mp4.sampleRate = params.audioSampleRate;
        mp4.channels = audioFormat_.channels;
        mp4.audioObjectType = 2;  // AAC-LC
        mp4.samplesPerFrame = static_cast<int>(aac_.samplesPerChannel());
        mp4.primingSamples = static_cast<int>(aac_.primingSamples());
        mp4.audioSpecificConfig = aac_.decoderSpecificInfo();
    } else {
        // A channel count of 0 makes the writer create no audio track.
        mp4.sampleRate = 0;
        mp4.channels = 0;
    }

    // On failure the factory's reason is left in startFailure_; no callback has been registered
    // yet, so only the AAC encoder needs closing.
    encoderReg_ = LH264encoderFactory::instance()->acquire(&startFailure_);
    if (!encoderReg_) {
        aac_.close();
        isOpen_ = false;
        return false;
    }
    const EncoderSlot& slot = module();
    // Registered before the session is created, so every callback of the session finds this object
    // through its opaque pointer.
    slot.avc_register_opaqueptr(this);
    slot.avc_register__avc_e_decode_allocate(on_decode_allocate);
    slot.avc_register__avc_e_decode_commit(on_decode_commit);
    slot.avc_register__avc_e_filt_allocate(on_filt_allocate);
    slot.avc_register__avc_e_filt_commit(on_filt_commit);
    slot.avc_register__avc_e_imp_free(on_imp_free);
    slot.avc_register__avc_e_imp_load(on_imp_load);
    slot.avc_register__avc_e_notify_gop(on_notify_ignore);
    slot.avc_register__avc_e_notify_i32_analyze(on_notify_ignore);
    slot.avc_register__avc_e_stm_allocate(on_stm_allocate);
    slot.avc_register__avc_e_stm_commit(on_stm_commit);

    if (initEncoder(params) < 0) {
        abandonStart();
        return false;
    }
    return true;
}

// Terminates the module only when avc_e_create had succeeded, then returns the slot to the
// factory.
void LH264::abandonStart() {
    if (poolsStarted_) module().avc_e_terminate();
    poolsStarted_ = false;
    LH264encoderFactory::instance()->release(encoderReg_);
    encoderReg_ = nullptr;
    aac_.close();
    isOpen_ = false;
}

const EncoderSlot& LH264::module() const {
    return *encoderReg_->slot();
}

int LH264::initEncoder(const StartParams& params) {
    const EncoderSlot& slot = module();
    const int code = frameRateCode(frameRate_, params.interlaced != 0);
    const int isSD = slot.avc_e_is_SD(width_, height_);
    // Defaults come from the SD flag and the frame rate code; setupEncoder then writes the
    // caller's settings over them and checks them again.
    slot.avc_e_param_def(isSD, code, param_.get());
    slot.avc_e_param_chk(isSD, param_->frame_rate_code, param_.get());
    const int setup = setupEncoder(params);
    if (setup < 0) return setup;
    const int started = slot.avc_e_session_start();
    if (started < 0) {
        log_.error("KplLH264Encoder: failed to initialize H264 encoder session: %s", "");
        return started;
    }
    return 0;
}

int LH264::setupEncoder(const StartParams& params) {
    const EncoderSlot& slot = module();
    getSystemInfo(sysInfo_);
    char errbuf[AVC_E_ERRBUF_SIZE] = "";
    if (slot.avc_e_create(errbuf, 4, -6, -2, 15, &sysInfo_) < 0) {
        log_.error("KplLH264Encoder: failed to initialize H264 encoder: %s", errbuf);
        return -1;
    }
    // Set right after avc_e_create succeeds, so any later failure knows that avc_e_terminate is
    // owed.
    poolsStarted_ = true;
    // Resized from the GOP size, e.g. 31 for a GOP of 15.
    pictures_.reset(2 * params.gopSize + 1);
    writeEncoderParameters(*param_, params, frameCount_, width_, height_, this);
    const int isSD = slot.avc_e_is_SD(width_, height_);
    slot.avc_e_param_chk(isSD, param_->frame_rate_code, param_.get());
    if (slot.avc_e_session_init(errbuf, param_.get(), 0) < 0) {
        log_.error("KplLH264Encoder: failed to initialize H264 encoder: %s", errbuf);
        return -1;
    }
    return 0;
}

bool LH264::queueAudio(const void* pcm, int bytes, int frameIndex, int samples) {
    return audio_.push(pcm, bytes, frameIndex, samples, audioFormat_.channels);
}

// True while the host should keep sending: a picture that was queued, or one past the announced
// count, which is dropped together with its audio.
bool LH264::queueImage(HostImage image, int bytes, int frameIndex, double position) {
    PictureQueue::Outcome outcome = PictureQueue::Outcome::kRefused;
    // A failed session refuses at once, so no picture is queued that nobody will take.
    if (run_.encoderDone && run_.end == EncoderRunState::kFailed) {
        outcome = PictureQueue::Outcome::kRefused;
    } else if (frameIndex >= frameCount_) {
        // Never asked for: the module's input ends at the announced count.
        outcome = PictureQueue::Outcome::kDropped;
    } else {
        outcome = pictures_.push(std::move(image), bytes, frameIndex, position);
    }
    switch (outcome) {
        case PictureQueue::Outcome::kQueued:
            return true;
        case PictureQueue::Outcome::kDropped:
            audio_.release(frameIndex);
            if (!warnedDropping_) {
                warnedDropping_ = true;
                msgwarn(
                    "KplLH264Encoder: the encoder's input ended after %d frames; frames from %d on are "
                    "dropped",
                    frameCount_, frameIndex);
            }
            return true;
        case PictureQueue::Outcome::kRefused:
            break;
    }
    // The module's session has failed: finish the file with what was encoded, and say why.
    if (run_.encoderDone && run_.end == EncoderRunState::kFailed) close();
    return false;
}

// Holds doneMutex_, which each timed wait releases; after every second without a signal
// encoderDone is checked again, and the warning is given once, only if the encoder is still not
// done.
void LH264::waitForEncoder() {
    std::lock_guard lock(doneMutex_);
    bool warned = false;
    while (!run_.encoderDone) {
        if (!doneCond_.waitFor(doneMutex_, kDoneWait) && !warned && !run_.encoderDone) {
            msgwarn("KplLH264Encoder: waiting for the encoder to finish");
            warned = true;
        }
    }
}

bool LH264::close() {
    if (!isOpen_) return true;
    // Stopping and waking the picture queue lets a worker blocked in loadPicture return, so the
    // session can end and sessionLeft can set encoderDone.
    run_.stopping = true;
    pictures_.wake();
    waitForEncoder();

    aac_.drainAndClose([this](const uint8_t* frame, int bytes) { writeAacFrame(frame, bytes); });
    // The writer removes a file it could not finish: the export has then failed.
    const bool written = !mp4_->created() || mp4_->close();
    isOpen_ = false;

    bool result = finishModule() && written;
    // Only now has the module let go of every picture it held.
    pictures_.clear();
    audio_.clear();
    streamBuffer_.reset();
    LH264encoderFactory::instance()->release(encoderReg_);
    encoderReg_ = nullptr;

    if (run_.end == EncoderRunState::kFailed) {
        log_.error("KplLH264Encoder: the H264 encoder failed: %s", stopMessage_.c_str());
        result = false;
    }
    // The fast-start file is optimised only when everything before succeeded; otherwise it is
    // still moved into place as written.
    if (fastStart_ && !moveIntoPlace(result)) result = false;
    outputName_.clear();
    slowStartName_.clear();
    return result;
}

// Stops, finishes and terminates the session in that order; a failed step is logged and the next
// is still tried, so terminate is always attempted.
bool LH264::finishModule() {
    const EncoderSlot& slot = module();
    bool result = true;
    char errbuf[AVC_E_ERRBUF_SIZE] = "";
    if (slot.avc_e_session_stop_sync() < 0) {
        result = false;
        log_.error("KplLH264Encoder: failed to stop H264 session: %s", errbuf);
    }
    if (slot.avc_e_session_done(errbuf, 0, 0) < 0) {
        result = false;
        log_.error("KplLH264Encoder: failed to finish H264 session: %s", errbuf);
    }
    if (slot.avc_e_terminate() < 0) {
        result = false;
        log_.error("KplLH264Encoder: failed to terminate H264 encoder: %s", "");
    }
    poolsStarted_ = false;
    return result;
}

bool LH264::moveIntoPlace(bool optimise) {
    // MP4Optimize writes the rearranged copy to the output name, and only on success is the
    // temporary file deleted.
    if (optimise && MP4Optimize(slowStartName_.c_str(), outputName_.c_str(), 0)) {
        file_delete(slowStartName_.c_str());
        return true;
    }
    // Nothing written: the writer has said why.
    if (!file_exists(slowStartName_.c_str())) return true;
    // The file as written is complete, only not arranged for fast start.
    if (std::rename(slowStartName_.c_str(), outputName_.c_str()) == 0) return true;
    log_.error("KplLH264Encoder: failed to rename '%s' to '%s': %s", slowStartName_.c_str(),
               outputName_.c_str(), std::strerror(errno));
    return false;
}

// ---- The module's workers ---------------------------------------------------------------------

int LH264::loadPicture(char* errbuf, int view, int frame, int* id, void** picture, uint8_t* timecode) {
    *picture = nullptr;
    // Outputs are set before any check, so each -1 return leaves a null picture, a zeroed timecode
    // and the frame as id.
    std::memset(timecode, 0, 4);
    *id = frame;
    errbuf[0] = '\0';
    if (view != 0) {
        std::snprintf(errbuf, AVC_E_ERRBUF_SIZE,
                      "KplLH264Encoder: multiview/stereo encoding not supported right now");
        return -1;
    }
    if (frame >= frameCount_) return -1;  // end of input
    // Blocks until the frame is queued; null once close has begun stopping.
    const ImageEntry* entry = pictures_.wait(frame);
    if (!entry) return -1;  // closing has begun
    // The timecode bytes are frames, seconds, minutes and hours, from the frame index at the
    // session's rate.
    const TimeCode code(frame, static_cast<float>(frameRate_), false);
    timecode[0] = static_cast<uint8_t>(code.Frames());
    timecode[1] = static_cast<uint8_t>(code.Seconds());
    timecode[2] = static_cast<uint8_t>(code.Minutes());
    timecode[3] = static_cast<uint8_t>(code.Hours());
    *picture = entry->image->pixels;
    // The picture stays queued, its pixels lent to the module, until freePicture releases this
    // frame.
    return 0;
}

int LH264::freePicture(char* errbuf, int view, int frame) {
    if (view != 0) {
        std::snprintf(errbuf, AVC_E_ERRBUF_SIZE,
                      "KplLH264Encoder: multiview/stereo encoding not supported right now");
        return -1;
    }
    return pictures_.release(frame) ? 0 : -1;
}

void* LH264::allocateStream(int view, int size) {
    // Sizes of 0 or less and views other than 0 and 1 give null without a message; view 1 gives
    // null with one.
    if (size <= 0 || (view != 0 && view != 1)) return nullptr;
    if (view == 1) {
        msgerror("KplLH264Encoder: multiview/stereo encoding not supported right now");
        return nullptr;
    }
    // Replacing the buffer frees any previous one; only one access-unit buffer is lent at a time.
    streamBuffer_.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size))));
    if (!streamBuffer_) msgerror("KplLH264Encoder: memory allocation error");
    return streamBuffer_.get();
}

int LH264::commitStream(char* errbuf, int view, int size) {
    errbuf[0] = '\0';
    if (size <= 0 || (view != 0 && view != 1) || !streamBuffer_) return -1;
    if (view == 1) {
        msgerror("KplLH264Encoder: multiview/stereo encoding not supported right now");
        return -1;
    }
    const bool written = writeStream(streamBuffer_.get(), size);
    // Freed whether or not the write worked.
    streamBuffer_.reset();
    if (written) return 0;
    // The encoder stops with this text as its reason.
    std::snprintf(errbuf, AVC_E_ERRBUF_SIZE, "%s", mp4_->lastError().c_str());
    return -1;
}

// auCounter_ advances only after a successful video write, so the third access unit (auCounter_ 2)
// brings the audio queued for frame 2.
bool LH264::writeStream(const uint8_t* bytes, int size) {
    return splitAccessUnits(bytes, static_cast<size_t>(size), [this](const uint8_t* unit, size_t length) {
        if (!mp4_->writeAU(unit, static_cast<int>(length))) return false;
        writeAudio(auCounter_);  // the n-th access unit brings the audio of frame n
        ++auCounter_;
        return true;
    });
}

// With audio off, or no block for the frame, nothing is written; the frame's block is released
// either way.
bool LH264::writeAudio(int frameIndex) {
    if (!isOpen_) {
        msgerror("LH264: tried to write audio to a closed file");
        return false;
    }
    if (!audioOn_) {
        audio_.release(frameIndex);
        return true;
    }
    if (const AudioEntry* block = audio_.find(frameIndex)) {
        aac_.encode(block->pcm.get(), block->bytes, block->samples,
                    [this](const uint8_t* frame, int bytes) { writeAacFrame(frame, bytes); });
    }
    audio_.release(frameIndex);
    return true;
}

void LH264::writeAacFrame(const uint8_t* frame, int bytes) {
    // A failed audio write is not reported and does not stop the file.
    mp4_->writeAudioFrame(frame, bytes);
}

// Clears the done flag, so that close waits for this session to leave.
void LH264::sessionEntered() {
    run_.encoderDone = false;
}

// Without stop information the end counts as normal. The reason and message are stored before
// encoderDone is set, so close reads them complete once it sees the flag.
void LH264::sessionLeft(const avc_e_stop_info* info) {
    const int reason = info ? info->reason : AVC_E_STOPPED_NORMAL_END;
    if (reason == AVC_E_STOPPED_ERROR) stopMessage_ = info->message ? info->message : "";
    run_.end = reason;
    run_.encoderDone = true;
    doneCond_.signal();
}

std::unique_ptr<EncodeSession> makeEncodeSession(const SessionServices& services) {
    if (!services.log || !services.multiProc || !services.faac) return nullptr;
    return std::make_unique<LH264>(services);
}

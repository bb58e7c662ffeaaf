/*
 * Runs the export one output file at a time: frame() compares each frame's file name with the open
 * one, closes the old file and starts a new one on a change, then queues the frame's audio and
 * v210 picture on the encode session. Every failure clears fileName_, so the next named frame goes
 * through startFile again.
 */
#include "plugin_instance.h"

#include <cstring>

#include "file_start.h"
#include "frame_audio.h"
#include "picture_conversion.h"

PluginInstance::PluginInstance(const HostSuites& suites, std::unique_ptr<EncodeSession> session,
                               std::unique_ptr<Controls> controls)
    : suites_(suites), session_(std::move(session)), controls_(std::move(controls)) {}

PluginInstance::~PluginInstance() {
    // A file still open when the instance goes away is finished here, and its result goes
    // unreported.
    if (!fileName_.empty()) closeFile();
}

bool PluginInstance::frame(const KPL_Frame& frame) {
    // A null name counts as empty: it ends the open file and means no file at all.
    const char* name = frame.fileName ? frame.fileName : "";
    if (fileName_ != name) {
        if (!fileName_.empty() && !closeFile()) return false;
        fileName_.clear();
        if (*name == '\0') return true;  // the host has ended the output
        if (std::strlen(name) > kMaxNameLength) {
            suites_.log->error("H.264 Encoder: output file name of %zu characters refused (at most %zu)",
                               std::strlen(name), kMaxNameLength);
            return false;
        }
        fileName_ = name;
        if (!startFile(frame)) return false;
    }
    if (fileName_.empty()) return true;  // frames outside a file are ignored
    return queueFrame(frame);
}

bool PluginInstance::closeFile() {
    suites_.log->info("H.264 Encoder: Closing file: '%s'", fileName_.c_str());
    const bool closed = session_->close();
    fileName_.clear();
    // The pool frees its pictures only once every picture still queued in the encoder has come
    // back.
    pictures_.reset();
    if (!closed) {
        suites_.log->error("H.264 Encoder: Failed to close file");
        return false;
    }
    suites_.log->info("H.264 Encoder: Closed");
    return true;
}

bool PluginInstance::startFile(const KPL_Frame& frame) {
    suites_.log->info("H.264 Encoder: Start file: '%s'", fileName_.c_str());
    const PanelSettings settings = controls_->read();
    audio_ = selectAudio(*suites_.node, *controls_, settings.stereo);
    session_->setAudioFormat(audio_);
    const StartParams params = buildStartParams(frame, audio_, settings);
    // buildStartParams did not keep the frame's rate.
    if (params.frameRate != frame.frameRate) {
        suites_.log->notice("KplLH264Encoder: invalid video framerate, forcing 24 fps");
    }
    reportStart(*suites_.log, params, audio_.audioOn);
    if (!session_->start(fileName_.c_str(), params)) {
        const std::string failure = session_->startFailure();
        if (failure.empty()) {
            suites_.log->error("H.264 Encoder: Failed to create file");
        } else {
            suites_.log->error("H.264 Encoder: Failed to create file %s", failure.c_str());
        }
        fileName_.clear();
        return false;
    }
    suites_.log->info("H.264 Encoder: Started");
    fileWidth_ = params.width;
    fileHeight_ = params.height;
    pictures_ = PicturePool::create(params.width, params.height);
    return true;
}

bool PluginInstance::queueFrame(const KPL_Frame& frame) {
    // The pool's pictures and the session were made for the file's size, so a frame of another
    // size cannot go in.
    if (frame.width != fileWidth_ || frame.height != fileHeight_) {
        suites_.log->error("H.264 Encoder: frame of %dx%d in a file of %dx%d", frame.width, frame.height,
                           fileWidth_, fileHeight_);
        return refuseFrame();
    }
    const double frameRate = usableFrameRate(frame.frameRate);
    FrameAudio audio;
    if (audio_.audioOn) audio = fetchFrameAudio(*suites_.node, audio_, frame.position, frameRate);

    HostImage picture = convertToV210(*suites_.image, *suites_.imageConversion, frame, *pictures_);
    if (!picture) {
        // Unlike refuseFrame, this logs nothing, but the file is given up all the same.
        fileName_.clear();
        return false;
    }
    // The size is computed in 64 bits so it can be checked against INT32_MAX before the cast: 1920
    // x 1080 gives 5760 * 1080 = 6,220,800 bytes.
    const int64_t bytes = static_cast<int64_t>(v210Pitch(frame.width)) * frame.height;
    if (bytes < 1 || bytes > INT32_MAX || !session_->isOpen()) return refuseFrame();

    // The audio goes first: the encoder may take the picture, and want its audio, at once.
    const int frameIndex = session_->nextFrame();
    if (audio.pcm && !session_->queueAudio(audio.pcm.get(), audio.bytes, frameIndex, audio.samples)) {
        return refuseFrame();
    }
    if (!session_->queueImage(std::move(picture), static_cast<int>(bytes), frameIndex, frame.position)) {
        // Takes back the audio already queued under this frame index, so it is not left without
        // its picture.
        if (audio.pcm) session_->releaseAudio(frameIndex);
        return refuseFrame();
    }
    // The index advances only once both parts are queued, so a refused frame leaves it for the
    // next one.
    session_->advanceFrame();
    return true;
}

bool PluginInstance::refuseFrame() {
    suites_.log->error("H.264 Encoder: Failed to encode/write video frame");
    fileName_.clear();
    return false;
}

bool PluginInstance::controlChanged(const KPL_CtrlAction* action) {
    if (!action) {
        suites_.log->warn("H.264 Encoder: WARNING, pCtrlAction ptr is NULL!");
        return false;
    }
    controls_->onChange(action->controlId);
    return true;
}

void PluginInstance::describeOutput(KPL_OutputInfo& info) const {
    // Every field except the ones set below is zeroed.
    info = KPL_OutputInfo{};
    info.extension = extension_;
    info.field14 = 32;
    info.field20 = 1;
}

#include "mp4handler.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "veltcore.h"

namespace {

constexpr int kStartCodeSearchSkip = 4;

// One NAL unit of an access unit: from its start code to the next one (or the end).
struct NalUnit {
    const uint8_t* start = nullptr;  // at the start code
    int32_t length = 0;              // including the start code
    int32_t startCodeLength = 0;     // 3 or 4
};

// Walks the NAL units of an Annex B access unit; bytes before the first start code are skipped.
class NalCursor {
  public:
    NalCursor(const uint8_t* bytes, int32_t size) : at_(bytes), left_(size) {
        while (left_ >= 3 && !(at_[0] == 0 && at_[1] == 0 && at_[2] == 1)) {
            if (left_ >= 4 && at_[0] == 0 && at_[1] == 0 && at_[2] == 0 && at_[3] == 1) break;
            ++at_;
            --left_;
        }
    }

    // The next NAL unit, or nothing once 4 bytes or fewer remain.
    std::optional<NalUnit> next() {
        if (left_ <= 4) return std::nullopt;
        NalUnit unit;
        unit.start = at_;
        unit.startCodeLength = at_[2] == 1 ? 3 : 4;
        const int32_t found = findStartCode(at_ + kStartCodeSearchSkip, left_ - kStartCodeSearchSkip);
        unit.length = found > 0 ? found + kStartCodeSearchSkip : left_;
        at_ += unit.length;
        left_ -= unit.length;
        return unit;
    }

  private:
    const uint8_t* at_;
    int32_t left_;
};

// Reads an SEI payloadType or payloadSize: each 0xFF adds 255, the first other byte ends it.
std::optional<size_t> readSeiValue(const uint8_t* nal, size_t size, size_t& at) {
    size_t value = 0;
    while (at < size) {
        const uint8_t byte = nal[at++];
        value += byte;
        if (byte != 0xFF) return value;
    }
    return std::nullopt;
}

// Drops filler payload (3) and sub-sequence messages (10, 11, 12) from an SEI NAL unit given
// from its header byte. The new size, or nothing when a message runs past the NAL unit.
std::optional<size_t> stripSei(uint8_t* nal, size_t size) {
    size_t at = 1;
    while (at < size && nal[at] != 0x80 && size - at >= 3) {
        const size_t messageStart = at;
        const auto type = readSeiValue(nal, size, at);
        if (!type) return std::nullopt;
        const auto payloadSize = readSeiValue(nal, size, at);
        if (!payloadSize || *payloadSize > size - at) return std::nullopt;
        at += *payloadSize;
        if (*type == 3 || *type == 10 || *type == 11 || *type == 12) {
            std::memmove(nal + messageStart, nal + at, size - at);
            size -= at - messageStart;
            at = messageStart;
        }
    }
    return size;
}

uint8_t nalType(const NalUnit& unit) {
    return unit.start[unit.startCodeLength] & 0x1F;
}

// Sampling frequency index of the AudioSpecificConfig; 15 = the rate is written out.
unsigned frequencyIndex(uint32_t rate) {
    static constexpr uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
    for (unsigned i = 0; i < std::size(kRates); ++i) {
        if (kRates[i] == rate) return i;
    }
    return 15;
}

// Channel configuration of a count of full-band channels: 1-5 have one; configurations 6 and 7
// (5.1, 7.1) hold a low-frequency channel, which the encoder does not make.
std::optional<unsigned> channelConfiguration(int32_t channels) {
    if (channels >= 1 && channels <= 5) return static_cast<unsigned>(channels);
    return std::nullopt;
}

// AudioSpecificConfig of AAC-LC: object type (5 bits), frequency index (4), [frequency (24)],
// channel configuration (4), three zero bits.
std::vector<uint8_t> aacLcConfig(uint32_t rate, unsigned configuration) {
    const unsigned index = frequencyIndex(rate);
    uint64_t bits = 2;  // AAC-LC
    int bitCount = 5;
    bits = (bits << 4) | index;
    bitCount += 4;
    if (index == 15) {
        bits = (bits << 24) | (rate & 0xFFFFFF);
        bitCount += 24;
    }
    bits = (bits << 7) | (configuration << 3);
    bitCount += 7;
    std::vector<uint8_t> config(static_cast<size_t>(bitCount / 8));
    for (size_t i = 0; i < config.size(); ++i) {
        config[i] = static_cast<uint8_t>(bits >> (8 * (config.size() - 1 - i)));
    }
    return config;
}

}  // namespace

mp4handler::mp4handler(const KPL_LogSuite* log) : log_(log) {}

// A file still open keeps what was written so far.
mp4handler::~mp4handler() {
    if (file_) close();
}

bool mp4handler::writeAU(const uint8_t* bytes, int32_t size) {
    lastError_.clear();
    if (!bytes) {
        if (!created_) return false;
        return close();
    }
    if (size <= 0) return true;
    // The caller is the encoder's C callback: no exception may leave.
    try {
        return writeAccessUnit(bytes, size);
    } catch (const std::bad_alloc&) {
        logError("KplLH264Encoder: memory allocation error (mp4-file: %s)", path.c_str());
        sample_.clear();
        return false;
    }
}

bool mp4handler::writeAccessUnit(const uint8_t* bytes, int32_t size) {
    if (!created_) {
        if (!findSps(bytes, size)) return false;
        if (state_.pic_height < height) {
            width = state_.pic_width;
            height = state_.pic_height;
        }
        if (!createFile()) return false;
        lastTime_ = time_ = 0;
        auCount_ = 0;
        sample_.reserve(static_cast<size_t>(size));
        state_ = H264DecodeState{};
        window_ = ReorderWindow{};
    }

    sample_.clear();
    bool isIdr = false;
    bool sync = false;
    NalCursor cursor(bytes, size);
    while (const auto unit = cursor.next()) {
        if (unit->length <= unit->startCodeLength) continue;
        const uint8_t type = nalType(*unit);
        const uint8_t* nal = unit->start + unit->startCodeLength;
        const auto nalSize = static_cast<size_t>(unit->length - unit->startCodeLength);
        if (detectBoundary(unit->start, unit->length, state_) < 0 &&
            (type == 7 || (type >= 1 && type <= 5))) {
            logError("KplLH264Encoder: malformed %s in video sample %u (mp4-file: %s)",
                     type == 7 ? "sequence parameter set" : "slice header", auCount_ + 1, path.c_str());
            sample_.clear();
            return false;
        }
        if (type >= 1 && type <= 5) {
            isIdr = type == 5;
            const int32_t sliceType = state_.slice_type;
            sync = isIdr && (sliceType == 2 || sliceType == 4 || sliceType == 7 || sliceType == 9);
            if (!appendNal(nal, nalSize)) return false;
        } else if (type == 6) {
            const size_t at = sample_.size();
            if (!appendNal(nal, nalSize)) return false;
            const auto kept = stripSei(sample_.data() + at + 4, nalSize);
            if (!kept) {
                sample_.resize(at);  // a malformed SEI NAL unit is left out
                continue;
            }
            sample_.resize(at + 4 + *kept);
            for (int i = 0; i < 4; ++i) sample_[at + i] = static_cast<uint8_t>(*kept >> (24 - 8 * i));
        } else if (type == 7 || type == 8) {
            const auto length = static_cast<uint16_t>(std::min<size_t>(nalSize, UINT16_MAX));
            if (type == 7) {
                MP4AddH264SequenceParameterSet(file_, videoTrack_, nal, length);
            } else {
                MP4AddH264PictureParameterSet(file_, videoTrack_, nal, length);
            }
        } else {
            if (!appendNal(nal, nalSize)) return false;
        }
    }
    if (sample_.empty()) return true;

    ++auCount_;
    time_ = static_cast<uint64_t>(static_cast<double>(timeScale) * auCount_ / frameRate);
    errno = 0;
    if (!MP4WriteSample(file_, videoTrack_, sample_.data(), static_cast<uint32_t>(sample_.size()),
                        time_ - lastTime_, 0, sync)) {
        noteSystemFailure();
        logError("KplLH264Encoder: failed to write video sample %u (mp4-file: %s)%s", auCount_, path.c_str(),
                 systemReason().c_str());
        MP4DeleteTrack(file_, videoTrack_);
        videoTrack_ = MP4_INVALID_TRACK_ID;
        sample_.clear();
        return false;
    }
    lastTime_ = time_;

    if (isIdr) reorderFlush();
    auto& w = window_;
    w.decodeNumber[w.pending] = w.nextDecode;
    w.poc[w.pending] = state_.pic_order_cnt;
    ++w.pending;
    ++w.nextDecode;
    reorderPush();
    sample_.clear();
    return true;
}

bool mp4handler::appendNal(const uint8_t* nal, size_t size) {
    if (size > UINT32_MAX - 4 || sample_.size() > UINT32_MAX - 4 - size) {
        logError("KplLH264Encoder: access unit %u is too large (mp4-file: %s)", auCount_ + 1, path.c_str());
        sample_.clear();
        return false;
    }
    const auto length = static_cast<uint32_t>(size);
    const uint8_t prefix[4] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    sample_.insert(sample_.end(), prefix, prefix + 4);
    sample_.insert(sample_.end(), nal, nal + size);
    return true;
}

bool mp4handler::findSps(const uint8_t* bytes, int32_t size) {
    NalCursor cursor(bytes, size);
    while (const auto unit = cursor.next()) {
        if (unit->length <= unit->startCodeLength + 3) continue;
        const uint8_t type = nalType(*unit);
        if (type >= 1 && type <= 5) break;  // a slice before any SPS cannot be described
        if (type != 7) continue;
        const uint8_t* header = unit->start + unit->startCodeLength;
        profile_ = header[1];
        compat_ = header[2];
        level_ = header[3];
        if (parseSps(unit->start, unit->length, state_) < 0) {
            logError(
                "KplLH264Encoder: malformed sequence parameter set in the first access unit (mp4-file: %s)",
                path.c_str());
            return false;
        }
        return true;
    }
    logError(
        "KplLH264Encoder: the first access unit has no sequence parameter set before its first slice "
        "(mp4-file: %s)",
        path.c_str());
    return false;
}

bool mp4handler::createFile() {
    if (path.empty() || timeScale == 0 || width <= 0 || height <= 0 || !(frameRate > 0)) return false;
    if (channels > 0 && (!(sampleRate > 0) || audioObjectType < 0)) return false;

    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = path.substr(0, slash);
        if (!file_is_directory(folder.c_str())) file_create_directory(folder.c_str(), true);
    }
    systemFailure_.clear();
    errno = 0;
    file_ = MP4Create(path.c_str(), verbosity_, 0);
    if (!file_) {
        noteSystemFailure();
        logError("KplLH264Encoder: failed to create mp4-file: %s%s", path.c_str(), systemReason().c_str());
        return false;
    }
    if (!MP4SetTimeScale(file_, timeScale)) {
        logError("KplLH264Encoder: failed to set timescale: %i", static_cast<int>(timeScale));
        abandonFile();
        return false;
    }
    if (channels > 0 && !addAudioTrack(channels, static_cast<uint32_t>(sampleRate))) {
        logError("KplLH264Encoder: failed to create audio track (mp4-file: %s)", path.c_str());
        abandonFile();
        return false;
    }
    if (!addVideoTrack()) {
        logError("KplLH264Encoder: failed to create video track (mp4-file: %s)", path.c_str());
        abandonFile();
        return false;
    }
    created_ = true;
    return true;
}

bool mp4handler::addVideoTrack() {
    sampleDuration_ = static_cast<uint32_t>(timeScale / frameRate);
    videoTrack_ = MP4AddH264VideoTrack(file_, timeScale, sampleDuration_, static_cast<uint16_t>(width),
                                       static_cast<uint16_t>(height), profile_, compat_, level_, 3);
    if (videoTrack_ == MP4_INVALID_TRACK_ID) {
        logError("KplLH264Encoder: failed to create video track");
        return false;
    }
    if (MP4GetNumberOfTracks(file_, MP4_VIDEO_TRACK_TYPE, 0) == 1) {
        MP4SetVerbosity(file_, verbosity_ & ~MP4_DETAILS_ERROR);
        MP4SetVideoProfileLevel(file_, 0x7F);
        MP4SetVerbosity(file_, verbosity_);
    }
    return true;
}

bool mp4handler::addAudioTrack(int32_t channelCount, uint32_t rate) {
    const auto configuration = channelConfiguration(channelCount);
    if (!configuration && audioSpecificConfig.empty()) {
        logError(
            "KplLH264Encoder: AAC has no channel configuration for %d channels; the file gets no audio "
            "track (mp4-file: %s)",
            channelCount, path.c_str());
        return true;
    }
    if (channelCount == 1) MP4SetAudioProfileLevel(file_, 0x0F);
    audioTrack_ =
        MP4AddAudioTrack(file_, rate, samplesPerFrame > 0 ? static_cast<uint32_t>(samplesPerFrame) : 1024,
                         MP4_MPEG4_AUDIO_TYPE);
    if (audioTrack_ == MP4_INVALID_TRACK_ID) {
        logError("KplLH264Encoder: failed to create audio track");
        return false;
    }
    // Without a channel configuration, the encoder's own, whose program config element names the
    // channels.
    const std::vector<uint8_t> config =
        configuration ? aacLcConfig(rate, *configuration) : audioSpecificConfig;
    if (!MP4SetTrackESConfiguration(file_, audioTrack_, config.data(),
                                    static_cast<uint32_t>(config.size()))) {
        logError("KplLH264Encoder: failed to write audio configuration");
        MP4DeleteTrack(file_, audioTrack_);
        audioTrack_ = MP4_INVALID_TRACK_ID;
        return false;
    }
    return true;
}

// Takes the entry with the smallest order count (the earliest on ties) out of the window.
void mp4handler::takeOutOfWindow() {
    auto& w = window_;
    int k = 0;
    for (int i = 1; i < w.pending; ++i) {
        if (w.poc[i] < w.poc[k]) k = i;
    }
    const auto decode = static_cast<size_t>(w.decodeNumber[k]);
    if (decode >= w.presentationIndex.size()) w.presentationIndex.resize(decode + 1000, -1);
    w.presentationIndex[decode] = w.nextOutput++;
    w.maxDepth = std::max(w.maxDepth, k);
    for (int i = k; i + 1 < w.pending; ++i) {
        w.decodeNumber[i] = w.decodeNumber[i + 1];
        w.poc[i] = w.poc[i + 1];
    }
    --w.pending;
}

void mp4handler::reorderPush() {
    if (window_.pending < ReorderWindow::kDepth) return;
    takeOutOfWindow();
}

void mp4handler::reorderFlush() {
    while (window_.pending > 0) takeOutOfWindow();
}

bool mp4handler::close() {
    if (!file_) {
        clearConfiguration();
        return false;
    }
    try {
        reorderFlush();
    } catch (const std::bad_alloc&) {
        logError("KplLH264Encoder: memory allocation error (mp4-file: %s)", path.c_str());
    }
    const auto& w = window_;
    if (w.maxDepth > 0 && videoTrack_ != MP4_INVALID_TRACK_ID) {
        for (uint32_t i = 0; i < auCount_; ++i) {
            int64_t offset = 0;
            if (static_cast<int32_t>(i) < w.nextOutput) {
                const int32_t index = i < w.presentationIndex.size() ? w.presentationIndex[i] : -1;
                offset = index < 0 ? w.maxDepth : int64_t{index} - i + w.maxDepth;
            }
            MP4SetSampleRenderingOffset(file_, videoTrack_, i + 1,
                                        static_cast<MP4Duration>(offset) * sampleDuration_);
        }
    }
    writeEditLists();
    errno = 0;
    const bool written = MP4Close(file_);
    if (!written) {
        noteSystemFailure();
        logError("KplLH264Encoder: failed to write mp4-file: %s%s", path.c_str(), systemReason().c_str());
    }
    file_ = MP4_INVALID_FILE_HANDLE;
    clearConfiguration();
    return written;
}

bool mp4handler::writeAudioFrame(const uint8_t* frame, int32_t bytes) {
    if (!created_ || audioTrack_ == MP4_INVALID_TRACK_ID) return false;
    errno = 0;
    const bool written = MP4WriteSample(file_, audioTrack_, frame, static_cast<uint32_t>(bytes),
                                        MP4_INVALID_DURATION, 0, true);
    if (!written) noteSystemFailure();
    return written;
}

// The movie starts with the host's first picture and first audio sample: every picture is
// presented maxDepth frames late (the composition offsets), and the audio starts with the
// encoder's priming. Both edits play to the end of their media.
void mp4handler::writeEditLists() {
    bool added = true;
    if (videoTrack_ != MP4_INVALID_TRACK_ID) {
        const MP4Duration delay = static_cast<MP4Duration>(window_.maxDepth) * sampleDuration_;
        added &= MP4AddTrackEdit(file_, videoTrack_, MP4_INVALID_EDIT_ID, delay, lastTime_, false) !=
                 MP4_INVALID_EDIT_ID;
    }
    const auto rate = static_cast<uint32_t>(sampleRate);
    const MP4Duration media =
        audioTrack_ != MP4_INVALID_TRACK_ID ? MP4GetTrackDuration(file_, audioTrack_) : MP4_INVALID_DURATION;
    const auto priming = static_cast<MP4Duration>(std::max(primingSamples, 0));
    if (media != MP4_INVALID_DURATION && media > priming && rate > 0) {
        const MP4Duration played = (media - priming) * timeScale / rate;  // in the movie's time scale
        added &= MP4AddTrackEdit(file_, audioTrack_, MP4_INVALID_EDIT_ID, priming, played, false) !=
                 MP4_INVALID_EDIT_ID;
    }
    if (!added) logError("KplLH264Encoder: failed to write the edit lists (mp4-file: %s)", path.c_str());
}

// A file whose tracks could not be set up is closed and removed, so that nothing half-made is left.
void mp4handler::abandonFile() {
    MP4Close(file_);
    file_delete(path.c_str());
    file_ = MP4_INVALID_FILE_HANDLE;
    videoTrack_ = audioTrack_ = MP4_INVALID_TRACK_ID;
}

void mp4handler::logError(const char* format, ...) {
    // Sized to the text, so that a long path never cuts off the reason after it.
    va_list arguments, measuring;
    va_start(arguments, format);
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    lastError_ = text;
    log_->error("%s", text.c_str());
}

// The writer writes as it goes, so the first failed call of the file is the one the system
// refused; every later failure of the file follows from it. Callers clear errno before the call,
// so a failure of the writer's own (no system call failed) leaves no reason.
void mp4handler::noteSystemFailure() {
    if (systemFailure_.empty() && errno != 0) systemFailure_ = std::strerror(errno);
}

std::string mp4handler::systemReason() const {
    return systemFailure_.empty() ? std::string() : ": " + systemFailure_;
}

void mp4handler::clearConfiguration() {
    path.clear();
    timeScale = 0;
    width = height = 0;
    frameRate = 0;
    sampleRate = 0;
    channels = 0;
    audioObjectType = -1;
    samplesPerFrame = 0;
    primingSamples = 0;
    audioSpecificConfig.clear();
    profile_ = level_ = compat_ = 0xFF;
    videoTrack_ = audioTrack_ = MP4_INVALID_TRACK_ID;
    created_ = false;
    systemFailure_.clear();
    window_ = ReorderWindow{};
    sample_ = std::vector<uint8_t>();
}

// The MP4 writer of one encode session: H.264 access units (Annex B, one per call) and AAC frames
// into one MP4 file at a time; the object is reused for the next file.
//
// Use:
// 1. Set the configuration fields below for the file (before its first access unit).
// 2. writeAU for each access unit in decoding order. The first one must carry a sequence
//    parameter set before its first slice: the file and its tracks are created from it (audio
//    track first, then video). Until then file() is null and created() false.
// 3. writeAudioFrame for each AAC frame once created() is set.
// 4. close() (or writeAU(nullptr, 0)) writes the composition offsets and the edit lists and
//    finishes the file.
//
// What goes into the video track: each NAL unit as a 4-byte big-endian length and its bytes;
// sequence and picture parameter sets go into the decoder configuration instead; SEI messages of
// filler payload and sub-sequence information are dropped. A sample is a sync sample when its
// last slice is an IDR I or SI slice. Sample n ends at floor(timeScale * n / frameRate), so the
// durations never drift; composition offsets come from the pictures' order counts through a
// window of up to 16 pictures, and all presentation times are then delayed by the deepest
// reordering seen, so a stream without reordering gets no offsets at all.
//
// Each track gets an edit list, so that a player presents the first picture and the first audio
// sample of the host both at time 0: the video's edit starts at the delay of the composition
// offsets, the audio's after the AAC encoder's priming samples.
//
// Every failure is logged on the host's Log.error and answered with false; the encode session
// then stops the encoder with the text of lastError(). Where the system refused a call (a full
// disk, a file-size limit), the texts end in its reason. The file appears under `path` only when close()
// succeeds; a file that could not be written whole never does. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "h264_stream_parser.h"
#include "kpl_host.h"
#include "mp4v2_compat.h"

class mp4handler {
  public:
    explicit mp4handler(const KPL_LogSuite* log);
    virtual ~mp4handler();
    mp4handler(const mp4handler&) = delete;
    mp4handler& operator=(const mp4handler&) = delete;

    // Configuration of the next file; cleared again by close().
    std::string path;              // file to write
    uint32_t timeScale = 0;        // movie and video time scale (90000)
    int32_t width = 0;             // picture size; the SPS's size wins when its height is smaller
    int32_t height = 0;            //
    double frameRate = 0;          // frames per second
    double sampleRate = 0;         // audio samples per second
    int32_t channels = 0;          // audio channels; 0 = no audio track
    int32_t audioObjectType = -1;  // 2 (AAC-LC) with audio
    int32_t samplesPerFrame = 0;   // samples per channel of one AAC frame (0: 1024)
    int32_t primingSamples = 0;    // AAC encoder delay before the first audio sample, per channel
    // The AAC encoder's own AudioSpecificConfig: the audio track's where no channel configuration
    // names the channels (six and eight full-band channels).
    std::vector<uint8_t> audioSpecificConfig;

    // Writes one access unit. With no bytes, closes the file: true when one was created.
    bool writeAU(const uint8_t* bytes, int32_t size);
    // Writes one AAC frame to the audio track; false when there is none or the write failed.
    bool writeAudioFrame(const uint8_t* frame, int32_t bytes);
    // Finishes the file (composition offsets, movie box, final name) and clears the
    // configuration. False when the file could not be written whole; it is then removed.
    bool close();

    MP4FileHandle file() const { return file_; }
    MP4TrackId videoTrack() const { return videoTrack_; }
    MP4TrackId audioTrack() const { return audioTrack_; }
    bool created() const { return created_; }
    // The line the writer logged for the last writeAU that failed; empty when it logged none.
    const std::string& lastError() const { return lastError_; }

  private:
    // Presentation order of the written samples, from their picture order counts.
    struct ReorderWindow {
        static constexpr int kDepth = 16;
        int32_t maxDepth = 0;    // largest position at which an entry left the window
        int32_t nextDecode = 0;  // decode number of the next sample
        int32_t pending = 0;
        int32_t decodeNumber[kDepth + 1] = {};
        int32_t poc[kDepth + 1] = {};
        int32_t nextOutput = 0;                  // next presentation index
        std::vector<int32_t> presentationIndex;  // by decode number, -1 = not yet assigned
    };

    bool writeAccessUnit(const uint8_t* bytes, int32_t size);
    bool findSps(const uint8_t* bytes, int32_t size);
    bool createFile();
    bool addVideoTrack();
    // False only when the file cannot go on; a channel count without an AAC channel
    // configuration leaves the file without audio instead.
    bool addAudioTrack(int32_t channelCount, uint32_t rate);
    bool appendNal(const uint8_t* nal, size_t size);
    void reorderPush();
    void reorderFlush();
    void writeEditLists();
    void takeOutOfWindow();
    void abandonFile();
    void clearConfiguration();
    void logError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Keeps the system's reason (errno) for the file's first failed call.
    void noteSystemFailure();
    // ": <the system's reason>", or nothing when no system call of the file failed.
    std::string systemReason() const;

    const KPL_LogSuite* log_;
    MP4TrackId videoTrack_ = MP4_INVALID_TRACK_ID;
    MP4TrackId audioTrack_ = MP4_INVALID_TRACK_ID;
    MP4FileHandle file_ = MP4_INVALID_FILE_HANDLE;
    uint32_t verbosity_ = 0;
    uint32_t sampleDuration_ = 0;
    uint8_t profile_ = 0xFF;
    uint8_t level_ = 0xFF;
    uint8_t compat_ = 0xFF;
    bool created_ = false;
    uint64_t lastTime_ = 0;
    uint64_t time_ = 0;
    uint32_t auCount_ = 0;
    std::vector<uint8_t> sample_;  // the sample being assembled; capacity kept between samples
    std::string lastError_;
    std::string systemFailure_;  // strerror of the file's first failed system call
    ReorderWindow window_;
    H264DecodeState state_{};
};

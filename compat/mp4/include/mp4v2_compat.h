// A small MP4 (ISO base media file) writer with the C interface of the mp4v2 library: the calls
// the export plug-in makes, with mp4v2's meaning, so that the real library could take its place.
//
// How a file is written:
// - MP4Create opens a new file. Sample data goes to disk as it arrives, into one media data box
//   that follows the file-type box; everything the movie box describes (tracks, sample tables,
//   rendering offsets) stays in memory until MP4Close writes the movie box at the end.
// - The file is written under a temporary name beside the final one and renamed to its final name
//   only by a successful MP4Close, so a file that was not written whole never carries that name.
// - Sizes and offsets are 32-bit; when the data grows past 4 GiB the media data box gets a 64-bit
//   size and the tracks 64-bit chunk offsets, instead of wrapping.
// - MP4Optimize rewrites a finished file into another with the movie box first (fast start).
//
// Every call fails through its result (an invalid handle or track id, false, 0) and never throws.
// A call that fails because the system refused one of its calls (creating, writing, closing or
// renaming the file) returns with errno as the system set it. With bit 0 of the verbosity set
// (MP4_DETAILS_ERROR) failures are also described on stderr.
// One file handle is used by one thread at a time.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* MP4FileHandle;
typedef uint32_t MP4TrackId;
typedef uint32_t MP4SampleId;
typedef uint32_t MP4EditId;
typedef uint64_t MP4Timestamp;
typedef uint64_t MP4Duration;

#define MP4_INVALID_FILE_HANDLE ((MP4FileHandle)0)
#define MP4_INVALID_TRACK_ID ((MP4TrackId)0)
#define MP4_INVALID_EDIT_ID ((MP4EditId)0)
#define MP4_INVALID_DURATION ((MP4Duration)-1)

#define MP4_DETAILS_ERROR 0x00000001

#define MP4_VIDEO_TRACK_TYPE "vide"
#define MP4_AUDIO_TRACK_TYPE "soun"

#define MP4_MPEG4_AUDIO_TYPE 0x40

// Creates fileName (replacing an existing file when MP4Close succeeds). The movie time scale is
// 1000 until MP4SetTimeScale. No flags are supported: any flag fails the call.
MP4FileHandle MP4Create(const char* fileName, uint32_t verbosity, uint32_t flags);

// Finishes the file: writes the movie box, completes the media data box and gives the file its
// name. A file whose writing failed at any point (a failed sample write included) is removed.
// mp4v2 answers nothing here; this writer answers whether the file now exists whole, which a
// caller written for mp4v2 may ignore. The handle is invalid afterwards in either case.
bool MP4Close(MP4FileHandle hFile);

// Verbosity of the file's messages (MP4_DETAILS_ERROR or 0).
void MP4SetVerbosity(MP4FileHandle hFile, uint32_t verbosity);

// Movie time scale (units per second), at least 1.
bool MP4SetTimeScale(MP4FileHandle hFile, uint32_t value);

// Profile and level indications of the initial object descriptor (0xFF = none required).
bool MP4SetVideoProfileLevel(MP4FileHandle hFile, uint8_t value);
bool MP4SetAudioProfileLevel(MP4FileHandle hFile, uint8_t value);

// Adds an H.264 video track whose samples are NAL units prefixed by their length in
// sampleLenFieldSizeMinusOne + 1 bytes (1, 2 or 4). sampleDuration is the fixed duration used by
// MP4WriteSample with MP4_INVALID_DURATION. Returns the new track id, or MP4_INVALID_TRACK_ID.
MP4TrackId MP4AddH264VideoTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration,
                                uint16_t width, uint16_t height, uint8_t AVCProfileIndication,
                                uint8_t profile_compat, uint8_t AVCLevelIndication,
                                uint8_t sampleLenFieldSizeMinusOne);

// Add a parameter set (NAL unit from its header byte, without start code) to the track's decoder
// configuration. A set equal to one already present is skipped. mp4v2 reports nothing here.
void MP4AddH264SequenceParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pSequence,
                                    uint16_t sequenceLen);
void MP4AddH264PictureParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pPict,
                                   uint16_t pictLen);

// Adds an audio track of the given object type (MP4_MPEG4_AUDIO_TYPE for AAC) whose time scale is
// its sample rate; sampleDuration as for video.
MP4TrackId MP4AddAudioTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration,
                            uint8_t audioType);

// The decoder-specific information of an audio track (for AAC the AudioSpecificConfig).
bool MP4SetTrackESConfiguration(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pConfig,
                                uint32_t configSize);

// Number of tracks, of the given handler type ("vide", "soun") when type is not null.
uint32_t MP4GetNumberOfTracks(MP4FileHandle hFile, const char* type, uint8_t subType);

// Appends one sample to the track: its bytes go to the media data at once. duration is in the
// track's time scale (MP4_INVALID_DURATION: the track's fixed duration); renderingOffset is the
// composition offset (presentation time minus decode time).
bool MP4WriteSample(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pBytes, uint32_t numBytes,
                    MP4Duration duration, MP4Duration renderingOffset, bool isSyncSample);

// Sets the composition offset of an already written sample (ids count from 1).
bool MP4SetSampleRenderingOffset(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId,
                                 MP4Duration renderingOffset);

// Removes a track and its sample tables; its bytes stay unreferenced in the media data.
bool MP4DeleteTrack(MP4FileHandle hFile, MP4TrackId trackId);

// The track's media duration (the sum of its sample durations) in the track's time scale;
// MP4_INVALID_DURATION for no such track.
MP4Duration MP4GetTrackDuration(MP4FileHandle hFile, MP4TrackId trackId);

// Adds a segment to the track's edit list, which maps the movie's timeline onto the track's
// media: the segment plays `duration` (in the movie's time scale, as the edit list holds it)
// of the media from `startTime` (in the track's time scale; (MP4Timestamp)-1 for an empty
// segment, which plays nothing), or holds the picture at startTime instead with `dwell`. The
// segment goes before edit `editId` (ids count from 1), or at the end with MP4_INVALID_EDIT_ID.
// Returns the new segment's id, or MP4_INVALID_EDIT_ID. A track with edits lasts as long as
// they do in the movie.
MP4EditId MP4AddTrackEdit(MP4FileHandle hFile, MP4TrackId trackId, MP4EditId editId, MP4Timestamp startTime,
                          MP4Duration duration, bool dwell);

// Copies the MP4 file existingFileName into newFileName with the movie box placed before the media
// data and every chunk offset moved with it; sample bytes are copied unchanged. With newFileName
// null the file is rewritten in place. newFileName appears only once written whole.
bool MP4Optimize(const char* existingFileName, const char* newFileName, uint32_t verbosity);

#ifdef __cplusplus
}
#endif

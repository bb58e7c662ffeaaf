// The mp4v2 calls over one open file: the sample data streams to disk, the movie is kept in
// memory and written at close.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "box_buffer.h"
#include "movie.h"
#include "mp4v2_compat.h"
#include "mp4v2_compat_testing.h"
#include "output_file.h"

namespace mp4compat {
namespace {

// The media data box starts with a free box of 8 bytes in front of an ordinary 8-byte header,
// so that a box that outgrows 32 bits can take a 16-byte header in the same place.
constexpr uint64_t kMediaDataHeaderSize = 16;

// Per-handle state behind an MP4FileHandle: MP4Create allocates it and hands ownership to the
// caller, and MP4Close takes it back and deletes it. Sample bytes go straight to output, while
// track and sample tables accumulate in movie until finish serialises them.
struct File {
    std::string path;
    uint32_t verbosity = 0;
    OutputFile output;
    uint64_t mediaDataStart = 0;  // offset of the 16 reserved header bytes
    Movie movie;
    // Id of the track whose sample was appended most recently. Any other value, including the
    // invalid id set after a skip or a track delete, makes the next sample open a new chunk.
    MP4TrackId lastTrackWritten = MP4_INVALID_TRACK_ID;

    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    Track* track(MP4TrackId id);
};

// Prints only when the MP4_DETAILS_ERROR bit is set in verbosity, and prefixes each message with
// the file's path.
void File::error(const char* format, ...) {
    if (!(verbosity & MP4_DETAILS_ERROR)) return;
    // The caller's errno is the failure's reason; writing to stderr must not replace it.
    const int reason = errno;
    std::va_list args;
    va_start(args, format);
    std::fprintf(stderr, "MP4ERROR: %s: ", path.c_str());
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    errno = reason;
}

// Linear search by id over the movie's tracks. A miss is reported through error and returns null,
// so every caller must test the result.
Track* File::track(MP4TrackId id) {
    for (Track& candidate : movie.tracks) {
        if (candidate.id == id) return &candidate;
    }
    error("no track %u", id);
    return nullptr;
}

// Unchecked cast: the handle must come from MP4Create and not yet be closed. A null handle gives a
// null File, which each entry point tests first.
File* asFile(MP4FileHandle handle) {
    return static_cast<File*>(handle);
}

// Every call keeps exceptions (memory) inside: a failure is an ordinary failed result.
template <typename Result, typename Call>
Result guarded(Result failure, Call&& call) {
    // Only std::exception is caught, allocation failure among them. Partial changes the call made
    // before throwing are not undone.
    try {
        return call();
    } catch (const std::exception&) {
        return failure;
    }
}

// Body is major brand mp42, minor version 0, then compatible brands mp42 and isom.
void writeFileType(BoxBuffer& out) {
    out.open("ftyp");
    out.fourcc("mp42");
    out.u32(0);
    out.fourcc("mp42");
    out.fourcc("isom");
    out.close();
}

bool appendSample(File& file, Track& track, const uint8_t* bytes, uint32_t size, uint32_t duration,
                  uint32_t renderingOffset, bool sync) {
    // The current end of the output is where this sample's bytes land. A zero-size sample writes
    // nothing but still gets a table entry at this offset.
    const uint64_t offset = file.output.size();
    if (size > 0 && !file.output.append(bytes, size)) {
        file.error("%s", file.output.error().c_str());
        return false;
    }
    // A chunk is a run of one track's samples that lie next to each other in the file.
    const auto sampleIndex = static_cast<uint32_t>(track.samples.size());
    // Extends the last chunk only when the same track wrote last and its previous sample ends
    // exactly here. Example: the previous sample sits at 1000 with size 200 and the output is 1200
    // long, so the count grows. If another track's sample came in between, lastTrackWritten
    // differs and a new chunk starts.
    if (file.lastTrackWritten == track.id && !track.chunks.empty() &&
        track.samples.back().offset + track.samples.back().size == offset) {
        ++track.chunks.back().sampleCount;
    } else {
        // New chunk: file offset, 0-based index of its first sample (the sample count before this
        // push), and a sample count of 1.
        track.chunks.push_back({offset, sampleIndex, 1});
    }
    track.samples.push_back({offset, size, duration, renderingOffset, sync});
    // Once set, the flag stays set, even if the sample is later given offset 0.
    if (renderingOffset != 0) track.hasRenderingOffsets = true;
    file.lastTrackWritten = track.id;
    return true;
}

// Ids come from nextTrackId, which moves on only after a successful push, so a deleted track's id
// is never handed out again. If push_back throws, the counter is left unchanged.
MP4TrackId addTrack(File& file, Track track) {
    return guarded(MP4_INVALID_TRACK_ID, [&] {
        track.id = file.movie.nextTrackId;
        file.movie.tracks.push_back(std::move(track));
        return file.movie.nextTrackId++;
    });
}

// Silently ignores a null handle, null bytes or empty input, and any non-video track.
// Byte-identical duplicates are stored once. The guarded result is discarded because the C entry
// points return void.
void addParameterSet(File* file, MP4TrackId trackId, const uint8_t* bytes, uint16_t size, bool sequence) {
    if (!file || !bytes || size == 0) return;
    guarded(false, [&] {
        Track* track = file->track(trackId);
        if (!track || track->kind != TrackKind::Video) return false;
        auto& sets = sequence ? track->sequenceParameterSets : track->pictureParameterSets;
        for (const auto& existing : sets) {
            if (existing.size() == size && std::memcmp(existing.data(), bytes, size) == 0) return true;
        }
        sets.emplace_back(bytes, bytes + size);
        return true;
    });
}

// Order matters. The movie box is built and mediaDataEnd is taken before appending, so the mdat
// size covers only the reserved header and sample bytes. The reserved header is patched last, and
// commit runs only once everything is in place.
bool finish(File& file) {
    if (file.output.failed()) return false;
    const std::vector<uint8_t> movieBox = buildMovieBox(file.movie);
    const uint64_t mediaDataEnd = file.output.size();
    if (!file.output.append(movieBox.data(), movieBox.size())) return false;

    BoxBuffer header;
    // Includes the 16 reserved bytes. Example: 1000 sample bytes give 1016. That fits 32 bits, so
    // the result is an 8-byte free box followed by an mdat of size 1008 (8-byte header plus 1000).
    // Otherwise the mdat takes all 16 bytes: size field 1, type, then the full 64-bit size.
    const uint64_t mediaDataSize = mediaDataEnd - file.mediaDataStart;
    if (mediaDataSize - 8 <= std::numeric_limits<uint32_t>::max()) {
        header.u32(8);
        header.fourcc("free");
        header.u32(static_cast<uint32_t>(mediaDataSize - 8));
        header.fourcc("mdat");
    } else {
        header.u32(1);
        header.fourcc("mdat");
        header.u64(mediaDataSize);
    }
    if (!file.output.writeAt(file.mediaDataStart, header.bytes().data(), header.size())) return false;
    return file.output.commit();
}

}  // namespace

namespace testing {

// Resets lastTrackWritten so the first sample after the skip always opens a new chunk, even when
// it belongs to the same track.
bool skipMediaData(MP4FileHandle handle, uint64_t bytes) {
    File* file = asFile(handle);
    if (!file) return false;
    file->lastTrackWritten = MP4_INVALID_TRACK_ID;
    return file->output.skip(bytes);
}

}  // namespace testing
}  // namespace mp4compat

using mp4compat::asFile;
using mp4compat::guarded;
using mp4compat::Track;
using mp4compat::TrackKind;

extern "C" {

// The File is built before the flags check so the error message can use its path and verbosity.
// The unique_ptr deletes it on every failure path. On success, ftyp followed by 16 zero bytes is
// on disk, and mediaDataStart equals the ftyp size, which marks where finish later writes the mdat
// header.
MP4FileHandle MP4Create(const char* fileName, uint32_t verbosity, uint32_t flags) {
    if (!fileName || !*fileName) return MP4_INVALID_FILE_HANDLE;
    return guarded<MP4FileHandle>(MP4_INVALID_FILE_HANDLE, [&]() -> MP4FileHandle {
        auto file = std::make_unique<mp4compat::File>();
        file->path = fileName;
        file->verbosity = verbosity;
        if (flags != 0) {
            file->error("unsupported creation flags 0x%x", flags);
            return MP4_INVALID_FILE_HANDLE;
        }
        if (!file->output.create(file->path)) {
            file->error("%s", file->output.error().c_str());
            return MP4_INVALID_FILE_HANDLE;
        }
        mp4compat::BoxBuffer start;
        mp4compat::writeFileType(start);
        file->mediaDataStart = start.size();
        start.zeros(mp4compat::kMediaDataHeaderSize);
        if (!file->output.append(start.bytes().data(), start.size())) {
            file->error("%s", file->output.error().c_str());
            return MP4_INVALID_FILE_HANDLE;
        }
        return file.release();
    });
}

bool MP4Close(MP4FileHandle handle) {
    // Takes ownership at once, so the File is deleted whether or not writing succeeds. The handle
    // is invalid after this call either way.
    std::unique_ptr<mp4compat::File> file(asFile(handle));
    if (!file) return false;
    const bool written = guarded(false, [&] { return mp4compat::finish(*file); });
    if (!written) {
        file->error("file not written: %s", file->output.error().c_str());
        // errno is saved around abandon so the caller sees the reason writing failed, not whatever
        // abandon leaves behind.
        const int reason = errno;
        file->output.abandon();
        errno = reason;
    }
    return written;
}

void MP4SetVerbosity(MP4FileHandle handle, uint32_t verbosity) {
    if (auto* file = asFile(handle)) file->verbosity = verbosity;
}

bool MP4SetTimeScale(MP4FileHandle handle, uint32_t value) {
    auto* file = asFile(handle);
    if (!file || value == 0) return false;
    file->movie.timeScale = value;
    return true;
}

bool MP4SetVideoProfileLevel(MP4FileHandle handle, uint8_t value) {
    auto* file = asFile(handle);
    if (!file) return false;
    file->movie.videoProfileLevel = value;
    return true;
}

bool MP4SetAudioProfileLevel(MP4FileHandle handle, uint8_t value) {
    auto* file = asFile(handle);
    if (!file) return false;
    file->movie.audioProfileLevel = value;
    return true;
}

MP4TrackId MP4AddH264VideoTrack(MP4FileHandle handle, uint32_t timeScale, MP4Duration sampleDuration,
                                uint16_t width, uint16_t height, uint8_t AVCProfileIndication,
                                uint8_t profile_compat, uint8_t AVCLevelIndication,
                                uint8_t sampleLenFieldSizeMinusOne) {
    auto* file = asFile(handle);
    if (!file) return MP4_INVALID_TRACK_ID;
    // Valid values are 0, 1 and 3, meaning length fields of 1, 2 or 4 bytes; 2 (a 3-byte length)
    // is rejected.
    if (timeScale == 0 || sampleLenFieldSizeMinusOne == 2 || sampleLenFieldSizeMinusOne > 3) {
        file->error("invalid H.264 track parameters");
        return MP4_INVALID_TRACK_ID;
    }
    Track track;
    track.kind = TrackKind::Video;
    track.timeScale = timeScale;
    // Used by MP4WriteSample whenever a sample is written with MP4_INVALID_DURATION.
    track.fixedDuration = sampleDuration;
    track.width = width;
    track.height = height;
    track.profile = AVCProfileIndication;
    track.profileCompat = profile_compat;
    track.level = AVCLevelIndication;
    track.lengthSizeMinusOne = sampleLenFieldSizeMinusOne;
    return mp4compat::addTrack(*file, std::move(track));
}

void MP4AddH264SequenceParameterSet(MP4FileHandle handle, MP4TrackId trackId, const uint8_t* pSequence,
                                    uint16_t sequenceLen) {
    mp4compat::addParameterSet(asFile(handle), trackId, pSequence, sequenceLen, true);
}

void MP4AddH264PictureParameterSet(MP4FileHandle handle, MP4TrackId trackId, const uint8_t* pPict,
                                   uint16_t pictLen) {
    mp4compat::addParameterSet(asFile(handle), trackId, pPict, pictLen, false);
}

MP4TrackId MP4AddAudioTrack(MP4FileHandle handle, uint32_t timeScale, MP4Duration sampleDuration,
                            uint8_t audioType) {
    auto* file = asFile(handle);
    if (!file) return MP4_INVALID_TRACK_ID;
    if (timeScale == 0) {
        file->error("invalid audio time scale");
        return MP4_INVALID_TRACK_ID;
    }
    Track track;
    track.kind = TrackKind::Audio;
    track.timeScale = timeScale;
    track.fixedDuration = sampleDuration;
    track.audioType = audioType;
    return mp4compat::addTrack(*file, std::move(track));
}

bool MP4SetTrackESConfiguration(MP4FileHandle handle, MP4TrackId trackId, const uint8_t* pConfig,
                                uint32_t configSize) {
    auto* file = asFile(handle);
    // A zero size with a null pointer is accepted and leaves the configuration empty. Any earlier
    // configuration is replaced, and only audio tracks accept one.
    if (!file || (configSize > 0 && !pConfig)) return false;
    return guarded(false, [&] {
        Track* track = file->track(trackId);
        if (!track || track->kind != TrackKind::Audio) return false;
        track->decoderConfig.assign(pConfig, pConfig + configSize);
        return true;
    });
}

// The third argument is ignored. A null type counts every track. Otherwise each track is compared
// by handler string, and every non-video track counts as audio.
uint32_t MP4GetNumberOfTracks(MP4FileHandle handle, const char* type, uint8_t) {
    auto* file = asFile(handle);
    if (!file) return 0;
    uint32_t count = 0;
    for (const Track& track : file->movie.tracks) {
        const char* handler = track.kind == TrackKind::Video ? MP4_VIDEO_TRACK_TYPE : MP4_AUDIO_TRACK_TYPE;
        if (!type || std::strcmp(type, handler) == 0) ++count;
    }
    return count;
}

bool MP4WriteSample(MP4FileHandle handle, MP4TrackId trackId, const uint8_t* pBytes, uint32_t numBytes,
                    MP4Duration duration, MP4Duration renderingOffset, bool isSyncSample) {
    auto* file = asFile(handle);
    if (!file || (numBytes > 0 && !pBytes)) return false;
    return guarded(false, [&] {
        Track* track = file->track(trackId);
        if (!track) return false;
        // MP4_INVALID_DURATION selects the track's fixed duration, and the result is then
        // range-checked, because samples store both values in 32 bits.
        if (duration == MP4_INVALID_DURATION) duration = track->fixedDuration;
        if (duration > std::numeric_limits<uint32_t>::max() ||
            renderingOffset > std::numeric_limits<uint32_t>::max()) {
            file->error("sample duration or rendering offset beyond 32 bits");
            return false;
        }
        return mp4compat::appendSample(*file, *track, pBytes, numBytes, static_cast<uint32_t>(duration),
                                       static_cast<uint32_t>(renderingOffset), isSyncSample);
    });
}

bool MP4SetSampleRenderingOffset(MP4FileHandle handle, MP4TrackId trackId, MP4SampleId sampleId,
                                 MP4Duration renderingOffset) {
    auto* file = asFile(handle);
    if (!file) return false;
    Track* track = file->track(trackId);
    if (!track) return false;
    // Sample ids are 1-based: id 1 is samples[0], and id 0 or anything past the count is rejected.
    if (sampleId == 0 || sampleId > track->samples.size() ||
        renderingOffset > std::numeric_limits<uint32_t>::max()) {
        file->error("cannot set the rendering offset of sample %u", sampleId);
        return false;
    }
    track->samples[sampleId - 1].renderingOffset = static_cast<uint32_t>(renderingOffset);
    if (renderingOffset != 0) track->hasRenderingOffsets = true;
    return true;
}

bool MP4DeleteTrack(MP4FileHandle handle, MP4TrackId trackId) {
    auto* file = asFile(handle);
    if (!file) return false;
    auto& tracks = file->movie.tracks;
    // Removes only the track's table entry. Its sample bytes remain in the media data.
    for (auto it = tracks.begin(); it != tracks.end(); ++it) {
        if (it->id == trackId) {
            tracks.erase(it);
            if (file->lastTrackWritten == trackId) file->lastTrackWritten = MP4_INVALID_TRACK_ID;
            return true;
        }
    }
    file->error("no track %u to delete", trackId);
    return false;
}

MP4Duration MP4GetTrackDuration(MP4FileHandle handle, MP4TrackId trackId) {
    auto* file = asFile(handle);
    if (!file) return MP4_INVALID_DURATION;
    const Track* track = file->track(trackId);
    return track ? track->duration() : MP4_INVALID_DURATION;
}

MP4EditId MP4AddTrackEdit(MP4FileHandle handle, MP4TrackId trackId, MP4EditId editId, MP4Timestamp startTime,
                          MP4Duration duration, bool dwell) {
    auto* file = asFile(handle);
    if (!file) return MP4_INVALID_EDIT_ID;
    return guarded(MP4_INVALID_EDIT_ID, [&] {
        Track* track = file->track(trackId);
        if (!track) return MP4_INVALID_EDIT_ID;
        // Read as signed so that -1 passes. Any other value above the int64 maximum becomes
        // negative and is rejected.
        const auto mediaTime = static_cast<int64_t>(startTime);
        if (mediaTime < -1 || editId > track->edits.size() + 1 ||
            track->edits.size() >= std::numeric_limits<uint32_t>::max()) {
            file->error("cannot add edit %u to track %u", editId, trackId);
            return MP4_INVALID_EDIT_ID;
        }
        // Edit ids are 1-based positions. Example: with 2 edits, editId 3 inserts at index 2 and
        // returns 3, while editId 1 inserts at the front and shifts the existing edits to ids 2
        // and 3. MP4_INVALID_EDIT_ID appends.
        const size_t at = editId == MP4_INVALID_EDIT_ID ? track->edits.size() : editId - 1;
        track->edits.insert(track->edits.begin() + static_cast<std::ptrdiff_t>(at),
                            mp4compat::Edit{mediaTime, duration, dwell});
        return static_cast<MP4EditId>(at + 1);
    });
}

}  // extern "C"

// What the movie box will describe: the tracks of an open file and their samples, kept in memory
// until the file is closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp4compat {

struct Sample {
    uint64_t offset = 0;  // file offset of the sample's bytes
    uint32_t size = 0;
    uint32_t duration = 0;         // track time scale
    uint32_t renderingOffset = 0;  // composition time minus decode time
    bool sync = false;
};

struct Chunk {
    uint64_t offset = 0;
    uint32_t firstSample = 0;  // index into samples
    uint32_t sampleCount = 0;
};

enum class TrackKind { Video, Audio };

// One segment of a track's edit list.
struct Edit {
    int64_t mediaTime = 0;         // track time scale; -1 for an empty segment
    uint64_t segmentDuration = 0;  // movie time scale
    bool dwell = false;            // hold the picture at mediaTime instead of playing
};

struct Track {
    uint32_t id = 0;
    TrackKind kind = TrackKind::Video;
    uint32_t timeScale = 0;
    uint64_t fixedDuration = 0;  // used for MP4_INVALID_DURATION

    // Video: H.264 decoder configuration.
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t profile = 0;
    uint8_t profileCompat = 0;
    uint8_t level = 0;
    uint8_t lengthSizeMinusOne = 3;
    std::vector<std::vector<uint8_t>> sequenceParameterSets;
    std::vector<std::vector<uint8_t>> pictureParameterSets;

    // Audio: object type indication and decoder-specific information.
    uint8_t audioType = 0;
    std::vector<uint8_t> decoderConfig;

    std::vector<Sample> samples;
    std::vector<Chunk> chunks;
    bool hasRenderingOffsets = false;
    std::vector<Edit> edits;

    // The media's duration in the track's time scale.
    uint64_t duration() const;
    // How long the track plays in the movie: its edits, else its media.
    uint64_t movieDuration(uint32_t movieTimeScale) const;
};

struct Movie {
    uint32_t timeScale = 1000;
    uint8_t audioProfileLevel = 0xFF;
    uint8_t videoProfileLevel = 0xFF;
    uint32_t nextTrackId = 1;
    std::vector<Track> tracks;
};

// The movie box for the movie. A track whose chunk offsets do not fit 32 bits gets 64-bit ones.
std::vector<uint8_t> buildMovieBox(const Movie& movie);

}  // namespace mp4compat

// The movie box, one function per box.
#include <algorithm>
#include <limits>

#include "box_buffer.h"
#include "movie.h"

namespace mp4compat {

namespace {

constexpr uint32_t kUnity = 0x00010000;  // 1.0 in 16.16

bool fits32(uint64_t value) {
    return value <= std::numeric_limits<uint32_t>::max();
}

// The product is taken in 128 bits so duration times the target scale cannot overflow, and the
// result rounds down. For example, 441000 units at 44100 Hz become 441000 * 1000 / 44100 = 10000
// at a movie scale of 1000. A zero source scale gives 0 instead of dividing by zero.
uint64_t toMovieTime(uint64_t duration, uint32_t from, uint32_t to) {
    if (from == 0) return 0;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(duration) * to / from);
}

}  // namespace

// The sum is kept in 64 bits, so it can pass 32 bits although each sample's duration is 32-bit;
// that is the case that moves the media header to version 1.
uint64_t Track::duration() const {
    uint64_t total = 0;
    for (const Sample& sample : samples) total += sample.duration;
    return total;
}

// Edit segment durations are already in the movie's time scale, so they are summed without
// conversion; only the bare media duration needs rescaling.
uint64_t Track::movieDuration(uint32_t movieTimeScale) const {
    if (edits.empty()) return toMovieTime(duration(), timeScale, movieTimeScale);
    uint64_t total = 0;
    for (const Edit& edit : edits) total += edit.segmentDuration;
    return total;
}

namespace {

void writeMatrix(BoxBuffer& out) {
    // The identity transform: the first two columns are 16.16 fixed point, and the last is 2.30,
    // where 0x40000000 is 1.0.
    const uint32_t matrix[9] = {kUnity, 0, 0, 0, kUnity, 0, 0, 0, 0x40000000};
    for (uint32_t value : matrix) out.u32(value);
}

// Version 1 (64-bit times) only when a duration needs it.
void writeTimes(BoxBuffer& out, bool wide, uint32_t timeScale, uint64_t duration, uint32_t* idBetween) {
    // Creation and modification times are always written as zero. A narrow box truncates the
    // duration, so callers must pass wide whenever the duration needs more than 32 bits.
    if (wide) {
        out.u64(0);  // creation time
        out.u64(0);  // modification time
    } else {
        out.u32(0);
        out.u32(0);
    }
    // The track header has the track id and a reserved word where other headers have the time
    // scale, so timeScale is ignored when idBetween is given.
    if (idBetween) {
        out.u32(*idBetween);
        out.u32(0);  // reserved
    } else {
        out.u32(timeScale);
    }
    if (wide) {
        out.u64(duration);
    } else {
        out.u32(static_cast<uint32_t>(duration));
    }
}

uint64_t movieDuration(const Movie& movie) {
    // The movie lasts as long as its longest track in movie time, and a movie without tracks has
    // duration 0.
    uint64_t longest = 0;
    for (const Track& track : movie.tracks) {
        longest = std::max(longest, track.movieDuration(movie.timeScale));
    }
    return longest;
}

void writeMovieHeader(BoxBuffer& out, const Movie& movie) {
    const uint64_t duration = movieDuration(movie);
    const bool wide = !fits32(duration);
    out.openFull("mvhd", wide ? 1 : 0, 0);
    writeTimes(out, wide, movie.timeScale, duration, nullptr);
    out.u32(kUnity);  // rate
    out.u16(0x0100);  // volume
    out.zeros(10);
    writeMatrix(out);
    out.zeros(24);  // pre-defined
    out.u32(movie.nextTrackId);
    out.close();
}

// The initial object descriptor carries the profile and level indications.
void writeObjectDescriptor(BoxBuffer& out, const Movie& movie) {
    out.openFull("iods", 0, 0);
    out.openDescriptor(0x10);  // MP4_IOD_Tag
    out.u16(0x004F);           // object descriptor id 1, no URL, no inline profiles, reserved bits
    out.u8(0xFF);              // object descriptor profile
    out.u8(0xFF);              // scene profile
    out.u8(movie.audioProfileLevel);
    out.u8(movie.videoProfileLevel);
    out.u8(0xFF);  // graphics profile
    out.closeDescriptor();
    out.close();
}

void writeTrackHeader(BoxBuffer& out, const Movie& movie, const Track& track) {
    const uint64_t duration = track.movieDuration(movie.timeScale);
    const bool wide = !fits32(duration);
    // Flags 3 mark the track as enabled and used in the movie.
    out.openFull("tkhd", wide ? 1 : 0, 0x000003);  // enabled, in the movie
    uint32_t id = track.id;
    writeTimes(out, wide, 0, duration, &id);
    out.zeros(8);
    out.u16(0);  // layer
    out.u16(0);  // alternate group
    // Volume is 8.8 fixed point: 1.0 for audio and 0 for video.
    out.u16(track.kind == TrackKind::Audio ? 0x0100 : 0);
    out.u16(0);
    writeMatrix(out);
    // Width and height are 16.16 fixed point; audio tracks write zero for both.
    out.u32(track.kind == TrackKind::Video ? static_cast<uint32_t>(track.width) << 16 : 0);
    out.u32(track.kind == TrackKind::Video ? static_cast<uint32_t>(track.height) << 16 : 0);
    out.close();
}

// Version 1 (64-bit fields) only when a value needs it.
void writeEditList(BoxBuffer& out, const Track& track) {
    // The empty-segment media time -1 fits the narrow form: cast through int32 it is written as
    // 0xFFFFFFFF, and in the wide form as all ones in 64 bits.
    const bool wide = std::any_of(track.edits.begin(), track.edits.end(), [](const Edit& edit) {
        return !fits32(edit.segmentDuration) || edit.mediaTime > std::numeric_limits<int32_t>::max();
    });
    out.open("edts");
    out.openFull("elst", wide ? 1 : 0, 0);
    out.u32(static_cast<uint32_t>(track.edits.size()));
    for (const Edit& edit : track.edits) {
        if (wide) {
            out.u64(edit.segmentDuration);
            out.u64(static_cast<uint64_t>(edit.mediaTime));
        } else {
            out.u32(static_cast<uint32_t>(edit.segmentDuration));
            out.u32(static_cast<uint32_t>(static_cast<int32_t>(edit.mediaTime)));
        }
        // The media rate is 16.16 fixed point written as two 16-bit halves, so 1 then 0 is 1.0 and
        // 0 then 0 holds the picture.
        out.u16(edit.dwell ? 0 : 1);  // media rate 1.0, or 0 to hold
        out.u16(0);
    }
    out.close();
    out.close();
}

void writeMediaHeader(BoxBuffer& out, const Track& track) {
    const uint64_t duration = track.duration();
    const bool wide = !fits32(duration);
    out.openFull("mdhd", wide ? 1 : 0, 0);
    writeTimes(out, wide, track.timeScale, duration, nullptr);
    // Three letters of five bits each, each letter minus 0x60: u=21, n=14, d=4 gives (21<<10) +
    // (14<<5) + 4 = 0x55C4.
    out.u16(0x55C4);  // language "und"
    out.u16(0);
    out.close();
}

void writeHandler(BoxBuffer& out, const Track& track) {
    const bool video = track.kind == TrackKind::Video;
    out.openFull("hdlr", 0, 0);
    out.u32(0);
    out.fourcc(video ? "vide" : "soun");
    out.zeros(12);
    const char* name = video ? "VideoHandler" : "SoundHandler";
    // The +1 writes the terminating null together with the name.
    out.append(reinterpret_cast<const uint8_t*>(name), std::char_traits<char>::length(name) + 1);
    out.close();
}

void writeDataInformation(BoxBuffer& out) {
    out.open("dinf");
    out.openFull("dref", 0, 0);
    out.u32(1);
    out.openFull("url ", 0, 1);  // the data is in this file
    out.close();
    out.close();
    out.close();
}

void writeAvcConfiguration(BoxBuffer& out, const Track& track) {
    out.open("avcC");
    out.u8(1);  // configuration version
    out.u8(track.profile);
    out.u8(track.profileCompat);
    out.u8(track.level);
    // The upper six bits are reserved ones, and the low two give the NAL length size minus one, so
    // 3 means four-byte length prefixes.
    out.u8(static_cast<uint8_t>(0xFC | (track.lengthSizeMinusOne & 3)));
    // The sequence set count has five bits, so at most 31 sets are written and any others are
    // dropped; the picture set count below is one byte and is capped at 255 the same way.
    out.u8(static_cast<uint8_t>(0xE0 | std::min<size_t>(track.sequenceParameterSets.size(), 31)));
    for (size_t i = 0; i < track.sequenceParameterSets.size() && i < 31; ++i) {
        const auto& set = track.sequenceParameterSets[i];
        out.u16(static_cast<uint16_t>(set.size()));
        out.append(set.data(), set.size());
    }
    out.u8(static_cast<uint8_t>(std::min<size_t>(track.pictureParameterSets.size(), 255)));
    for (size_t i = 0; i < track.pictureParameterSets.size() && i < 255; ++i) {
        const auto& set = track.pictureParameterSets[i];
        out.u16(static_cast<uint16_t>(set.size()));
        out.append(set.data(), set.size());
    }
    out.close();
}

void writeVideoSampleEntry(BoxBuffer& out, const Track& track) {
    out.open("avc1");
    out.zeros(6);
    out.u16(1);  // data reference index
    out.zeros(16);
    out.u16(track.width);
    out.u16(track.height);
    out.u32(0x00480000);  // 72 dpi
    out.u32(0x00480000);
    out.u32(0);
    out.u16(1);     // frames per sample
    out.zeros(32);  // compressor name
    // Depth 24, followed by the pre-defined field of -1.
    out.u16(0x0018);
    out.u16(0xFFFF);
    writeAvcConfiguration(out, track);
    out.close();
}

struct Bitrates {
    uint32_t bufferSize = 0;
    uint32_t maximum = 0;
    uint32_t average = 0;
};

// Largest sample, the highest rate over any one second, and the mean rate.
Bitrates measureBitrates(const Track& track) {
    // The window ends at sample i and drops its oldest sample while the rest still covers at least
    // one second of track time. For example, 1024-tick frames of 500 bytes at 44100 Hz settle at a
    // 44-frame window (45056 ticks, 22000 bytes), which gives a maximum of 176000 bit/s. The
    // average is 500 * 8 * 44100 / 1024 = 172265.
    Bitrates rates;
    uint64_t totalBytes = 0;
    uint64_t windowBytes = 0;
    uint64_t windowTime = 0;
    size_t windowStart = 0;
    uint64_t peak = 0;
    for (size_t i = 0; i < track.samples.size(); ++i) {
        const Sample& sample = track.samples[i];
        // The largest single sample is reported as the decoder buffer size.
        rates.bufferSize = std::max(rates.bufferSize, sample.size);
        totalBytes += sample.size;
        windowBytes += sample.size;
        windowTime += sample.duration;
        while (windowStart < i && windowTime - track.samples[windowStart].duration >= track.timeScale) {
            windowBytes -= track.samples[windowStart].size;
            windowTime -= track.samples[windowStart].duration;
            ++windowStart;
        }
        peak = std::max(peak, windowBytes);
    }
    const uint64_t duration = track.duration();
    // The average is computed in 128 bits and clamped to 32 bits; an empty track or a zero time
    // scale leaves it at 0.
    if (duration > 0 && track.timeScale > 0) {
        rates.average = static_cast<uint32_t>(std::min<unsigned __int128>(
            static_cast<unsigned __int128>(totalBytes) * 8 * track.timeScale / duration,
            std::numeric_limits<uint32_t>::max()));
    }
    rates.maximum = static_cast<uint32_t>(std::min<uint64_t>(peak * 8, std::numeric_limits<uint32_t>::max()));
    // The windowed peak can fall below the mean, so the maximum is raised to at least the average.
    rates.maximum = std::max(rates.maximum, rates.average);
    return rates;
}

void writeElementaryStreamDescriptor(BoxBuffer& out, const Track& track) {
    const Bitrates rates = measureBitrates(track);
    out.openFull("esds", 0, 0);
    out.openDescriptor(0x03);  // ES_DescrTag
    // The elementary stream id is the track id cut to 16 bits.
    out.u16(static_cast<uint16_t>(track.id));
    out.u8(0);                 // no dependence, URL or OCR stream
    out.openDescriptor(0x04);  // DecoderConfigDescrTag
    out.u8(track.audioType);
    // Stream type 5 (audio) shifted left by two, upstream bit clear and reserved bit set: (5 << 2)
    // | 1 = 0x15.
    out.u8(0x15);  // audio stream, reserved bit
    // The buffer size field has 24 bits, so larger samples are clamped to 0xFFFFFF.
    out.u24(std::min<uint32_t>(rates.bufferSize, 0xFFFFFF));
    out.u32(rates.maximum);
    out.u32(rates.average);
    // The decoder-specific descriptor is omitted when no configuration was set for the track.
    if (!track.decoderConfig.empty()) {
        out.openDescriptor(0x05);  // DecSpecificInfoTag
        out.append(track.decoderConfig.data(), track.decoderConfig.size());
        out.closeDescriptor();
    }
    out.closeDescriptor();
    out.openDescriptor(0x06);  // SLConfigDescrTag
    out.u8(0x02);              // predefined for MP4 files
    out.closeDescriptor();
    out.closeDescriptor();
    out.close();
}

void writeAudioSampleEntry(BoxBuffer& out, const Track& track) {
    out.open("mp4a");
    out.zeros(6);
    out.u16(1);  // data reference index
    out.zeros(8);
    // The template values, as mp4v2 (and FFmpeg's own muxer) write them whatever the stream
    // holds: readers take the channels from the AudioSpecificConfig, and FFmpeg refuses an
    // eight-channel stream (configuration 7) whose sample entry says 8.
    out.u16(2);   // channel count
    out.u16(16);  // sample size
    out.zeros(4);
    // The sample rate is 16.16 fixed point, so a rate above 65535 cannot be expressed and 0 is
    // written instead.
    out.u32(track.timeScale <= 0xFFFF ? track.timeScale << 16 : 0);
    writeElementaryStreamDescriptor(out, track);
    out.close();
}

void writeSampleDescription(BoxBuffer& out, const Track& track) {
    out.openFull("stsd", 0, 0);
    // There is one entry, and every sample refers to it as description index 1.
    out.u32(1);
    if (track.kind == TrackKind::Video) {
        writeVideoSampleEntry(out, track);
    } else {
        writeAudioSampleEntry(out, track);
    }
    out.close();
}

// Run-length tables: a run of equal values becomes one entry (count, value).
template <typename Value>
void writeRuns(BoxBuffer& out, const std::vector<Sample>& samples, Value valueOf) {
    // Only consecutive equal values merge: durations 1024, 1024, 1024, 512 give the entries (3,
    // 1024) and (1, 512).
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (const Sample& sample : samples) {
        const uint32_t value = valueOf(sample);
        if (!runs.empty() && runs.back().second == value) {
            ++runs.back().first;
        } else {
            runs.emplace_back(1, value);
        }
    }
    out.u32(static_cast<uint32_t>(runs.size()));
    for (const auto& [count, value] : runs) {
        out.u32(count);
        out.u32(value);
    }
}

void writeSampleTable(BoxBuffer& out, const Track& track) {
    out.open("stbl");
    writeSampleDescription(out, track);

    out.openFull("stts", 0, 0);
    writeRuns(out, track.samples, [](const Sample& s) { return s.duration; });
    out.close();

    // The composition offset box is written only for tracks flagged as having rendering offsets.
    if (track.hasRenderingOffsets) {
        out.openFull("ctts", 0, 0);
        writeRuns(out, track.samples, [](const Sample& s) { return s.renderingOffset; });
        out.close();
    }

    // The sync sample box is omitted when every sample is sync, which readers take to mean all
    // are. A track without samples also omits it, because all_of is true on an empty range. Sample
    // numbers in the box count from 1.
    const bool allSync =
        std::all_of(track.samples.begin(), track.samples.end(), [](const Sample& s) { return s.sync; });
    if (!allSync) {
        out.openFull("stss", 0, 0);
        const auto count =
            std::count_if(track.samples.begin(), track.samples.end(), [](const Sample& s) { return s.sync; });
        out.u32(static_cast<uint32_t>(count));
        for (size_t i = 0; i < track.samples.size(); ++i) {
            if (track.samples[i].sync) out.u32(static_cast<uint32_t>(i + 1));
        }
        out.close();
    }

    out.openFull("stsc", 0, 0);
    // A new entry starts only when the per-chunk sample count changes: counts 5, 5, 5, 3 give the
    // entries (1, 5) and (4, 3).
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // first chunk (from 1), samples per chunk
    for (size_t i = 0; i < track.chunks.size(); ++i) {
        if (runs.empty() || runs.back().second != track.chunks[i].sampleCount) {
            runs.emplace_back(static_cast<uint32_t>(i + 1), track.chunks[i].sampleCount);
        }
    }
    out.u32(static_cast<uint32_t>(runs.size()));
    for (const auto& [firstChunk, samplesPerChunk] : runs) {
        out.u32(firstChunk);
        out.u32(samplesPerChunk);
        out.u32(1);  // sample description index
    }
    out.close();

    out.openFull("stsz", 0, 0);
    // A default size of 0 means a size follows for each sample.
    out.u32(0);  // sizes vary
    out.u32(static_cast<uint32_t>(track.samples.size()));
    for (const Sample& sample : track.samples) out.u32(sample.size);
    out.close();

    // Only the last chunk's offset decides the table type, which covers every chunk as long as
    // chunks were appended at rising offsets.
    const bool wideOffsets = !track.chunks.empty() && !fits32(track.chunks.back().offset);
    out.openFull(wideOffsets ? "co64" : "stco", 0, 0);
    out.u32(static_cast<uint32_t>(track.chunks.size()));
    for (const Chunk& chunk : track.chunks) {
        if (wideOffsets) {
            out.u64(chunk.offset);
        } else {
            out.u32(static_cast<uint32_t>(chunk.offset));
        }
    }
    out.close();

    out.close();
}

// A track nests trak > tkhd, optional edts, mdia > mdhd, hdlr, minf > media header, dinf, stbl.
// The three closes at the end finish minf, mdia and trak in that order.
void writeTrack(BoxBuffer& out, const Movie& movie, const Track& track) {
    out.open("trak");
    writeTrackHeader(out, movie, track);
    if (!track.edits.empty()) writeEditList(out, track);
    out.open("mdia");
    writeMediaHeader(out, track);
    writeHandler(out, track);
    out.open("minf");
    if (track.kind == TrackKind::Video) {
        // The video media header carries flag 1, with graphics mode and colour fields zeroed.
        out.openFull("vmhd", 0, 1);
        out.zeros(8);
        out.close();
    } else {
        out.openFull("smhd", 0, 0);
        out.zeros(4);
        out.close();
    }
    writeDataInformation(out);
    writeSampleTable(out, track);
    out.close();
    out.close();
    out.close();
}

}  // namespace

// The movie box holds the movie header, the object descriptor, then one trak per track in the
// order of movie.tracks. Every box opened here is closed, so the size stacks are empty when the
// bytes are returned.
std::vector<uint8_t> buildMovieBox(const Movie& movie) {
    BoxBuffer out;
    out.open("moov");
    writeMovieHeader(out, movie);
    writeObjectDescriptor(out, movie);
    for (const Track& track : movie.tracks) writeTrack(out, movie, track);
    out.close();
    return out.bytes();
}

}  // namespace mp4compat

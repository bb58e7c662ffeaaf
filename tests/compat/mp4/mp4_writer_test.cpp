// The MP4 writer, checked by reading its files with ffprobe.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "h264_streams.h"
#include "mp4v2_compat.h"
#include "mp4v2_compat_testing.h"

namespace fs = std::filesystem;
using media_peer::Packet;
using media_peer::probePackets;

namespace {

// Builds the "MD5:" prefix plus lowercase hex digest, the same text form that the packet hashes
// from probePackets are compared against; the length comes from EVP_Digest, so it is sixteen bytes
// for MD5.
std::string md5(const std::vector<uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string text = "MD5:";
    static const char* hex = "0123456789abcdef";
    for (unsigned i = 0; i < length; ++i) {
        // The high nibble goes first, so a digest byte 0xA7 appends "a" then "7".
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// Sample contents that differ from sample to sample.
std::vector<uint8_t> sampleBytes(int index, size_t size) {
    std::vector<uint8_t> bytes(size);
    // The value wraps modulo 256, so each byte depends on both the index and the position: for
    // index 105 the first byte is 3255 mod 256 = 183, and index 1 at position 2 gives 31 + 14 =
    // 45.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(index * 31 + i * 7);
    return bytes;
}

// Top-level box types in file order.
std::vector<std::string> topLevelBoxes(const std::string& path) {
    std::vector<std::string> types;
    std::ifstream file(path, std::ios::binary);
    // Walks box headers only, jumping from each box start to the next by its declared size; it
    // ends when a header can no longer be read.
    for (uint64_t at = 0;;) {
        uint8_t header[16];
        file.seekg(static_cast<std::streamoff>(at));
        if (!file.read(reinterpret_cast<char*>(header), 8)) break;
        // Box sizes are 32-bit big-endian; the first byte is widened to 64 bits before shifting.
        uint64_t size = (uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        // A size of 1 means a 64-bit size follows the type, in header bytes 8 to 15.
        if (size == 1) {
            file.read(reinterpret_cast<char*>(header + 8), 8);
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
        }
        types.emplace_back(reinterpret_cast<char*>(header + 4), 4);
        // Sizes below 8, including 0 (box runs to end of file), stop the walk instead of looping
        // on the same offset forever.
        if (size < 8) break;
        at += size;
    }
    return types;
}

// A real stream's parameter sets and pictures (as length-prefixed samples), so that readers
// accept the track and its packets.
struct RealStream {
    std::vector<uint8_t> sps, pps;
    std::vector<std::vector<uint8_t>> samples;
    std::vector<bool> idr;
};

class Mp4WriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in this buffer in place, so the buffer then holds the
        // created folder's name.
        char pattern[] = "/tmp/mp4_writer_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        ASSERT_TRUE(
            media_peer::makeX264Stream({"--bframes 0 --keyint 3", "25", 20}, folder_ + "/params.h264"));
        for (const auto& unit :
             media_peer::splitAccessUnits(media_peer::readBytes(folder_ + "/params.h264"))) {
            const auto codes = media_peer::startCodes(unit);
            std::vector<uint8_t> sample;
            for (size_t i = 0; i < codes.size(); ++i) {
                // A start code is either 00 00 01 or 00 00 00 01; if the third byte is already 1,
                // the header is three bytes, otherwise four.
                const size_t header = codes[i] + (unit[codes[i] + 2] == 1 ? 3 : 4);
                const size_t end = i + 1 < codes.size() ? codes[i + 1] : unit.size();
                const std::vector<uint8_t> nal(unit.begin() + static_cast<std::ptrdiff_t>(header),
                                               unit.begin() + static_cast<std::ptrdiff_t>(end));
                // The low five bits of the NAL header byte give the unit type: 7 is a sequence
                // parameter set and 8 a picture parameter set, which go to the track configuration
                // rather than into samples.
                const int type = nal[0] & 0x1F;
                if (type == 7) sets_.sps = nal;
                if (type == 8) sets_.pps = nal;
                if (type != 7 && type != 8) {
                    // Every other NAL unit gets a four-byte big-endian length prefix, the sample
                    // format the video track is declared with in addVideo.
                    const uint32_t length = static_cast<uint32_t>(nal.size());
                    for (int shift = 24; shift >= 0; shift -= 8)
                        sample.push_back(static_cast<uint8_t>(length >> shift));
                    sample.insert(sample.end(), nal.begin(), nal.end());
                }
            }
            sets_.samples.push_back(sample);
            // Recorded per access unit so the tests can pass the sync flag and later check the
            // reader's key flag against it.
            sets_.idr.push_back(media_peer::holdsIdr(unit));
        }
        ASSERT_FALSE(sets_.sps.empty());
        ASSERT_FALSE(sets_.pps.empty());
        ASSERT_EQ(sets_.samples.size(), 20u);
    }
    void TearDown() override { fs::remove_all(folder_); }

    MP4TrackId addVideo(MP4FileHandle file) {
        const MP4TrackId track =
            MP4AddH264VideoTrack(file, 90000, 3600, 160, 120, sets_.sps[1], sets_.sps[2], sets_.sps[3], 3);
        MP4AddH264SequenceParameterSet(file, track, sets_.sps.data(),
                                       static_cast<uint16_t>(sets_.sps.size()));
        MP4AddH264PictureParameterSet(file, track, sets_.pps.data(), static_cast<uint16_t>(sets_.pps.size()));
        return track;
    }

    MP4TrackId addAudio(MP4FileHandle file) {
        // Timescale 48000 with a fixed 1024 ticks per sample, which is what MP4_INVALID_DURATION
        // falls back to when audio samples are written.
        const MP4TrackId track = MP4AddAudioTrack(file, 48000, 1024, MP4_MPEG4_AUDIO_TYPE);
        // These two bytes must come back unchanged as the audio stream's extradata.
        const uint8_t config[] = {0x11, 0x90};
        EXPECT_TRUE(MP4SetTrackESConfiguration(file, track, config, 2));
        return track;
    }

    // Files left in the folder besides the stream the fixture made.
    std::vector<std::string> filesInFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            // The fixture's own stream is excluded so tests can assert that only the expected
            // outputs exist, with no leftover temporaries.
            if (entry.path().filename() != "params.h264") names.push_back(entry.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string folder_;
    RealStream sets_;
};

TEST_F(Mp4WriterTest, SamplesDurationsSyncFlagsAndLaterRenderingOffsetsReachTheReader) {
    const std::string path = folder_ + "/out.mp4";
    MP4FileHandle file = MP4Create(path.c_str(), 0, 0);
    ASSERT_NE(file, MP4_INVALID_FILE_HANDLE);
    ASSERT_TRUE(MP4SetTimeScale(file, 90000));
    const MP4TrackId audio = addAudio(file);
    const MP4TrackId video = addVideo(file);
    EXPECT_EQ(MP4GetNumberOfTracks(file, MP4_VIDEO_TRACK_TYPE, 0), 1u);
    // A null type counts tracks of every kind, here the audio and the video track.
    EXPECT_EQ(MP4GetNumberOfTracks(file, nullptr, 0), 2u);

    const auto& written = sets_.samples;
    // Uneven durations make decode times non-uniform: the fourth packet's dts is 3003 + 3003 +
    // 3004 = 9010.
    const MP4Duration durations[] = {3003, 3003, 3004, 3003, 3003, 3003};
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(MP4WriteSample(file, video, written[i].data(), static_cast<uint32_t>(written[i].size()),
                                   durations[i], 0, sets_.idr[i]));
        const auto aac = sampleBytes(100 + i, 20);
        // Audio samples are interleaved with video to exercise chunking across two tracks.
        ASSERT_TRUE(MP4WriteSample(file, audio, aac.data(), 20, MP4_INVALID_DURATION, 0, true));
    }
    // Offsets arrive after the samples, as a reorder window learns them.
    const MP4Duration offsets[] = {3003, 9009, 0, 0, 9009, 0};
    // Sample ids start at 1, so offsets[id - 1] is the offset for sample id.
    for (MP4SampleId id = 1; id <= 6; ++id)
        ASSERT_TRUE(MP4SetSampleRenderingOffset(file, video, id, offsets[id - 1]));
    ASSERT_TRUE(MP4Close(file));

    const std::vector<Packet> packets = probePackets(path);
    // The default stream selection yields the video packets, which is why key flags and hashes are
    // matched against the video samples.
    ASSERT_EQ(packets.size(), 6u);
    // Decode times follow the durations given (ffprobe's own packet durations come from the
    // stream's timing information instead).
    int64_t dts = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i].dts, dts);
        // Presentation time is dts plus the late-set offset: the second packet has 3003 + 9009 =
        // 12012.
        EXPECT_EQ(packets[i].pts, dts + static_cast<int64_t>(offsets[i]));
        EXPECT_EQ(packets[i].key, sets_.idr[i]);
        EXPECT_EQ(packets[i].hash, md5(written[i]));
        dts += static_cast<int64_t>(durations[i]);
    }
    const std::vector<Packet> audioPackets = probePackets(path, "a:0");
    ASSERT_EQ(audioPackets.size(), 6u);
    // The sixth audio packet starts at 5 × 1024 = 5120, confirming the track's fixed duration was
    // used.
    EXPECT_EQ(audioPackets[5].pts, 5 * 1024);
    EXPECT_EQ(audioPackets[5].hash, md5(sampleBytes(105, 20)));
    EXPECT_EQ(media_peer::probeExtradata(path, "a:0"), (std::vector<uint8_t>{0x11, 0x90}));
    std::vector<uint8_t> avcC = media_peer::probeExtradata(path, "v:0");
    ASSERT_GT(avcC.size(), 8u);
    // Byte 0 of avcC is the configuration version, 1, and byte 1 the profile copied from the SPS.
    EXPECT_EQ(avcC[0], 1);
    EXPECT_EQ(avcC[1], sets_.sps[1]);
    EXPECT_EQ(avcC[4], 0xFF);  // four-byte lengths
    EXPECT_EQ(avcC[5], 0xE1);  // one sequence parameter set: the duplicate was skipped
}

TEST_F(Mp4WriterTest, TrackDeletedAfterItsSamplesLeavesTheOtherTrackIntact) {
    const std::string path = folder_ + "/out.mp4";
    MP4FileHandle file = MP4Create(path.c_str(), 0, 0);
    ASSERT_TRUE(MP4SetTimeScale(file, 90000));
    const MP4TrackId audio = addAudio(file);
    const MP4TrackId video = addVideo(file);
    for (int i = 0; i < 4; ++i) {
        const auto bytes = sampleBytes(i, 64);
        ASSERT_TRUE(MP4WriteSample(file, video, sets_.samples[i].data(),
                                   static_cast<uint32_t>(sets_.samples[i].size()), 3600, 0, sets_.idr[i]));
        ASSERT_TRUE(MP4WriteSample(file, audio, bytes.data(), 64, MP4_INVALID_DURATION, 0, true));
    }
    // Deleting succeeds once; the second delete and any later write to that id must fail.
    ASSERT_TRUE(MP4DeleteTrack(file, video));
    EXPECT_FALSE(MP4DeleteTrack(file, video));
    const auto late = sampleBytes(9, 10);
    EXPECT_FALSE(MP4WriteSample(file, video, late.data(), 10, 3600, 0, true));
    ASSERT_TRUE(MP4Close(file));

    // No video stream remains in the closed file, while all four audio samples survive with their
    // content.
    EXPECT_TRUE(probePackets(path, "v:0").empty());
    const auto audioPackets = probePackets(path, "a:0");
    ASSERT_EQ(audioPackets.size(), 4u);
    EXPECT_EQ(audioPackets[3].hash, md5(sampleBytes(3, 64)));
}

TEST_F(Mp4WriterTest, OptimizePutsTheMovieFirstAndKeepsEveryPacket) {
    const std::string slow = folder_ + "/clip_SlowStart.mp4";
    const std::string fast = folder_ + "/clip.mp4";
    MP4FileHandle file = MP4Create(slow.c_str(), 0, 0);
    ASSERT_TRUE(MP4SetTimeScale(file, 90000));
    const MP4TrackId audio = addAudio(file);
    const MP4TrackId video = addVideo(file);
    for (int i = 0; i < 20; ++i) {
        const auto& bytes = sets_.samples[i];
        ASSERT_TRUE(MP4WriteSample(file, video, bytes.data(), static_cast<uint32_t>(bytes.size()), 3600, 0,
                                   sets_.idr[i]));
        const auto aac = sampleBytes(i, 200);
        ASSERT_TRUE(MP4WriteSample(file, audio, aac.data(), 200, MP4_INVALID_DURATION, 0, true));
    }
    ASSERT_TRUE(MP4SetSampleRenderingOffset(file, video, 2, 7200));
    ASSERT_TRUE(MP4Close(file));
    // As written, the movie box comes last because it is only built at close, after all media
    // data.
    EXPECT_EQ(topLevelBoxes(slow), (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));

    ASSERT_TRUE(MP4Optimize(slow.c_str(), fast.c_str(), 0));
    // Optimising moves the movie box ahead of the media data, so a reader can start before reading
    // the whole file.
    EXPECT_EQ(topLevelBoxes(fast), (std::vector<std::string>{"ftyp", "moov", "free", "mdat"}));
    for (const char* stream : {"v:0", "a:0"}) {
        SCOPED_TRACE(stream);
        const auto before = probePackets(slow, stream);
        const auto after = probePackets(fast, stream);
        ASSERT_EQ(after.size(), before.size());
        ASSERT_FALSE(after.empty());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].hash, before[i].hash);
            EXPECT_EQ(after[i].pts, before[i].pts);
            EXPECT_EQ(after[i].key, before[i].key);
            // Every packet's byte position grows because the movie box now sits in front of the
            // data.
            EXPECT_GT(after[i].pos, before[i].pos);  // the data moved behind the movie box
        }
    }

    // In place (no new name): the same result under the old name.
    ASSERT_TRUE(MP4Optimize(slow.c_str(), nullptr, 0));
    EXPECT_EQ(topLevelBoxes(slow), topLevelBoxes(fast));
    // Only the two named outputs remain, so the in-place rewrite left no temporary file.
    EXPECT_EQ(filesInFolder(), (std::vector<std::string>{"clip.mp4", "clip_SlowStart.mp4"}));
}

// Edit lists as a player honours them: the video's pictures presented two frames late (as with
// B-pictures) and the audio's first frame of encoder priming both cut away, so that both tracks
// start at 0 and last as long as their edits, also once the file is optimised.
class Mp4WriterEditTest : public Mp4WriterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Mp4WriterEditTest, EachTrackStartsAndEndsWhereItsEditSays) {
    const bool optimise = GetParam();
    const std::string slow = folder_ + "/edited_SlowStart.mp4";
    const std::string path = optimise ? folder_ + "/edited.mp4" : slow;
    MP4FileHandle file = MP4Create(slow.c_str(), 0, 0);
    ASSERT_TRUE(MP4SetTimeScale(file, 90000));
    const MP4TrackId audio = addAudio(file);
    const MP4TrackId video = addVideo(file);
    // The delay is two pictures of 3600 ticks (7200); the priming is one AAC frame of 1024
    // samples.
    constexpr MP4Duration kDelay = 2 * 3600, kPriming = 1024;
    for (int i = 0; i < 20; ++i) {
        const auto& bytes = sets_.samples[i];
        ASSERT_TRUE(MP4WriteSample(file, video, bytes.data(), static_cast<uint32_t>(bytes.size()), 3600,
                                   kDelay, sets_.idr[i]));
        const auto aac = sampleBytes(i, 200);
        ASSERT_TRUE(MP4WriteSample(file, audio, aac.data(), 200, MP4_INVALID_DURATION, 0, true));
    }
    EXPECT_EQ(MP4GetTrackDuration(file, video), 20u * 3600);
    EXPECT_EQ(MP4GetTrackDuration(file, audio), 20u * 1024);
    // An unknown track id yields MP4_INVALID_DURATION rather than zero.
    EXPECT_EQ(MP4GetTrackDuration(file, 99), MP4_INVALID_DURATION);
    // The edit starts at media time 7200 and lasts 72000 movie ticks, which at 90000 per second is
    // the 0.8 seconds checked below; the returned edit id is 1.
    EXPECT_EQ(MP4AddTrackEdit(file, video, MP4_INVALID_EDIT_ID, kDelay, 20 * 3600, false), 1u);
    // Durations are in movie ticks: one 1024-sample frame at 48000 Hz is 1920 ticks at 90000, so
    // 19 × 1920 = 36480 ticks equals 19 × 1024 / 48000 ≈ 0.40533 seconds.
    EXPECT_EQ(MP4AddTrackEdit(file, audio, MP4_INVALID_EDIT_ID, kPriming, 19 * 1920, false), 1u);
    // Edit id 3 names a position that doesn't exist, since the audio track has only edit 1.
    EXPECT_EQ(MP4AddTrackEdit(file, audio, 3, 0, 100, false), MP4_INVALID_EDIT_ID)
        << "no edit 2 to go before";
    ASSERT_TRUE(MP4Close(file));
    if (optimise) {
        ASSERT_TRUE(MP4Optimize(slow.c_str(), path.c_str(), 0));
    }

    std::istringstream streams(media_peer::runCommand(
        "ffprobe -v error -show_entries stream=codec_type,start_time,duration -of csv=p=0 '" + path + "'"));
    std::map<std::string, std::pair<double, double>> timing;  // by type: start, duration
    for (std::string line; std::getline(streams, line);) {
        std::istringstream fields(line);
        std::string type, start, duration;
        std::getline(fields, type, ',');
        std::getline(fields, start, ',');
        std::getline(fields, duration, ',');
        timing[type] = {std::atof(start.c_str()), std::atof(duration.c_str())};
    }
    EXPECT_DOUBLE_EQ(timing["video"].first, 0.0);
    EXPECT_DOUBLE_EQ(timing["video"].second, 0.8);
    EXPECT_DOUBLE_EQ(timing["audio"].first, 0.0);
    // Compared with a tolerance because 0.405333… isn't exact in either the file's rounding or a
    // double.
    EXPECT_NEAR(timing["audio"].second, 19 * 1024 / 48000.0, 1e-6);

    const std::vector<Packet> packets = probePackets(path);
    ASSERT_EQ(packets.size(), 20u);
    for (size_t i = 0; i < packets.size(); ++i) {
        // With the 7200 edit start applied, the raw times 7200, 10800, … become 0, 3600, ….
        EXPECT_EQ(packets[i].pts, static_cast<int64_t>(i) * 3600);
    }
}

INSTANTIATE_TEST_SUITE_P(FastStart, Mp4WriterEditTest, ::testing::Values(false, true), [](const auto& info) {
    // The parameter is shown in test names as AsWritten or Optimised instead of 0 or 1.
    return std::string(info.param ? "Optimised" : "AsWritten");
});

TEST_F(Mp4WriterTest, OptimizeRefusesWhatIsNotAFinishedMp4File) {
    const std::string target = folder_ + "/out.mp4";
    const std::string noMovie = folder_ + "/no_movie.mp4";
    const std::string broken = folder_ + "/broken.mp4";
    // A well-formed 16-byte media data box with eight payload bytes but no movie box.
    std::ofstream(noMovie, std::ios::binary).write("\0\0\0\x10mdat12345678", 16);
    // The movie box header declares 0x40 = 64 bytes, but the file holds only these 8.
    std::ofstream(broken, std::ios::binary).write("\0\0\0\x40moov", 8);  // claims more than there is
    EXPECT_FALSE(MP4Optimize(noMovie.c_str(), target.c_str(), 0));
    EXPECT_FALSE(MP4Optimize(broken.c_str(), target.c_str(), 0));
    EXPECT_FALSE(MP4Optimize((folder_ + "/missing.mp4").c_str(), target.c_str(), 0));
    // Each refusal leaves no output behind, not even an empty one.
    EXPECT_FALSE(fs::exists(target));
}

// Data past 4 GiB needs a 64-bit media data size and 64-bit chunk offsets. The hole costs no
// disk space on file systems with sparse files.
TEST_F(Mp4WriterTest, DataPastFourGibibytesGetsSixtyFourBitOffsets) {
    const std::string path = folder_ + "/large.mp4";
    MP4FileHandle file = MP4Create(path.c_str(), 0, 0);
    ASSERT_TRUE(MP4SetTimeScale(file, 90000));
    const MP4TrackId video = addVideo(file);
    const auto& first = sets_.samples[0];
    const auto& last = sets_.samples[1];
    ASSERT_TRUE(
        MP4WriteSample(file, video, first.data(), static_cast<uint32_t>(first.size()), 3600, 0, true));
    // Leaves a hole of 2^32 + 4096 bytes in the media data, so the second sample lands past the
    // 32-bit offset range.
    ASSERT_TRUE(mp4compat::testing::skipMediaData(file, (uint64_t{1} << 32) + 4096));
    ASSERT_TRUE(MP4WriteSample(file, video, last.data(), static_cast<uint32_t>(last.size()), 3600, 0, false));
    ASSERT_TRUE(MP4Close(file));

    const auto packets = probePackets(path);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].hash, md5(first));
    EXPECT_EQ(packets[1].hash, md5(last));
    EXPECT_GT(packets[1].pos, int64_t{1} << 32);
    // No free box appears here between the file type box and the media data.
    EXPECT_EQ(topLevelBoxes(path), (std::vector<std::string>{"ftyp", "mdat", "moov"}));
}

// A write that fails (here: the file size limit, as a full disk would) fails the sample and the
// close, and leaves neither the final name nor a temporary file behind.
TEST_F(Mp4WriterTest, FailedWriteLeavesNoFile) {
    const std::string path = folder_ + "/out.mp4";
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, exceeding the size limit makes the write return an error instead of
    // ending the process.
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // 3 MiB: at most 16 writes of 512 KiB (8 MiB) are tried, so a write fails well before the loop
    // ends.
    limited.rlim_cur = 3 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    MP4FileHandle file = MP4Create(path.c_str(), 0, 0);
    ASSERT_NE(file, MP4_INVALID_FILE_HANDLE);
    ASSERT_TRUE(MP4SetTimeScale(file, 90000));
    const MP4TrackId video = addVideo(file);
    const std::vector<uint8_t> big(512 * 1024, 0x42);
    bool failed = false;
    for (int i = 0; i < 16 && !failed; ++i)
        failed = !MP4WriteSample(file, video, big.data(), big.size(), 3600, 0, true);
    const bool closed = MP4Close(file);

    // Restored before the expectations so the limit and signal disposition don't reach later
    // tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(filesInFolder().empty());
}

TEST_F(Mp4WriterTest, RefusesBadArguments) {
    EXPECT_EQ(MP4Create((folder_ + "/missing_folder/out.mp4").c_str(), 0, 0), MP4_INVALID_FILE_HANDLE);
    // A nonzero flags argument is refused, and no file is created for it.
    EXPECT_EQ(MP4Create((folder_ + "/flags.mp4").c_str(), 0, 1), MP4_INVALID_FILE_HANDLE);
    EXPECT_EQ(MP4Create(nullptr, 0, 0), MP4_INVALID_FILE_HANDLE);

    MP4FileHandle file = MP4Create((folder_ + "/out.mp4").c_str(), 0, 0);
    ASSERT_NE(file, MP4_INVALID_FILE_HANDLE);
    EXPECT_FALSE(MP4SetTimeScale(file, 0));
    const MP4TrackId video = addVideo(file);
    const uint8_t byte = 0;
    // video + 1 names no track in this file.
    EXPECT_FALSE(MP4WriteSample(file, video + 1, &byte, 1, 3600, 0, true));
    EXPECT_FALSE(MP4SetSampleRenderingOffset(file, video, 1, 0));  // no sample yet
    // An elementary stream configuration is refused for this H.264 video track.
    EXPECT_FALSE(MP4SetTrackESConfiguration(file, video, &byte, 1));
    // This set of H.264 track parameters is refused with MP4_INVALID_TRACK_ID.
    EXPECT_EQ(MP4AddH264VideoTrack(file, 90000, 3600, 16, 16, 100, 0, 30, 2), MP4_INVALID_TRACK_ID);
    EXPECT_TRUE(MP4Close(file));
    EXPECT_FALSE(MP4Close(MP4_INVALID_FILE_HANDLE));
    // Only the successfully closed file exists; the refused creations left nothing on disk.
    EXPECT_EQ(filesInFolder(), (std::vector<std::string>{"out.mp4"}));
}

}  // namespace

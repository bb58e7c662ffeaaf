// The MP4 writer fed with x264 streams, one access unit at a time, and checked with ffprobe
// and ffmpeg.
#include "mp4handler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <numeric>

#include "faac.h"
#include "h264_streams.h"
#include "test_folders.h"

namespace fs = std::filesystem;
using media_peer::Packet;
using AccessUnit = std::vector<uint8_t>;

namespace {

// The host's error log, as the writer reports into it.
std::vector<std::string> loggedErrors;

// Longer messages are cut to the 1023 characters that fit the buffer; SetUp clears the list before
// each test.
void logError(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    loggedErrors.emplace_back(line);
}

void logNothing(const char*, ...) {}

// Only the last of the five functions records anything; the other four throw their messages away.
const KPL_LogSuite kLog = {logNothing, logNothing, logNothing, logNothing, logError};

// Matches a substring of any logged line, so tests need not repeat the whole message.
bool logged(const std::string& text) {
    return std::any_of(loggedErrors.begin(), loggedErrors.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// The access unit without its NAL units of one type.
AccessUnit without(const AccessUnit& unit, uint8_t type) {
    // Each NAL unit runs from its start code to the next one, or to the end, and is kept with its
    // start code unless its type matches.
    const auto codes = media_peer::startCodes(unit);
    AccessUnit kept;
    for (size_t i = 0; i < codes.size(); ++i) {
        const size_t end = i + 1 < codes.size() ? codes[i + 1] : unit.size();
        if (media_peer::nalTypeAt(unit, codes[i]) != type)
            kept.insert(kept.end(), unit.begin() + codes[i], unit.begin() + end);
    }
    return kept;
}

// The offset of the first NAL unit of a type in an access unit.
size_t offsetOf(const AccessUnit& unit, uint8_t type) {
    // Returns unit.size() when no unit of that type exists, so an insert or range built on it
    // reaches the end.
    for (size_t offset : media_peer::startCodes(unit)) {
        if (media_peer::nalTypeAt(unit, offset) == type) return offset;
    }
    return unit.size();
}

class Mp4HandlerTest : public ::testing::Test {
  protected:
    void SetUp() override { loggedErrors.clear(); }

    std::vector<AccessUnit> encode(const media_peer::StreamRecipe& recipe) {
        // The raw path is kept for comparing decodes and for leaving it out of filesInFolder.
        raw_ = folder_.path() + "/stream.h264";
        EXPECT_TRUE(media_peer::makeX264Stream(recipe, raw_));
        return media_peer::splitAccessUnits(media_peer::readBytes(raw_));
    }

    // The time scale is 90000 ticks per second, so at 25 fps one frame lasts 3600 ticks.
    void configure(mp4handler& writer, double frameRate, int channels = 0, double sampleRate = 0) {
        writer.path = path_;
        writer.timeScale = 90000;
        writer.width = 160;
        writer.height = 120;
        writer.frameRate = frameRate;
        writer.channels = channels;
        writer.sampleRate = sampleRate;
        // Object type 2 when there are channels; -1 otherwise, together with 0 channels.
        writer.audioObjectType = channels > 0 ? 2 : -1;
        writer.samplesPerFrame = 1024;
    }

    // Stops at the first access unit the writer refuses and reports that.
    static bool writeAll(mp4handler& writer, const std::vector<AccessUnit>& units) {
        for (const AccessUnit& unit : units) {
            if (!writer.writeAU(unit.data(), static_cast<int32_t>(unit.size()))) return false;
        }
        return true;
    }

    // Names in the folder besides the raw stream.
    std::vector<std::string> filesInFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            if (entry.path() != raw_) names.push_back(entry.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    plugin_test::TempFolder folder_;
    std::string raw_;
    // folder_ is declared first, so it exists before path_ is built from its path.
    std::string path_ = folder_.path() + "/out.mp4";
};

struct StreamCase {
    const char* name;
    media_peer::StreamRecipe recipe;
    double frameRate;
    std::vector<int64_t> offsetsInFrames;  // composition offsets of the first pictures, when fixed
    // Open GOPs relax the key frame check to IDR implies key.
    bool openGop = false;
};

void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.name;
}

class Mp4HandlerStreamTest : public Mp4HandlerTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(Mp4HandlerStreamTest, FileDecodesLikeTheStreamWithItsTimingAndKeyFrames) {
    const StreamCase& c = GetParam();
    const std::vector<AccessUnit> units = encode(c.recipe);
    ASSERT_EQ(units.size(), static_cast<size_t>(c.recipe.frames));
    mp4handler writer(&kLog);
    configure(writer, c.frameRate);
    ASSERT_TRUE(writeAll(writer, units));
    ASSERT_TRUE(writer.close());
    EXPECT_TRUE(loggedErrors.empty());
    // After close the writer reports no file in use.
    EXPECT_FALSE(writer.created());

    // Same decoded frames as the raw stream: every access unit reached the file unchanged in
    // effect.
    EXPECT_EQ(media_peer::decodedFrameHashes(path_), media_peer::decodedFrameHashes(raw_));

    const std::vector<Packet> packets = media_peer::probePackets(path_);
    ASSERT_EQ(packets.size(), units.size());
    // The sync sample table lists exactly the IDR pictures.
    const auto idrCount = std::count_if(units.begin(), units.end(), media_peer::holdsIdr);
    // The verbose trace shows the sync sample table's entry count, which must equal the number of
    // IDR access units.
    EXPECT_NE(media_peer::runCommand("ffprobe -v trace '" + path_ + "' 2>&1 | grep keyframe_count")
                  .find("keyframe_count = " + std::to_string(idrCount) + "\n"),
              std::string::npos);
    // The edit list starts the movie with the first picture, however late the reordering makes it.
    EXPECT_EQ(std::min_element(packets.begin(), packets.end(),
                               [](const Packet& a, const Packet& b) { return a.pts < b.pts; })
                  ->pts,
              0);
    bool reordered = false;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        // FFmpeg also flags recovery points as key frames, so an open GOP shows more of them.
        if (c.openGop) {
            EXPECT_TRUE(packets[i].key || !media_peer::holdsIdr(units[i]));
        } else {
            EXPECT_EQ(packets[i].key, media_peer::holdsIdr(units[i]));
        }
        // Decode times step by i * 90000 / frameRate, truncated: at 29.97 fps the second packet
        // comes at 3003.
        EXPECT_EQ(packets[i].dts - packets[0].dts,
                  static_cast<int64_t>(90000.0 * static_cast<double>(i) / c.frameRate));
        EXPECT_GE(packets[i].pts, packets[i].dts);
        reordered = reordered || packets[i].pts != packets[i].dts;
    }
    // Presentation order by the file's times equals the decoder's order for the raw stream.
    std::vector<int> byPts(packets.size());
    std::iota(byPts.begin(), byPts.end(), 0);
    std::sort(byPts.begin(), byPts.end(), [&](int a, int b) { return packets[a].pts < packets[b].pts; });
    EXPECT_EQ(byPts, media_peer::presentationOrder(raw_));
    // Only "--bframes 0" turns B frames off, and only B frames make presentation times differ from
    // decode times.
    const bool hasBFrames = c.recipe.x264Options.find("--bframes 0") == std::string::npos;
    EXPECT_EQ(reordered, hasBFrames);

    // One frame in ticks, truncated: 90000 / 29.97 gives 3003, so an offset of 3 frames is 9009.
    const auto duration = static_cast<int64_t>(90000 / c.frameRate);
    for (size_t i = 0; i < c.offsetsInFrames.size(); ++i) {
        EXPECT_EQ(packets[i].pts - packets[i].dts, c.offsetsInFrames[i] * duration) << "picture " << i;
    }

    // Fast start: the movie box moves to the front, every packet stays as it was.
    const std::string fast = folder_.path() + "/fast.mp4";
    ASSERT_TRUE(MP4Optimize(path_.c_str(), fast.c_str(), 0));
    // The pattern picks out the 'moov' and 'mdat' box types in the order they appear in the file.
    const std::string order =
        media_peer::runCommand("ffprobe -v trace '" + fast + "' 2>&1 | grep -o \"type:'m[od][oa][vt]'\"");
    EXPECT_EQ(order.substr(0, 11), "type:'moov'") << order;
    const std::vector<Packet> optimized = media_peer::probePackets(fast);
    ASSERT_EQ(optimized.size(), packets.size());
    // Moving the movie box to the front must keep every sample's bytes and time.
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(optimized[i].hash, packets[i].hash);
        EXPECT_EQ(optimized[i].pts, packets[i].pts);
    }
}

// The first case has no B frames and fixes no offsets; the pyramid and open GOP case checks only
// order and key frames.
INSTANTIATE_TEST_SUITE_P(
    X264, Mp4HandlerStreamTest,
    ::testing::Values(StreamCase{"PFramesAt25", {"--bframes 0 --keyint 10", "25", 40}, 25.0, {}},
                      // Coded order I0 P3 B1 B2 P6 B4 B5: presented one frame late.
                      StreamCase{"TwoBFramesAt2997",
                                 {"--bframes 2 --b-adapt 0 --b-pyramid none --keyint 30", "30000/1001", 61},
                                 29.97,
                                 {1, 3, 0, 0, 3, 0, 0}},
                      StreamCase{"BPyramidOpenGopAt23976",
                                 {"--bframes 3 --b-adapt 0 --b-pyramid normal --keyint 24 --open-gop",
                                  "24000/1001", 100},
                                 23.976,
                                 {},
                                 true}),
    [](const auto& info) { return info.param.name; });

// The expected AudioSpecificConfig bytes; the decode flag also checks the decoded tone.
struct AudioCase {
    const char* name;
    int rate;
    int channels;
    std::vector<uint8_t> audioSpecificConfig;  // empty: no audio track, unless fromEncoder
    bool decode;                               // also encode a tone and decode it
    bool fromEncoder = false;                  // the track takes the encoder's AudioSpecificConfig
};

void PrintTo(const AudioCase& c, std::ostream* out) {
    *out << c.name;
}

class Mp4HandlerAudioTest : public Mp4HandlerTest, public ::testing::WithParamInterface<AudioCase> {};

// The real AAC library, set up as the encode session sets it up: 16-bit input, raw frames, every
// channel full band.
class ToneEncoder {
  public:
    // faacEncOpen reports how many samples one call takes, counted over all channels, and the
    // largest frame it can return. If it fails, handle_ stays null and writeTone stops at its
    // assert.
    ToneEncoder(int rate, int channels) : channels_(channels) {
        handle_ = faacEncOpen(static_cast<unsigned long>(rate), static_cast<unsigned>(channels),
                              &inputSamples_, &maxOutput_);
        if (!handle_) return;
        faacEncConfigurationPtr config = faacEncGetCurrentConfiguration(handle_);
        config->inputFormat = FAAC_INPUT_16BIT;
        config->outputFormat = RAW_STREAM;
        config->useLfe = 0;
        EXPECT_TRUE(faacEncSetConfiguration(handle_, config));
    }
    ~ToneEncoder() {
        if (handle_) faacEncClose(handle_);
    }
    ToneEncoder(const ToneEncoder&) = delete;
    ToneEncoder& operator=(const ToneEncoder&) = delete;

    // Returns nothing when the encoder is not open or the call fails; the library's buffer is
    // released with free once it has been copied.
    std::vector<uint8_t> decoderSpecificInfo() const {
        unsigned char* info = nullptr;
        unsigned long size = 0;
        if (!handle_ || faacEncGetDecoderSpecificInfo(handle_, &info, &size) != 0) return {};
        std::vector<uint8_t> bytes(info, info + size);
        free(info);
        return bytes;
    }

    // AAC frames of a 1 kHz tone on every channel, written after the first access unit as the
    // encode session writes them.
    void writeTone(mp4handler& writer, int rate, int seconds) {
        ASSERT_NE(handle_, nullptr);
        std::vector<int16_t> pcm(inputSamples_);
        std::vector<uint8_t> out(maxOutput_);
        // The number of calls is rate * seconds divided by the samples per channel per call: if
        // stereo takes 2048 samples (1024 per channel), one second at 48000 Hz gives 46 calls.
        const size_t frames = static_cast<size_t>(rate) * seconds / (inputSamples_ / channels_);
        size_t sample = 0;
        // The encoder may return 0 bytes while it fills its delay; only real frames become
        // samples, each a sync sample with the track's default duration.
        auto write = [&](int bytes) {
            ASSERT_GE(bytes, 0);
            if (bytes > 0) {
                ASSERT_TRUE(MP4WriteSample(writer.file(), writer.audioTrack(), out.data(),
                                           static_cast<uint32_t>(bytes), MP4_INVALID_DURATION, 0, true));
            }
        };
        for (size_t frame = 0; frame < frames; ++frame) {
            for (size_t i = 0; i < pcm.size(); i += channels_, ++sample) {
                // A 1 kHz sine of amplitude 8000 out of 32768; `sample` counts frames across
                // calls, so the phase runs on without a break.
                const double value =
                    8000 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(sample) / rate);
                for (int c = 0; c < channels_; ++c) pcm[i + c] = static_cast<int16_t>(value);
            }
            write(faacEncEncode(handle_, reinterpret_cast<int32_t*>(pcm.data()),
                                static_cast<unsigned>(pcm.size()), out.data(),
                                static_cast<unsigned>(out.size())));
        }
        // Calls with no input drain the frames still held in the encoder until it returns 0.
        for (int bytes; (bytes = faacEncEncode(handle_, nullptr, 0, out.data(),
                                               static_cast<unsigned>(out.size()))) > 0;) {
            write(bytes);
        }
    }

  private:
    int channels_;
    faacEncHandle handle_ = nullptr;
    unsigned long inputSamples_ = 0;
    unsigned long maxOutput_ = 0;
};

// The writer creates the file at the first access unit; audio frames go straight to its audio
// track before the remaining video is written.
TEST_P(Mp4HandlerAudioTest, AudioTrackCarriesItsConfigurationAndDecodes) {
    const AudioCase& c = GetParam();
    const auto units = encode({"--bframes 0", "25", 25});
    mp4handler writer(&kLog);
    configure(writer, 25.0, c.channels, c.rate);
    ToneEncoder encoder(c.rate, c.channels);
    const std::vector<uint8_t> expected =
        c.fromEncoder ? encoder.decoderSpecificInfo() : c.audioSpecificConfig;
    if (c.fromEncoder) {
        ASSERT_GT(expected.size(), 2u) << "a program config element follows configuration 0";
        writer.audioSpecificConfig = expected;
    }
    ASSERT_TRUE(writer.writeAU(units[0].data(), static_cast<int32_t>(units[0].size())));
    ASSERT_TRUE(writer.created());
    if (c.decode) encoder.writeTone(writer, c.rate, 1);
    ASSERT_TRUE(writeAll(writer, std::vector<AccessUnit>(units.begin() + 1, units.end())));
    ASSERT_TRUE(writer.close());

    // The only five-byte config here is the case whose rate is not in the table, so this test
    // checks only the rate ffprobe reads from it.
    if (expected.size() == 5 && !c.fromEncoder) {
        // FFmpeg's AAC decoder refuses a written-out rate, but its reader of the configuration
        // shows the rate it found.
        const std::string report = media_peer::runCommand("ffprobe -v warning '" + path_ + "' 2>&1");
        EXPECT_NE(report.find("Audio: aac (mp4a / 0x6134706D), " + std::to_string(c.rate) + " Hz"),
                  std::string::npos)
            << report;
        return;
    }
    EXPECT_EQ(media_peer::probePackets(path_).size(), units.size());
    // Seven channels: the video is complete, there is no audio stream, and the reason is logged.
    if (expected.empty()) {
        EXPECT_TRUE(media_peer::probePackets(path_, "a:0").empty());
        EXPECT_TRUE(logged("no channel configuration for " + std::to_string(c.channels) + " channels"));
        return;
    }
    EXPECT_EQ(media_peer::probeExtradata(path_, "a:0"), expected);
    if (!c.decode) return;
    const media_peer::DecodedAudio audio = media_peer::decodeAudio(path_);
    ASSERT_TRUE(audio.ok);
    EXPECT_EQ(audio.channels, c.channels);
    EXPECT_EQ(audio.sampleRate, c.rate);
    for (int channel = 0; channel < audio.channels; ++channel) {
        SCOPED_TRACE("decoded channel " + std::to_string(channel));
        // The strongest frequency, measured over samples 4096 to 8192, must lie within 10 Hz of 1
        // kHz.
        EXPECT_NEAR(media_peer::peakFrequency(audio.samples[channel], 4096, 8192, c.rate), 1000, 10);
        // RMS times the square root of 2 is the sine's peak, which must be within 1 dB of 8000 /
        // 32768, about -12.2 dB.
        EXPECT_NEAR(20 * std::log10(media_peer::rms(audio.samples[channel], 4096, 12288) * std::sqrt(2.0)),
                    20 * std::log10(8000.0 / 32768), 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4HandlerAudioTest,
    ::testing::Values(
        AudioCase{"Stereo48k", 48000, 2, {0x11, 0x90}, true},
        AudioCase{"Mono44k1", 44100, 1, {0x12, 0x08}, true},
        AudioCase{"Stereo44k1", 44100, 2, {0x12, 0x10}, false},
        AudioCase{"Mono48k", 48000, 1, {0x11, 0x88}, false},
        AudioCase{"SixFullBandChannelsTakeTheEncodersConfiguration", 48000, 6, {}, true, true},
        AudioCase{"EightFullBandChannelsTakeTheEncodersConfiguration", 48000, 8, {}, true, true},
        AudioCase{"RateOutsideTheTableIsWrittenOut", 50000, 2, {0x17, 0x80, 0x61, 0xA8, 0x10}, false},
        AudioCase{"SevenChannelsHaveNoConfiguration", 48000, 7, {}, false}),
    [](const auto& info) { return info.param.name; });

// SEI messages: filler payload goes, other messages stay, a malformed SEI NAL unit is dropped.
struct SeiCase {
    const char* name;
    std::vector<uint8_t> sei;  // NAL unit with start code
    // The kept SEI bytes plus 4 for each kept NAL unit; 0 when the whole NAL unit goes.
    size_t growth;             // bytes the second sample grows by
};

void PrintTo(const SeiCase& c, std::ostream* out) {
    *out << c.name;
}

class Mp4HandlerSeiTest : public Mp4HandlerTest, public ::testing::WithParamInterface<SeiCase> {};

// The unchanged stream is written first as a baseline. The SEI then goes in before the first slice
// of the second access unit and the file is written again at the same path. The decode must still
// match the raw stream, which has no SEI.
TEST_P(Mp4HandlerSeiTest, SeiIsStrippedAsItShouldBe) {
    const SeiCase& c = GetParam();
    auto units = encode({"--bframes 0", "25", 5});
    const std::vector<Packet> plain = [&] {
        mp4handler writer(&kLog);
        configure(writer, 25.0);
        EXPECT_TRUE(writeAll(writer, units));
        EXPECT_TRUE(writer.close());
        return media_peer::probePackets(path_);
    }();
    AccessUnit& second = units[1];
    second.insert(second.begin() + static_cast<std::ptrdiff_t>(offsetOf(second, 1)), c.sei.begin(),
                  c.sei.end());
    mp4handler writer(&kLog);
    configure(writer, 25.0);
    ASSERT_TRUE(writeAll(writer, units));
    ASSERT_TRUE(writer.close());
    const std::vector<Packet> packets = media_peer::probePackets(path_);
    ASSERT_EQ(packets.size(), plain.size());
    EXPECT_EQ(packets[1].size, plain[1].size + static_cast<int64_t>(c.growth));
    EXPECT_EQ(media_peer::decodedFrameHashes(path_), media_peer::decodedFrameHashes(raw_));
}

// Payload type 5 whose size is coded as 0xFF and then payload - 255, so it holds only for payloads
// of 255 to 509 bytes: 300 gives FF 2D.
std::vector<uint8_t> userDataSei(size_t payload) {
    std::vector<uint8_t> nal = {0, 0, 0, 1, 0x06, 0x05, 0xFF, static_cast<uint8_t>(payload - 255)};
    for (size_t i = 0; i < payload; ++i) nal.push_back(static_cast<uint8_t>(0x40 + i % 26));
    nal.push_back(0x80);
    return nal;
}

// In the last case the size 0x40 promises 64 bytes but only two bytes and the trailing byte
// follow, so the NAL unit is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4HandlerSeiTest,
    ::testing::Values(
        // filler (type 3, 4 bytes) then recovery point (type 6, 1 byte): 4 + header + 3 + trailing
        SeiCase{"FillerGoesRecoveryPointStays",
                {0, 0, 0, 1, 0x06, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x06, 0x01, 0x84, 0x80},
                4 + 5},
        SeiCase{
            "OnlyFillerLeavesHeaderAndTrailingBits", {0, 0, 0, 1, 0x06, 0x03, 0x02, 0xFF, 0xFF, 0x80}, 4 + 2},
        SeiCase{"SubSequenceMessagesGo", {0, 0, 0, 1, 0x06, 0x0A, 0x01, 0x80, 0x0C, 0x01, 0x80, 0x80}, 4 + 2},
        SeiCase{"PayloadOf300BytesIsMeasuredAndKept", userDataSei(300), 4 + 1 + 3 + 300 + 1},
        SeiCase{"MessageRunningPastTheNalUnitDropsIt", {0, 0, 0, 1, 0x06, 0x05, 0x40, 0x11, 0x22, 0x80}, 0}),
    [](const auto& info) { return info.param.name; });

// The first access unit must carry the SPS ahead of its first slice, or the file cannot be set up.
TEST_F(Mp4HandlerTest, FirstAccessUnitWithoutSequenceParameterSetIsRefused) {
    const auto units = encode({"--bframes 0", "25", 3});
    mp4handler writer(&kLog);
    configure(writer, 25.0);
    const AccessUnit noSps = without(units[0], 7);
    EXPECT_FALSE(writer.writeAU(noSps.data(), static_cast<int32_t>(noSps.size())));
    EXPECT_TRUE(logged("no sequence parameter set before its first slice"));

    // The SPS after the slice is too late to describe it.
    AccessUnit late = without(units[0], 7);
    // The SPS runs up to the PPS (type 8) that follows it, and this range is moved behind the
    // slice.
    const size_t sps = offsetOf(units[0], 7);
    const size_t spsEnd = offsetOf(units[0], 8);
    late.insert(late.end(), units[0].begin() + static_cast<std::ptrdiff_t>(sps),
                units[0].begin() + static_cast<std::ptrdiff_t>(spsEnd));
    // The second refusal also creates no file, so the later close has nothing to do and nothing
    // lands in the folder.
    EXPECT_FALSE(writer.writeAU(late.data(), static_cast<int32_t>(late.size())));
    EXPECT_FALSE(writer.created());
    EXPECT_FALSE(writer.writeAU(nullptr, 0));  // nothing to close
    EXPECT_TRUE(filesInFolder().empty());
}

// An access unit made only of SPS and PPS creates the file but adds no sample, so the four
// pictures after it still start at decode time 0.
TEST_F(Mp4HandlerTest, ParameterSetsAloneTakeNoTimeAndTruncatedSliceIsRefused) {
    const auto units = encode({"--bframes 0", "25", 6});
    mp4handler writer(&kLog);
    configure(writer, 25.0);
    // From the SPS up to the first SEI (type 6): the ASSERT below checks that this is exactly two
    // NAL units.
    const AccessUnit parameterSets(units[0].begin() + static_cast<std::ptrdiff_t>(offsetOf(units[0], 7)),
                                   units[0].begin() + static_cast<std::ptrdiff_t>(offsetOf(units[0], 6)));
    ASSERT_EQ(media_peer::startCodes(parameterSets).size(), 2u);
    ASSERT_TRUE(writer.writeAU(parameterSets.data(), static_cast<int32_t>(parameterSets.size())));
    ASSERT_TRUE(writer.created());
    ASSERT_TRUE(writeAll(writer, {units.begin(), units.begin() + 4}));

    // The slice keeps its header byte and one byte of its header: too short for frame_num.
    const size_t slice = offsetOf(units[4], 1);
    // The start code is 3 bytes when its third byte is 1, otherwise 4.
    const size_t header = slice + (units[4][slice + 2] == 1 ? 3 : 4);
    AccessUnit truncated(units[4].begin(), units[4].begin() + static_cast<std::ptrdiff_t>(header + 2));
    EXPECT_FALSE(writer.writeAU(truncated.data(), static_cast<int32_t>(truncated.size())));
    // Samples are counted from 1, so the fifth access unit is sample 5.
    EXPECT_TRUE(logged("malformed slice header in video sample 5")) << ::testing::PrintToString(loggedErrors);
    ASSERT_TRUE(writer.writeAU(nullptr, 0));  // closes the file

    const auto packets = media_peer::probePackets(path_);
    ASSERT_EQ(packets.size(), 4u);
    // At 25 fps and 90000 ticks a frame lasts 3600, so the fourth packet sits at 10800.
    EXPECT_EQ(packets[0].dts, 0);
    EXPECT_EQ(packets[3].dts, 3 * 3600);
}

// A full disk (here: the file size limit) fails the file with a message, and the file that could
// not be written whole never appears. (Sample data is buffered, so the failure shows at the
// first write that reaches the disk, here at close.)
TEST_F(Mp4HandlerTest, WriteFailureLeavesNoFileBehind) {
    // keyint 1 and qp 0 make every frame a large intra frame, so 30 of them go past the 48 KiB
    // limit.
    const auto units = encode({"--bframes 0 --keyint 1 --qp 0", "25", 30});
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, going over the limit fails the write with an error instead of ending
    // the process.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 48 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    mp4handler writer(&kLog);
    configure(writer, 25.0);
    writeAll(writer, units);
    const bool closed = writer.close();

    // The limit and handler are restored before the checks, so a failed expectation does not leave
    // them set for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(logged("failed to write mp4-file: " + path_));
    EXPECT_TRUE(filesInFolder().empty());
}

// A file the system does not let the writer create: the line names it and says why, and the
// refused access unit leaves that line for the encoder's stop report.
TEST_F(Mp4HandlerTest, AFileThatCannotBeCreatedIsNamedWithTheReason) {
    const auto units = encode({"--bframes 0", "25", 1});
    // A plain file as the parent folder makes creation fail with "Not a directory".
    std::ofstream(folder_.path() + "/a-file") << "not a folder";
    path_ = folder_.path() + "/a-file/out.mp4";
    mp4handler writer(&kLog);
    configure(writer, 25.0);
    EXPECT_FALSE(writer.writeAU(units[0].data(), static_cast<int32_t>(units[0].size())));
    // The exact and only error line; lastError keeps the same text for the encoder's stop report.
    const std::string line = "KplLH264Encoder: failed to create mp4-file: " + path_ + ": Not a directory";
    EXPECT_EQ(loggedErrors, std::vector<std::string>{line});
    EXPECT_EQ(writer.lastError(), line);
}

TEST_F(Mp4HandlerTest, WriterServesOneFileAfterAnother) {
    const auto units = encode({"--bframes 0", "25", 10});
    mp4handler writer(&kLog);
    // The second path's folder "nested" does not exist beforehand, so the writer has to create it;
    // configure runs again for each file.
    for (const char* name : {"first.mp4", "nested/second.mp4"}) {
        path_ = folder_.path() + "/" + name;
        configure(writer, 25.0);
        ASSERT_TRUE(writeAll(writer, units));
        ASSERT_TRUE(writer.close());
        EXPECT_EQ(media_peer::probePackets(path_).size(), units.size()) << name;
    }
}

}  // namespace

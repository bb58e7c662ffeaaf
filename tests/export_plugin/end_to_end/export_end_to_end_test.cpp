// Whole exports through the host code with the real plug-in, encoder module and AAC library,
// each file checked by ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "export_fixture.h"
#include "veltcore_testing.h"

namespace {

using namespace plugin_test;
using namespace std::chrono_literals;

// The decoded `samples` carry the sine the host puts on its channel `hostChannel`, at its level.
void expectHostSine(const std::vector<float>& samples, int sampleRate, int hostChannel) {
    EXPECT_NEAR(media_peer::peakFrequency(samples, 16384, 32768, sampleRate),
                export_host::sineFrequency(hostChannel), 3);
    EXPECT_NEAR(20 * std::log10(media_peer::rms(samples, 16384, 80000) * std::sqrt(2.0)),
                20 * std::log10(export_host::kSineAmplitude / 32768), 1.0);
}

TEST_F(ExportTest, FiftyFramesWithStereoSinesAtTwentyFive) {
    const Clip clip;
    Host& host = instance(clip);
    const std::string file = path("clip.mp4");
    ASSERT_TRUE(export_(host, clip, file));
    expectValidClip(file, clip);
    EXPECT_EQ(e2e::keyFrames(file), (std::vector<int>{0, 15, 30, 45}));

    const media_peer::DecodedAudio audio = media_peer::decodeAudio(file);
    ASSERT_TRUE(audio.ok);
    ASSERT_EQ(audio.channels, 2);
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        expectHostSine(audio.samples[channel], 48000, channel);
    }
    EXPECT_GE(e2e::lumaPsnr(file, reference(clip), clip.width, clip.height), 40.0);
}

TEST_F(ExportTest, FastStartPutsTheMovieFirstAndLeavesNoTemporaryFile) {
    const Clip clip;
    const std::string file = path("fast.mp4");
    ASSERT_TRUE(export_(instance(clip), clip, file));
    const auto boxes = e2e::topLevelBoxes(file);
    EXPECT_LT(e2e::boxIndex(boxes, "moov"), e2e::boxIndex(boxes, "mdat"));
    EXPECT_FALSE(std::filesystem::exists(path("fast_SlowStart.mp4")));
    expectValidClip(file, clip);
}

TEST_F(ExportTest, WithoutFastStartTheFileIsCompleteToo) {
    Clip clip;
    clip.fastStart = 0;
    const std::string file = path("slow.mp4");
    ASSERT_TRUE(export_(instance(clip), clip, file));
    const auto boxes = e2e::topLevelBoxes(file);
    EXPECT_GT(e2e::boxIndex(boxes, "moov"), e2e::boxIndex(boxes, "mdat"));
    expectValidClip(file, clip);
}

struct RateCase {
    const char* name;
    double frameRate;
    int frames;
};

class FrameRateTest : public ExportTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(FrameRateTest, VideoAndAudioLastAsLongAsTheFrames) {
    Clip clip;
    clip.frameRate = GetParam().frameRate;
    clip.frames = GetParam().frames;
    const std::string file = path("rate.mp4");
    ASSERT_TRUE(export_(instance(clip), clip, file));
    expectValidClip(file, clip);
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameRateTest,
                         ::testing::Values(RateCase{"NtscVideo", 30000.0 / 1001, 45},
                                           RateCase{"Fifty", 50, 60},
                                           RateCase{"NtscDouble", 60000.0 / 1001, 60}),
                         [](const auto& info) { return std::string(info.param.name); });

// Dense audio (white noise at full scale) at the highest rates, in blocks the host fills only
// in part: frames that outgrow the standard's 6144 bits per channel are still written, so the
// audio lasts as long as the video and decodes without a complaint.
struct DenseAudioCase {
    const char* name;
    int audioQuality;  // panel index
    int64_t shortfall;
};

class DenseAudioTest : public ExportTest, public ::testing::WithParamInterface<DenseAudioCase> {};

TEST_P(DenseAudioTest, LastsAsLongAsTheVideoAndDecodes) {
    Clip clip;
    clip.frames = 250;
    clip.audioSignal = export_host::AudioSignal::kWhiteNoise;
    clip.audioQuality = GetParam().audioQuality;
    clip.audioShortfall = GetParam().shortfall;
    Host& host = instance(clip);
    const std::string file = path("dense.mp4");
    ASSERT_TRUE(export_(host, clip, file));
    expectValidClip(file, clip);
    EXPECT_TRUE(host.logTexts("error").empty());
}

INSTANTIATE_TEST_SUITE_P(Rates, DenseAudioTest,
                         ::testing::Values(DenseAudioCase{"Kbps192ShortBlocks", 3, 960},
                                           DenseAudioCase{"Kbps256ShortBlocks", 4, 960},
                                           DenseAudioCase{"Kbps256FullBlocks", 4, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Six and eight host channels, each a tone of its own: every tone comes out full band, at its
// level, in a decoded channel of its own, as ffmpeg decodes the file and as faad decodes its AAC
// stream taken out as ADTS. The host's channels come in AAC's element order: centre, left,
// right, the surround pairs, and last a back centre.
struct ChannelCase {
    const char* name;
    int channels;
    std::vector<int> decodedChannelOf;  // the decoded channel of each host channel
    const char* speakers;               // the layout as MediaInfo names it
};
void PrintTo(const ChannelCase& c, std::ostream* out) {
    *out << c.name;
}

class ChannelCountTest : public ExportTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelCountTest, EveryHostChannelComesOutFullBandInItsOwnChannel) {
    const ChannelCase& c = GetParam();
    Clip clip;
    clip.audioChannels = c.channels;
    const std::string file = path("channels.mp4");
    ASSERT_TRUE(export_(instance(clip), clip, file));
    expectValidClip(file, clip);
    EXPECT_EQ(e2e::mediainfoField(file, "Audio", "ChannelLayout"), c.speakers);

    const std::string adts = path("channels.aac");
    const std::string faadOutput = path("channels.wav");
    e2e::runCommand("ffmpeg -v error -i " + e2e::quoted(file) + " -vn -c:a copy -f adts " +
                    e2e::quoted(adts));
    const media_peer::CommandResult faad = media_peer::runCommandWithStatus(
        "faad -q -o " + e2e::quoted(faadOutput) + " " + e2e::quoted(adts) + " 2>&1");
    ASSERT_EQ(faad.exitCode, 0) << faad.output;
    for (const std::string& decoded : {file, faadOutput}) {
        SCOPED_TRACE(decoded == file ? "ffmpeg" : "faad");
        const media_peer::DecodedAudio audio = media_peer::decodeAudio(decoded);
        ASSERT_TRUE(audio.ok);
        ASSERT_EQ(audio.channels, c.channels);
        for (int channel = 0; channel < c.channels; ++channel) {
            SCOPED_TRACE("host channel " + std::to_string(channel + 1));
            expectHostSine(
                audio.samples[static_cast<size_t>(c.decodedChannelOf[static_cast<size_t>(channel)])],
                audio.sampleRate, channel);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, ChannelCountTest,
                         ::testing::Values(ChannelCase{"Six", 6, {2, 0, 1, 3, 4, 5}, "L R C Ls Rs Cb"},
                                           ChannelCase{
                                               "Eight", 8, {2, 0, 1, 6, 7, 3, 4, 5}, "L R C Ls Rs Lb Rb Cb"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Audio at a rate the AAC encoder cannot take: the file is written without an audio track, so
// that every reader opens it, and the log says why.
TEST_F(ExportTest, AudioAtARateTheEncoderCannotTakeLeavesNoAudioTrackAndSaysWhy) {
    Clip clip;
    clip.audioSampleRate = 192000;
    Host& host = instance(clip);
    const std::string file = path("192k.mp4");
    ASSERT_TRUE(export_(host, clip, file));
    EXPECT_EQ(e2e::readerErrors(file), "");
    EXPECT_EQ(e2e::mkvmergeComplaints(file), "");
    const auto streams = e2e::streams(file);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].type, "video");
    EXPECT_EQ(streams[0].packets, clip.frames);
    EXPECT_TRUE(
        logged(host, "error",
               "KplLH264Encoder: the AAC encoder cannot encode 2 channels at 192000 Hz; the file gets no "
               "audio track"));
}

TEST_F(ExportTest, TwoExportsAtOnceWriteTwoFilesAndAThirdIsRefused) {
    const Clip clip;
    Host& first = instance(clip);
    Host& second = instance(clip);
    Host& third = instance(clip);  // serves the suites of all three
    const std::string files[2] = {path("first.mp4"), path("second.mp4")};
    for (int index = 0; index < clip.frames; ++index) {
        const HostPicture picture = export_host::testPattern(clip.width, clip.height, index);
        ASSERT_TRUE(first.sendFrame(picture, index, files[0], clip.frameRate));
        ASSERT_TRUE(second.sendFrame(picture, index, files[1], clip.frameRate));
        if (index == 0) {
            EXPECT_FALSE(third.sendFrame(picture, index, path("third.mp4"), clip.frameRate))
                << "both encoder slots are taken";
        }
    }
    ASSERT_TRUE(first.endOutput());
    ASSERT_TRUE(second.endOutput());
    EXPECT_TRUE(logged(third, "error", "H.264 Encoder: Failed to create file"));
    EXPECT_FALSE(std::filesystem::exists(path("third.mp4")));
    for (const std::string& file : files) expectValidClip(file, clip);
}

TEST_F(ExportTest, ANewOutputNameClosesTheFirstFileWhole) {
    Clip clip;
    clip.frames = 20;
    Host& host = instance(clip);
    for (int index = 0; index < 2 * clip.frames; ++index) {
        const std::string file = index < clip.frames ? path("part1.mp4") : path("part2.mp4");
        ASSERT_TRUE(sendFrame(host, clip, index, file));
    }
    ASSERT_TRUE(host.endOutput());
    expectValidClip(path("part1.mp4"), clip);
    expectValidClip(path("part2.mp4"), clip);
}

TEST_F(ExportTest, FramesBeyondTheAnnouncedCountAreDroppedWithAWarningAndTheFileStaysWhole) {
    Clip clip;
    clip.frames = 20;
    Host& host = instance(clip);
    const std::string file = path("more.mp4");
    veltcore_testing::start_capture();
    for (int index = 0; index < 80; ++index) {
        ASSERT_TRUE(sendFrame(host, clip, index, file)) << index;
    }
    ASSERT_TRUE(host.endOutput());
    const auto warnings = veltcore_testing::captured_texts(QV_MSG_WARN);
    veltcore_testing::stop_capture();
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& text) {
                                return text.find("frames from 20 on are dropped") != std::string::npos;
                            }),
              1);
    expectValidClip(file, clip);
}

// A module that stops with an error in the middle of the file: the host learns of it at the next
// frame within two seconds, the close names the module's reason, and the frames encoded before
// the failure are a valid file under the final name.
TEST_F(ExportTest, AModuleFailureMidFileEndsTheFileWithWhatWasEncoded) {
    Clip clip;
    clip.frames = 200;
    Host& host = instance(clip);
    useModuleForNextFile(host, "failing_module.so");
    if (IsSkipped()) return;
    setenv("FAILING_MODULE_TARGET", (buildFolder() + "/lib/QvH264.cod").c_str(), 1);
    setenv("FAILING_MODULE_AFTER", "20", 1);

    const std::string file = path("failing.mp4");
    int refused = -1;
    for (int index = 0; index < clip.frames && refused < 0; ++index) {
        const auto started = std::chrono::steady_clock::now();
        if (!sendFrame(host, clip, index, file)) refused = index;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "frame " << index;
    }
    ASSERT_GT(refused, 20) << "the failure reaches the host";
    host.endOutput();
    const auto errors = host.logTexts("error");
    EXPECT_NE(std::find_if(
                  errors.begin(), errors.end(),
                  [](const std::string& text) { return text.find("injected failure") != std::string::npos; }),
              errors.end());
    expectValidClip(file, clip, 20);
    EXPECT_FALSE(std::filesystem::exists(path("failing_SlowStart.mp4")));
}

TEST_F(ExportTest, AFailedSessionInitReturnsTheSlotForTheNextFile) {
    const Clip clip;
    Host& host = instance(clip);
    useModuleForNextFile(host, "failing_module.so");
    if (IsSkipped()) return;
    setenv("FAILING_MODULE_TARGET", (buildFolder() + "/lib/QvH264.cod").c_str(), 1);
    setenv("FAILING_MODULE_INIT", "1", 1);
    setenv("FAILING_MODULE_AFTER", "1000000", 1);
    EXPECT_FALSE(sendFrame(host, clip, 0, path("refused.mp4")));
    unsetenv("FAILING_MODULE_INIT");
    EXPECT_TRUE(
        logged(host, "error", "KplLH264Encoder: failed to initialize H264 encoder: injected init failure"));
    EXPECT_FALSE(std::filesystem::exists(path("refused.mp4")));

    const std::string file = path("after.mp4");
    ASSERT_TRUE(export_(host, clip, file)) << "slot 0 is free again";
    expectValidClip(file, clip);
}

struct SizeCase {
    const char* name;
    int width, height;
    bool starts;
};

class PictureSizeTest : public ExportTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PictureSizeTest, StartsUpTo2048By1280) {
    Clip clip;
    clip.frames = 1;
    clip.width = GetParam().width;
    clip.height = GetParam().height;
    Host& host = instance(clip);
    const std::string file = path("size.mp4");
    EXPECT_EQ(export_(host, clip, file), GetParam().starts);
    const bool refused =
        logged(host, "error", "KplLH264Encoder: invalid image dimensions. Maximum is 2048x1280.");
    EXPECT_EQ(refused, !GetParam().starts);
    if (GetParam().starts) expectValidClip(file, clip);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PictureSizeTest,
                         ::testing::Values(SizeCase{"Largest", 2048, 1280, true},
                                           SizeCase{"TooWide", 2049, 16, false},
                                           SizeCase{"TooHigh", 16, 1281, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The temporary name of a fast-start file must fit where the output name did; it is never cut.
TEST_F(ExportTest, AnOutputNameWhoseTemporaryNameWouldNotFitIsRefused) {
    const Clip clip;
    Host& host = instance(clip);
    const std::string folder = path("");
    const std::string file = folder + std::string(251 - folder.size(), 'n') + ".mp4";  // 255 characters
    EXPECT_FALSE(sendFrame(host, clip, 0, file));
    const auto errors = host.logTexts("error");
    EXPECT_NE(std::find_if(
                  errors.begin(), errors.end(),
                  [](const std::string& text) { return text.find("temporary name") != std::string::npos; }),
              errors.end());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace

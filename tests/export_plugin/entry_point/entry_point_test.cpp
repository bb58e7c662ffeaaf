// The entry point's work for each frame, observed through the host's suites and a recording
// session: file starts and closes, start parameters, each frame's audio and converted picture.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "export_host.h"
#include "recording_session.h"
#include "test_folders.h"

// The plug-in's entry points, linked into this test program and handed to the host below.
extern "C" const KPL_InfoRecord KPL_Info;
extern "C" bool KPL_LumenraAction(KPL_Context* context, unsigned action, void* argument);

namespace {

using export_host::Host;
using export_host::HostOptions;
using export_host::HostPicture;
using plugin_test::sessionRecord;

class EntryPointTest : public ::testing::Test {
  protected:
    // The recording is shared state reached through sessionRecord(); clearing it before each test
    // keeps the events and answers of an earlier test out of this one.
    void SetUp() override { sessionRecord() = {}; }

    static HostOptions defaultOptions() {
        HostOptions options;
        options.rootFolder = plugin_test::rootFolder();
        // The 100 frames reappear as the start parameters' frameCount and in the "number of
        // frames: 100" log line.
        options.activeNodeFrames = 100;
        options.maxAudioChannels = 16;
        options.audio.channels = 2;
        // Flags 5 is binary 101; the audio requests carry 4, this value with bit 0 cleared.
        options.audio.flags = 5;
        return options;
    }
    // Replaces any earlier host, so a test can build its own from changed options; creation is
    // checked, but a failure does not stop the test.
    Host& createdHost(HostOptions options = defaultOptions()) {
        host_ = std::make_unique<Host>(plugin_, std::move(options));
        EXPECT_TRUE(host_->create());
        return *host_;
    }
    // Sends a blank picture of the given size at `position` to be written to `name`, and returns
    // whether the host's call succeeded.
    bool send(const std::string& name, int position = 0, double frameRate = 25, int width = 64,
              int height = 48) {
        return host_->sendFrame(HostPicture(width, height), position, name, frameRate);
    }

    export_host::PluginLibrary plugin_{&KPL_Info, &KPL_LumenraAction};
    std::unique_ptr<Host> host_;
};

// ---- Output names -------------------------------------------------------------------------
TEST_F(EntryPointTest, OutputNameStartsContinuesAndEndsTheFile) {
    Host& host = createdHost();
    // Ending output before any frame has named a file is accepted and records nothing.
    EXPECT_TRUE(host.endOutput()) << "no file yet: ignored";
    EXPECT_TRUE(send("a.mp4", 0));
    EXPECT_TRUE(send("a.mp4", 1));
    EXPECT_TRUE(send("b.mp4", 2));
    EXPECT_TRUE(host.endOutput());
    // Event numbers count frames within each file, so b.mp4's frame, sent at position 2, is audio
    // 0 and image 0; changing the name closes a.mp4 before b.mp4 starts.
    const std::vector<std::string> expected = {"start a.mp4", "audio 0",     "image 0", "audio 1", "image 1",
                                               "close",       "start b.mp4", "audio 0", "image 0", "close"};
    EXPECT_EQ(sessionRecord().events, expected);
    const std::vector<std::string> info = {"H.264 Encoder: Start file: 'a.mp4'",
                                           "H.264 Encoder: number of frames: 100 ",
                                           "H.264 Encoder: Started",
                                           "H.264 Encoder: Closing file: 'a.mp4'",
                                           "H.264 Encoder: Closed",
                                           "H.264 Encoder: Start file: 'b.mp4'",
                                           "H.264 Encoder: number of frames: 100 ",
                                           "H.264 Encoder: Started",
                                           "H.264 Encoder: Closing file: 'b.mp4'",
                                           "H.264 Encoder: Closed"};
    EXPECT_EQ(host.logTexts("info"), info);
    // The queued image keeps the host's position, not its index within the file.
    EXPECT_EQ(sessionRecord().images[1].position, 1.0);
}

TEST_F(EntryPointTest, DestroyFinishesTheOpenFileBeforeTheSessionGoes) {
    Host& host = createdHost();
    ASSERT_TRUE(send("a.mp4"));
    ASSERT_TRUE(host.destroy());
    // The open file is closed before the session is deleted.
    const std::vector<std::string> expected = {"start a.mp4", "audio 0", "image 0", "close", "delete"};
    EXPECT_EQ(sessionRecord().events, expected);
    EXPECT_EQ(host.logTexts("info").back(), "H.264 Encoder: Closed");
}

TEST_F(EntryPointTest, OverlongNameIsRefusedWholeAndNeverCut) {
    Host& host = createdHost();
    // 5 + 251 + 4 characters make 260; the same name one character shorter, 259 characters, is the
    // longest one accepted.
    const std::string tooLong = "/tmp/" + std::string(251, 'n') + ".mp4";  // 260 characters
    EXPECT_FALSE(send(tooLong));
    // No start at all: the name is neither passed on cut down nor used in part.
    EXPECT_TRUE(sessionRecord().starts.empty());
    ASSERT_EQ(host.logTexts("error").size(), 1u);
    EXPECT_NE(host.logTexts("error")[0].find("260 characters"), std::string::npos);
    const std::string longest = tooLong.substr(1);
    EXPECT_TRUE(send(longest));
    EXPECT_EQ(sessionRecord().events.front(), "start " + longest);
}

// ---- Refused frames -------------------------------------------------------------------------
TEST_F(EntryPointTest, FrameOfAnotherSizeIsRefusedAndTheNextFrameStartsAgain) {
    Host& host = createdHost();
    ASSERT_TRUE(send("a.mp4", 0, 25, 64, 48));
    // A 32x48 frame into a 64x48 file is refused with both errors, and no image is queued for it.
    EXPECT_FALSE(send("a.mp4", 1, 25, 32, 48));
    const std::vector<std::string> errors = {"H.264 Encoder: frame of 32x48 in a file of 64x48",
                                             "H.264 Encoder: Failed to encode/write video frame"};
    EXPECT_EQ(host.logTexts("error"), errors);
    EXPECT_EQ(sessionRecord().images.size(), 1u);
    EXPECT_TRUE(send("a.mp4", 2, 25, 64, 48));
    // The second start shows that the refusal ended the file, so the next frame of the right size
    // opens a.mp4 afresh.
    EXPECT_EQ(sessionRecord().starts.size(), 2u);
}

TEST_F(EntryPointTest, RefusedPictureTakesItsAudioBack) {
    Host& host = createdHost();
    // The session refuses the image; the plug-in then releases frame 0's audio, which was already
    // queued.
    sessionRecord().queueImageAnswer = false;
    EXPECT_FALSE(send("a.mp4"));
    const std::vector<std::string> expected = {"start a.mp4", "audio 0", "image 0", "release 0"};
    EXPECT_EQ(sessionRecord().events, expected);
    EXPECT_EQ(host.logTexts("error"),
              std::vector<std::string>{"H.264 Encoder: Failed to encode/write video frame"});
}

TEST_F(EntryPointTest, FailedStartKeepsNoFileAndTheNextFrameTriesAgain) {
    Host& host = createdHost();
    sessionRecord().startAnswer = false;
    EXPECT_FALSE(send("a.mp4"));
    EXPECT_EQ(host.logTexts("error"), std::vector<std::string>{"H.264 Encoder: Failed to create file"});
    sessionRecord().startAnswer = true;
    EXPECT_TRUE(send("a.mp4"));
    // Both the failed start and the retried start are recorded, hence two starts.
    EXPECT_EQ(sessionRecord().starts.size(), 2u);
}

TEST_F(EntryPointTest, FailedCloseDoesNotTakeTheNewName) {
    Host& host = createdHost();
    ASSERT_TRUE(send("a.mp4"));
    // From here on the session refuses every close, and the flag stays set for the rest of the
    // test.
    sessionRecord().closeAnswer = false;
    EXPECT_FALSE(send("b.mp4"));
    EXPECT_EQ(host.logTexts("error"), std::vector<std::string>{"H.264 Encoder: Failed to close file"});
    // b.mp4 is not started after the failed close of a.mp4.
    EXPECT_EQ(sessionRecord().starts.size(), 1u);
    EXPECT_TRUE(send("b.mp4"));
    // The retry starts b.mp4 and queues its frame as image 0, although closes are still refused.
    EXPECT_EQ(sessionRecord().events.back(), "image 0");
    EXPECT_EQ(sessionRecord().starts.size(), 2u);
}

// ---- Audio of each frame ----------------------------------------------------------------------
struct FrameAudioCase {
    const char* name;
    double frameRate;
    // Sample counts per frame at 48000 Hz: 1920 at 25 frames a second, 2000 at 24.
    std::vector<int> samples;  // per frame, from position 0
    double usedRate;           // the rate the file is written at
};
class EntryPointAudioTest : public EntryPointTest, public ::testing::WithParamInterface<FrameAudioCase> {};

// Each frame asks the host for the samples between its own start and the next frame's, so the
// counts add up without a gap or an overlap.
TEST_P(EntryPointAudioTest, FramesTileTheSampleTimeline) {
    const FrameAudioCase& c = GetParam();
    Host& host = createdHost();
    for (size_t p = 0; p < c.samples.size(); ++p)
        ASSERT_TRUE(send("a.mp4", static_cast<int>(p), c.frameRate));
    ASSERT_EQ(sessionRecord().audio.size(), c.samples.size());
    ASSERT_EQ(host.audioRequests().size(), c.samples.size());
    for (size_t p = 0; p < c.samples.size(); ++p) {
        SCOPED_TRACE("frame " + std::to_string(p));
        EXPECT_EQ(sessionRecord().audio[p].samples, c.samples[p]);
        // Two interleaved 16-bit channels: two values per sample.
        EXPECT_EQ(sessionRecord().audio[p].pcm.size(), 2u * c.samples[p]);
        const export_host::AudioRequest& request = host.audioRequests()[p];
        EXPECT_EQ(request.sampleCount, c.samples[p]);
        // Frame p starts at p divided by the rate actually used, so a replaced rate of 24 also
        // moves the start times.
        EXPECT_DOUBLE_EQ(request.startSeconds, static_cast<double>(p) / c.usedRate);
        // Mask 3 selects the first two channels.
        EXPECT_EQ(request.channelMask, 3u);
        EXPECT_EQ(request.bitsPerSample, 16);
        EXPECT_EQ(request.bytesPerSample, 2);
        EXPECT_EQ(request.flags, 4) << "bit 0 of the host's flags is cleared";
    }
    EXPECT_EQ(sessionRecord().starts[0].frameRate, c.usedRate);
    // Written as a negation so that NaN, which fails every comparison, counts as forced along with
    // 0.
    const bool forced = !(c.frameRate >= 0.1);
    EXPECT_EQ(host.logTexts("notice").size(), forced ? 1u : 0u);
}

// At 30000/1001 a frame lasts 1601.6 samples; the frame ends at 1601.6, 3203.2, 4804.8, 6406.4 and
// 8008 round to 1602, 3203, 4805, 6406 and 8008, which gives the alternating counts; a rate of 0
// or NaN is written at 24.
INSTANTIATE_TEST_SUITE_P(
    Rates, EntryPointAudioTest,
    ::testing::Values(
        FrameAudioCase{"Rate25", 25, {1920, 1920, 1920}, 25},
        FrameAudioCase{"Rate29_97", 30000.0 / 1001, {1602, 1601, 1602, 1601, 1602}, 30000.0 / 1001},
        FrameAudioCase{"ZeroRateIs24", 0, {2000, 2000}, 24},
        FrameAudioCase{"NaNRateIs24", std::numeric_limits<double>::quiet_NaN(), {2000, 2000}, 24}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntryPointTest, SamplesTheHostDoesNotDeliverAreSilence) {
    HostOptions options = defaultOptions();
    // The host delivers 100 samples fewer than it is asked for.
    options.audio.shortfall = 100;
    createdHost(options);
    ASSERT_TRUE(send("a.mp4"));
    const std::vector<int16_t>& pcm = sessionRecord().audio[0].pcm;
    ASSERT_EQ(pcm.size(), 2u * 1920);
    // 1820 delivered stereo samples are 3640 values of tone; the last 100 samples, 200 values,
    // must be zero.
    const size_t delivered = 2 * (1920 - 100);
    EXPECT_NE(std::vector<int16_t>(pcm.begin(), pcm.begin() + delivered), std::vector<int16_t>(delivered, 0));
    EXPECT_EQ(std::vector<int16_t>(pcm.begin() + delivered, pcm.end()), std::vector<int16_t>(200, 0));
}

// ---- Start parameters from the panel and the host's audio ---------------------------------------
struct StartCase {
    const char* name;
    std::vector<std::pair<std::string, double>> settings;
    int hostChannels;  // 0: the host has no audio
    int channelBoxes;  // the host's audio channel limit
    int channels;
    // Bit k-1 stands for channel k, so boxes 2, 4 and 6 give 0b101010.
    uint32_t mask;
    int audioBitRate;
    int videoBitRate;
    int vbr;
    int quality;
    bool stereo;
};
class EntryPointStartTest : public EntryPointTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(EntryPointStartTest, BuildsTheStartParameters) {
    const StartCase& c = GetParam();
    HostOptions options = defaultOptions();
    options.audio.available = c.hostChannels > 0;
    options.audio.channels = c.hostChannels;
    options.maxAudioChannels = c.channelBoxes;
    Host& host = createdHost(options);
    // Panel settings go in by key before the first frame starts the file.
    for (const auto& [key, value] : c.settings) ASSERT_TRUE(host.setSetting(key, value)) << key;
    ASSERT_TRUE(host.sendFrame(HostPicture(80, 60), 0, "a.mp4", 50, true));

    ASSERT_EQ(sessionRecord().starts.size(), 1u);
    const StartParams& params = sessionRecord().starts[0];
    const AudioFormat& audio = sessionRecord().audioFormats[0];
    EXPECT_EQ(params.frameCount, 100);
    EXPECT_EQ(params.width, 80);
    EXPECT_EQ(params.height, 60);
    EXPECT_EQ(params.frameRate, 50);
    EXPECT_EQ(params.interlaced, 1);
    EXPECT_EQ(params.videoBitRate, c.videoBitRate);
    EXPECT_EQ(params.vbr, c.vbr);
    EXPECT_EQ(params.quality, c.quality);
    EXPECT_EQ(params.gopSize, 15);
    EXPECT_TRUE(params.fastStart);
    EXPECT_EQ(params.stereo, c.stereo);
    EXPECT_EQ(audio.audioOn, c.channels > 0);
    EXPECT_EQ(audio.channels, c.channels);
    EXPECT_EQ(audio.channelMask, c.mask);
    EXPECT_EQ(params.audioChannels, c.channels);
    EXPECT_EQ(params.audioBitRate, c.audioBitRate);
    // Without any channel, every audio field of the start is zero.
    EXPECT_EQ(params.audioSampleRate, c.channels > 0 ? 48000 : 0);
    EXPECT_EQ(params.audioBitsPerSample, c.channels > 0 ? 16 : 0);
    EXPECT_EQ(params.audioBytesPerSample, c.channels > 0 ? 2 : 0);
    EXPECT_EQ(params.audioFlags, c.channels > 0 ? 4 : 0);
    // No audio is queued when no channel is taken.
    EXPECT_EQ(sessionRecord().audio.empty(), c.channels == 0);
}

// lh264vidbitrate 5000 becomes 5000000, a thousand times the panel value; lh264quality -1 becomes
// 5; with six host channels but a limit of 2, only the first two are taken; the stereo case takes
// channels 1 and 2 even with boxes 3 and 4 checked.
INSTANTIATE_TEST_SUITE_P(
    Settings, EntryPointStartTest,
    ::testing::Values(
        StartCase{"PanelDefaults", {}, 2, 16, 2, 0b11, 192000, 10000000, 0, 1, false},
        StartCase{"AudioQualityAboveTheListIs192k",
                  {{"lh264audbitrate", 7}},
                  2,
                  16,
                  2,
                  0b11,
                  192000,
                  10000000,
                  0,
                  1,
                  false},
        StartCase{
            "AudioQualityMaximumIsZero", {{"lh264audbitrate", 5}}, 2, 16, 2, 0b11, 0, 10000000, 0, 1, false},
        StartCase{
            "AudioQuality164k", {{"lh264audbitrate", 2}}, 2, 16, 2, 0b11, 164000, 10000000, 0, 1, false},
        StartCase{"VbrAtFiveMegabits",
                  {{"lh264vidbitrate", 5000}, {"lh264bitratemode", 1}},
                  2,
                  16,
                  2,
                  0b11,
                  192000,
                  5000000,
                  1,
                  1,
                  false},
        StartCase{"NegativeQualityIsLimitedTo5",
                  {{"lh264quality", -1}},
                  2,
                  16,
                  2,
                  0b11,
                  192000,
                  10000000,
                  0,
                  5,
                  false},
        StartCase{"StereoTakesTheFirstTwoOfSix",
                  {{"lh264stereo", 1}, {"lh264audioChan3", 1}, {"lh264audioChan4", 1}},
                  6,
                  16,
                  2,
                  0b11,
                  192000,
                  10000000,
                  0,
                  1,
                  true},
        StartCase{
            "CheckedBoxesOfSix",
            {{"lh264audioChan1", 0}, {"lh264audioChan2", 1}, {"lh264audioChan4", 1}, {"lh264audioChan6", 1}},
            6,
            16,
            3,
            0b101010,
            192000,
            10000000,
            0,
            1,
            false},
        StartCase{"ChannelsWithoutBoxesAreNotSelected", {}, 6, 2, 2, 0b11, 192000, 10000000, 0, 1, false},
        StartCase{"NoCheckedBoxMeansNoAudio",
                  {{"lh264audioChan1", 0}, {"lh264audioChan2", 0}},
                  2,
                  16,
                  0,
                  0,
                  0,
                  10000000,
                  0,
                  1,
                  false},
        StartCase{"HostWithoutAudio", {}, 0, 16, 0, 0, 0, 10000000, 0, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The converted picture --------------------------------------------------------------------
struct PictureCase {
    const char* name;
    int width;
    int height;
    bool bottomUp;
    // Bytes per line that the queued image must have: in these cases the larger of three bytes per
    // pixel and whole 16-byte groups of six pixels, so width 4 gives 16 (12 against 16) and width
    // 62 gives 186 (186 against 11 groups, 176).
    int pitch;
};
class EntryPointPictureTest : public EntryPointTest, public ::testing::WithParamInterface<PictureCase> {};

// The 10-bit sample `index` (0..11 within a group: Cb Y Cr Y Cb Y Cr Y Cb Y Cr Y) of a v210 line.
unsigned v210Sample(const uint8_t* line, int group, int index) {
    // Each 16-byte group holds four little-endian 32-bit words of three 10-bit samples each;
    // sample 7 is in the third word (bytes 8 to 11), at bits 10 to 19.
    const uint8_t* word = line + 16 * group + 4 * (index / 3);
    // The last byte is widened to uint32_t before the shift by 24, since the int it would
    // otherwise be promoted to could not hold a set top bit.
    const uint32_t value =
        word[0] | (word[1] << 8) | (word[2] << 16) | (static_cast<uint32_t>(word[3]) << 24);
    return (value >> (10 * (index % 3))) & 0x3ff;
}

TEST_P(EntryPointPictureTest, QueuesTheHostsV210LinesUpright) {
    const PictureCase& c = GetParam();
    createdHost();
    HostPicture picture = export_host::testPattern(c.width, c.height, 3);
    // Turns the pattern into a bottom-up picture by storing row y of each plane at row h-1-y, so
    // the upright lines must come back out.
    if (c.bottomUp) {
        HostPicture stored(c.width, c.height);
        stored.bottomUp = true;
        for (int plane = 0; plane < 3; ++plane) {
            // Planes 1 and 2 are chroma and use the picture's chroma size.
            const int w = plane ? picture.chromaWidth() : c.width;
            const int h = plane ? picture.chromaHeight() : c.height;
            for (int y = 0; y < h; ++y) {
                std::copy_n(picture.plane(plane) + y * w, w, stored.plane(plane) + (h - 1 - y) * w);
            }
        }
        picture = stored;
    }
    ASSERT_TRUE(host_->sendFrame(picture, 0, "a.mp4", 25));
    ASSERT_EQ(sessionRecord().images.size(), 1u);
    const plugin_test::QueuedImage& image = sessionRecord().images[0];
    ASSERT_EQ(image.bytes, c.pitch * c.height);
    for (int y = 0; y < c.height; ++y) {
        const uint8_t* line = image.pixels.data() + static_cast<size_t>(y) * c.pitch;
        for (int x = 0; x < c.width; ++x) {
            // Pixel x=9 lies in group 1 as its fourth pixel: its luma is sample 7, and its chroma
            // pair (pixels 8 and 9) has Cb at sample 4 and Cr at sample 6.
            const int group = x / 6, inGroup = x % 6, pair = inGroup / 2;
            // 8-bit samples are expected shifted left by two into 10 bits; chroma is taken from
            // the half-size planes at x/2, y/2, so each chroma line serves two picture lines.
            ASSERT_EQ(v210Sample(line, group, 2 * inGroup + 1), picture.sample(0, x, y) << 2u)
                << x << "," << y;
            ASSERT_EQ(v210Sample(line, group, 4 * pair), picture.sample(1, x / 2, y / 2) << 2u)
                << x << "," << y;
            ASSERT_EQ(v210Sample(line, group, 4 * pair + 2), picture.sample(2, x / 2, y / 2) << 2u)
                << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EntryPointPictureTest,
                         ::testing::Values(PictureCase{"Width4LinesLongerThan3PerPixel", 4, 8, false, 16},
                                           PictureCase{"Width7BottomUp", 7, 6, true, 32},
                                           PictureCase{"Width62BottomUp", 62, 10, true, 186},
                                           PictureCase{"Width64", 64, 48, false, 192}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

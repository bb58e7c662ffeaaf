// AAC encoding of a file's audio: frame geometry over blocks of any length, the configuration
// handed to FAAC, the drain at close, and the real library's frames decoded by ffmpeg.
#include "aac_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "../../peers/media/decoded_audio.h"
#include "test_folders.h"
#include "veltcore.h"
#include "veltcore_testing.h"

namespace {

// A FAAC stand-in that records its calls: 1024 samples per channel a frame, no output for
// the first call (look-ahead), then a frame of 100 + n bytes for the n-th call.
struct RecordingFaac {
    static inline std::vector<unsigned> inputs;  // samplesInput of each encode call with input
    static inline faacEncConfiguration config{};
    // When set, setConfiguration answers 0 instead of 1, so open sees its configuration refused.
    static inline bool refuse = false;
    static inline int held = 0;  // frames the drain still gives
    static inline bool closed = false;
    static inline std::vector<int> failing;  // encode calls with input (from 1) that answer -1

    // The lambdas capture nothing and reach the recording only through these static members, so
    // every test calls api() first to clear what an earlier test left; two drain frames are held
    // each time.
    static FaacApi api() {
        inputs.clear();
        config = {};
        refuse = false;
        held = 2;
        closed = false;
        failing.clear();
        FaacApi faac;
        // The input size is 1024 samples per channel counted over all channels, so a stereo open
        // reports 2048, and each later encode call with input gets samplesInput 2048.
        faac.open = [](unsigned long, unsigned int channels, unsigned long* in, unsigned long* max) {
            *in = 1024ul * channels;
            *max = 768ul * channels;
            return faacEncHandle(&config);
        };
        faac.getCurrentConfiguration = [](faacEncHandle) { return &config; };
        faac.setConfiguration = [](faacEncHandle, faacEncConfigurationPtr) { return refuse ? 0 : 1; };
        faac.getDecoderSpecificInfo = [](faacEncHandle, unsigned char**, unsigned long*) { return -1; };
        faac.encode = [](faacEncHandle, int32_t* input, unsigned int samples, unsigned char* out,
                         unsigned int) {
            // A null input is a drain call: held counts 2, 1, 0, so two calls give 300 bytes each
            // and the third gives 0, which ends the drain.
            if (!input) return held-- > 0 ? 300 : 0;
            inputs.push_back(samples);
            const int n = static_cast<int>(inputs.size());
            // Failing calls are checked before the look-ahead call, so the first call could be
            // made to fail too; a failing call is still recorded in inputs.
            if (std::find(failing.begin(), failing.end(), n) != failing.end()) return -1;
            if (n == 1) return 0;
            // The call number goes into the first byte, so each frame written can be told from the
            // others.
            out[0] = static_cast<unsigned char>(n);
            return 100 + n;
        };
        faac.close = [](faacEncHandle) {
            closed = true;
            return 0;
        };
        return faac;
    }
};

std::vector<uint8_t> silence(int samples, int channels) {
    // Two zero bytes per sample per channel: 1920 stereo samples give 7680 bytes.
    return std::vector<uint8_t>(static_cast<size_t>(samples) * channels * 2);
}

// The first block holds 1920 samples per channel: one whole frame of 1024 goes to the encoder, and
// 896 wait for the next block.
TEST(AacAudioTest, StereoBlocksOf1920SamplesEncodeOneFrameThenTwo) {
    const FaacApi faac = RecordingFaac::api();
    AacAudio audio(faac);
    ASSERT_EQ(audio.open(48000, 2, 192000), AacAudio::OpenResult::kOpened);
    EXPECT_EQ(audio.samplesPerChannel(), 1024u);
    std::vector<int> written;
    auto sink = [&](const uint8_t*, int bytes) { written.push_back(bytes); };
    const auto block = silence(1920, 2);
    audio.encode(block.data(), static_cast<int>(block.size()), 1920, sink);
    EXPECT_EQ(RecordingFaac::inputs.size(), 1u) << "896 samples left over";
    EXPECT_TRUE(written.empty()) << "FAAC's first call gives nothing, so nothing is written";
    // The 896 held samples plus 1920 new ones make 2816, enough for two frames (calls two and
    // three) with 768 left over; call one gave no bytes, and calls two and three give 102 and 103.
    audio.encode(block.data(), static_cast<int>(block.size()), 1920, sink);
    EXPECT_EQ(RecordingFaac::inputs, (std::vector<unsigned>{2048, 2048, 2048})) << "768 samples left over";
    EXPECT_EQ(written, (std::vector<int>{102, 103}));

    // Drains the two held frames into the sink before closing the handle.
    audio.drainAndClose(sink);
    EXPECT_EQ(written, (std::vector<int>{102, 103, 300, 300})) << "each held frame with its full size";
    EXPECT_TRUE(RecordingFaac::closed);
    EXPECT_FALSE(audio.isOpen());
}

// Blocks shorter than a frame (800 samples at 60 frames per second) or of changing lengths
// gather without overrunning the buffer (AddressSanitizer watches), and every whole frame of
// samples is encoded once.
struct BlockCase {
    const char* name;
    std::vector<int> blocks;  // samples per channel
    int channels;
};

class BlockLengthTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockLengthTest, EncodesEveryWholeFrame) {
    const FaacApi faac = RecordingFaac::api();
    AacAudio audio(faac);
    const int channels = GetParam().channels;
    ASSERT_EQ(audio.open(48000, channels, 0), AacAudio::OpenResult::kOpened);
    long total = 0;
    for (int samples : GetParam().blocks) {
        const auto block = silence(samples, channels);
        // No sink is given; only the number of encode calls is checked.
        audio.encode(block.data(), static_cast<int>(block.size()), samples, {});
        total += samples;
    }
    // A block's remainder waits for the next block, so the calls come to the whole frames in the
    // total: Sixty gives 72000 / 1024 = 70, Changing 14154 / 1024 = 13, SixChannels 48030 / 1024 =
    // 46 and Mono 58800 / 1024 = 57.
    EXPECT_EQ(static_cast<long>(RecordingFaac::inputs.size()), total / 1024);
}

INSTANTIATE_TEST_SUITE_P(Blocks, BlockLengthTest,
                         ::testing::Values(BlockCase{"Sixty", std::vector<int>(90, 800), 2},
                                           BlockCase{"Changing", {1, 3000, 7, 1023, 1025, 5000, 2, 4096}, 2},
                                           BlockCase{"SixChannels", std::vector<int>(30, 1601), 6},
                                           BlockCase{"Mono", std::vector<int>(40, 1470), 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The library drops a frame it cannot deliver: the file loses that frame only, and the loss is
// reported once, as an encoder that fails for good fails every call.
TEST(AacAudioTest, FailedEncodeCallsAreReportedOnceAndTheNextFramesStillWritten) {
    const FaacApi faac = RecordingFaac::api();
    // Calls three and four answer -1. With blocks of exactly 1024 samples, each of the five blocks
    // makes one call, so call one gives nothing, call two 102 bytes and call five 105 bytes.
    RecordingFaac::failing = {3, 4};
    AacAudio audio(faac);
    ASSERT_EQ(audio.open(48000, 2, 192000), AacAudio::OpenResult::kOpened);
    std::vector<int> written;
    auto sink = [&](const uint8_t*, int bytes) { written.push_back(bytes); };
    // Capture starts before the first encode, so every error from the five calls is caught.
    veltcore_testing::start_capture();
    const auto block = silence(1024, 2);
    for (int frame = 0; frame < 5; ++frame)
        audio.encode(block.data(), static_cast<int>(block.size()), 1024, sink);
    const auto errors = veltcore_testing::captured_texts(QV_MSG_ERROR);
    veltcore_testing::stop_capture();
    EXPECT_EQ(written, (std::vector<int>{102, 105}));
    // One error line for two failed calls.
    EXPECT_EQ(errors,
              std::vector<std::string>{
                  "LH264: AAC encoder failed to deliver a frame; its audio is missing from the file"});
    // Closed without a drain, so the held frames are never asked for.
    audio.close();
}

TEST(AacAudioTest, ABlockWhoseSizeDoesNotMatchItsSamplesIsSkipped) {
    const FaacApi faac = RecordingFaac::api();
    AacAudio audio(faac);
    ASSERT_EQ(audio.open(48000, 2, 0), AacAudio::OpenResult::kOpened);
    // 2048 mono samples give 4096 bytes where a stereo encoder needs 2048 × 2 × 2 = 8192, so
    // encode passes nothing to FAAC.
    const auto block = silence(2048, 1);  // mono bytes handed to a stereo encoder
    audio.encode(block.data(), static_cast<int>(block.size()), 2048, {});
    EXPECT_TRUE(RecordingFaac::inputs.empty());
}

struct ConfigCase {
    const char* name;
    int bitRate;
    unsigned long expected;
};

class ConfigurationTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigurationTest, AsksForRawAacLcFromSixteenBitSamples) {
    const FaacApi faac = RecordingFaac::api();
    AacAudio audio(faac);
    ASSERT_EQ(audio.open(44100, 2, GetParam().bitRate), AacAudio::OpenResult::kOpened);
    const faacEncConfiguration& config = RecordingFaac::config;
    EXPECT_EQ(config.bitRate, GetParam().expected) << "handed on unchanged";
    EXPECT_EQ(config.mpegVersion, unsigned{MPEG4});
    EXPECT_EQ(config.aacObjectType, unsigned{LOW});
    EXPECT_EQ(config.allowMidside, 1u);
    EXPECT_EQ(config.useLfe, 0u);
    EXPECT_EQ(config.useTns, 0u);
    EXPECT_EQ(static_cast<unsigned long>(config.quantqual),
              100ul);  // by value: the packed member is misaligned
    EXPECT_EQ(config.outputFormat, unsigned{RAW_STREAM});
    EXPECT_EQ(config.inputFormat, unsigned{FAAC_INPUT_16BIT});
}

// A bit rate of 0 is expected to reach FAAC as 0.
INSTANTIATE_TEST_SUITE_P(Rates, ConfigurationTest,
                         ::testing::Values(ConfigCase{"Maximum", 0, 0},
                                           ConfigCase{"Kbps164", 164000, 164000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AacAudioTest, ARefusedConfigurationClosesTheEncoder) {
    const FaacApi faac = RecordingFaac::api();
    // open must close the handle it got and report the refusal, leaving the AacAudio not open.
    RecordingFaac::refuse = true;
    AacAudio audio(faac);
    EXPECT_EQ(audio.open(48000, 2, 0), AacAudio::OpenResult::kConfigurationRefused);
    EXPECT_TRUE(RecordingFaac::closed);
    EXPECT_FALSE(audio.isOpen());
}

// ---- The real library -------------------------------------------------------------------
std::vector<uint8_t> adtsHeader(int frameBytes, int channels) {
    // The ADTS frame length counts the 7-byte header, which carries no CRC because the
    // protection-absent bit in 0xf1 is set.
    const int length = frameBytes + 7;
    const int rateIndex = 3;  // 48000
    return {0xff,
            0xf1,
            static_cast<uint8_t>((1 << 6) | (rateIndex << 2) | (channels >> 2)),
            static_cast<uint8_t>(((channels & 3) << 6) | (length >> 11)),
            static_cast<uint8_t>((length >> 3) & 0xff),
            static_cast<uint8_t>(((length & 7) << 5) | 0x1f),
            0xfc};
}

TEST(AacAudioTest, TheLibrarysFramesDecodeToTheSinesThatWentIn) {
    FaacLibrary library;
    // Loads the real FAAC library found under the test root folder.
    ASSERT_TRUE(library.load(plugin_test::rootFolder().c_str()));
    plugin_test::TempFolder folder;
    const std::string path = folder.path() + "/tones.aac";
    std::ofstream stream(path, std::ios::binary);
    {
        // The encoder lives in an inner scope, so it is closed and destroyed before
        // library.unload() removes the code its api points at.
        AacAudio audio(library.api());
        ASSERT_EQ(audio.open(48000, 2, 128000), AacAudio::OpenResult::kOpened);
        // Each raw frame gets an ADTS header so the file can be decoded on its own.
        auto sink = [&](const uint8_t* frame, int bytes) {
            const auto header = adtsHeader(bytes, 2);
            stream.write(reinterpret_cast<const char*>(header.data()), 7);
            stream.write(reinterpret_cast<const char*>(frame), bytes);
        };
        const double frequencies[2] = {750, 1500};
        std::vector<int16_t> block(2 * 1920);
        // 25 blocks of 1920 samples make 48000 samples per channel, one second at 48000 Hz.
        for (int frame = 0; frame < 25; ++frame) {
            for (int n = 0; n < 1920; ++n) {
                // Time runs on across blocks, so each channel is one unbroken sine.
                const double t = (frame * 1920 + n) / 48000.0;
                for (int c = 0; c < 2; ++c) {
                    // The amplitude of 8192 is a quarter of 16-bit full scale; samples are
                    // interleaved, left then right.
                    block[2 * n + c] =
                        static_cast<int16_t>(8192 * std::sin(2 * std::numbers::pi * frequencies[c] * t));
                }
            }
            // 3840 samples of 2 bytes each make 7680 bytes for 1920 samples per channel.
            audio.encode(reinterpret_cast<const uint8_t*>(block.data()), static_cast<int>(block.size() * 2),
                         1920, sink);
        }
        audio.drainAndClose(sink);
    }
    stream.close();
    // Unloaded only after the encoder is gone and the file is closed.
    library.unload();

    const media_peer::DecodedAudio decoded = media_peer::decodeAudio(path);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.channels, 2);
    EXPECT_EQ(decoded.sampleRate, 48000);
    const long samples = static_cast<long>(decoded.samples[0].size());
    // Allows two frames of 1024 samples either way.
    EXPECT_NEAR(samples, 48000, 2 * 1024) << "one second, give or take the encoder's delay and last frame";
    // Left and right must each peak within 3 Hz of the 750 Hz and 1500 Hz tones written.
    EXPECT_NEAR(media_peer::peakFrequency(decoded.samples[0], 8192, 16384, 48000), 750, 3);
    EXPECT_NEAR(media_peer::peakFrequency(decoded.samples[1], 8192, 16384, 48000), 1500, 3);
}

}  // namespace

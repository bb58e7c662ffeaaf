// The FAAC-compatible library, checked by decoding its output with ffmpeg.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <vector>

#include "decoded_audio.h"
#include "faac.h"
#include "mp4v2_compat.h"

namespace {

// One encoding run: each non-empty output of faacEncEncode as its own frame, and how many calls
// answered 0 before the first frame came.
struct Encoded {
    std::vector<std::vector<uint8_t>> frames;
    int callsBeforeOutput = 0;
};

// Each test gets a new folder under /tmp for the files it hands to the decoder; TearDown deletes
// it with its contents.
class FaacTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/faac_test_XXXXXX";
        // mkdtemp fills in the XXXXXX inside the array itself, so the pattern must be a writable
        // char array and not a string literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Encodes 16-bit interleaved PCM, frame by frame, and drains the encoder.
    static Encoded encode(faacEncHandle encoder, const std::vector<int16_t>& pcm, unsigned long inputSamples,
                          unsigned long maxOutput) {
        Encoded result;
        std::vector<uint8_t> out(maxOutput);
        bool seenOutput = false;
        // A negative answer fails the test. A 0 before any output counts as a held-back call; a 0
        // after output is not counted.
        auto keep = [&](int bytes) {
            EXPECT_GE(bytes, 0);
            if (bytes > 0) {
                result.frames.emplace_back(out.begin(), out.begin() + bytes);
                seenOutput = true;
            } else if (!seenOutput) {
                ++result.callsBeforeOutput;
            }
        };
        // inputSamples counts the samples of all channels together, so 2048 for stereo is 1024 per
        // channel; the last call may pass fewer, pcm.size() - at.
        for (size_t at = 0; at < pcm.size(); at += inputSamples) {
            const auto count = static_cast<unsigned>(std::min<size_t>(inputSamples, pcm.size() - at));
            // The int16_t samples pass through the int32_t* parameter; the library reads them as
            // 16-bit because open16Bit set FAAC_INPUT_16BIT.
            keep(faacEncEncode(encoder, reinterpret_cast<int32_t*>(const_cast<int16_t*>(pcm.data() + at)),
                               count, out.data(), static_cast<unsigned>(out.size())));
        }
        // With null input and 0 samples the encoder hands out what it still holds, one frame per
        // call, until it answers 0.
        for (int bytes; (bytes = faacEncEncode(encoder, nullptr, 0, out.data(),
                                               static_cast<unsigned>(out.size()))) > 0;) {
            keep(bytes);
        }
        return result;
    }

    // faacEncOpen fills inputSamples and maxOutput. A refused rate or channel count gives null,
    // which each caller asserts against, and the configuration must be accepted (answer 1).
    static faacEncHandle open16Bit(unsigned long rate, unsigned channels, unsigned outputFormat,
                                   unsigned long bitRate, unsigned long& inputSamples,
                                   unsigned long& maxOutput, unsigned useLfe = 0) {
        faacEncHandle encoder = faacEncOpen(rate, channels, &inputSamples, &maxOutput);
        if (!encoder) return nullptr;
        faacEncConfigurationPtr config = faacEncGetCurrentConfiguration(encoder);
        config->inputFormat = FAAC_INPUT_16BIT;
        config->outputFormat = outputFormat;
        config->bitRate = bitRate;
        config->useLfe = useLfe;
        EXPECT_EQ(faacEncSetConfiguration(encoder, config), 1);
        return encoder;
    }

    // An empty vector signals a failed call; otherwise the library's buffer is copied and then
    // released with free.
    static std::vector<uint8_t> decoderSpecificInfo(faacEncHandle encoder) {
        unsigned char* info = nullptr;
        unsigned long size = 0;
        if (faacEncGetDecoderSpecificInfo(encoder, &info, &size) != 0) return {};
        std::vector<uint8_t> bytes(info, info + size);
        free(info);
        return bytes;
    }

    // ADTS frames as they are.
    std::string writeStream(const Encoded& encoded) const {
        // ADTS frames carry their own headers, so written back to back they form a stream the
        // decoder reads directly.
        const std::string path = folder_ + "/stream.aac";
        std::ofstream file(path, std::ios::binary);
        for (const auto& frame : encoded.frames)
            file.write(reinterpret_cast<const char*>(frame.data()), frame.size());
        return path;
    }

    // Raw frames as the one track of an MP4 file, described by the library's decoder information.
    std::string writeMp4(const Encoded& encoded, unsigned long sampleRate,
                         const std::vector<uint8_t>& decoderInfo) const {
        const std::string path = folder_ + "/stream.mp4";
        // The track's time scale is the sample rate and each sample lasts 1024 ticks, one AAC
        // frame. MP4_INVALID_DURATION keeps that default, and true marks every frame as a sync
        // sample.
        MP4FileHandle file = MP4Create(path.c_str(), 0, 0);
        const MP4TrackId track =
            MP4AddAudioTrack(file, static_cast<uint32_t>(sampleRate), 1024, MP4_MPEG4_AUDIO_TYPE);
        EXPECT_TRUE(MP4SetTrackESConfiguration(file, track, decoderInfo.data(),
                                               static_cast<uint32_t>(decoderInfo.size())));
        for (const auto& frame : encoded.frames) {
            EXPECT_TRUE(MP4WriteSample(file, track, frame.data(), static_cast<uint32_t>(frame.size()),
                                       MP4_INVALID_DURATION, 0, true));
        }
        EXPECT_TRUE(MP4Close(file));
        return path;
    }

    std::string folder_;
};

// ---- A tone comes back as the same tone, at the same level and length -------------------------
struct ToneCase {
    const char* name;
    unsigned long sampleRate;
    std::vector<double> frequencies;    // per input channel, in the encoder's (AAC) channel order
    std::vector<int> decodedChannelOf;  // ffmpeg's channel index of each input channel
    const char* layout;                 // as ffprobe names it; null where FFmpeg names none
    unsigned useLfe = 0;
};

// gtest prints a parameter through this overload, so it shows the case's name instead of its
// bytes.
void PrintTo(const ToneCase& c, std::ostream* out) {
    *out << c.name;
}

class FaacToneTest : public FaacTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(FaacToneTest, DecodesToTheSameToneLevelAndLength) {
    const ToneCase& tone = GetParam();
    const unsigned channels = static_cast<unsigned>(tone.frequencies.size());
    // The tone lasts one second: sampleRate samples per channel (48000, say), interleaved as pcm[n
    // * channels + c].
    const size_t samples = tone.sampleRate;  // one second
    constexpr double kAmplitude = 0.5;
    std::vector<int16_t> pcm(samples * channels);
    for (size_t n = 0; n < samples; ++n) {
        for (unsigned c = 0; c < channels; ++c) {
            const double phase =
                2 * std::numbers::pi * tone.frequencies[c] * static_cast<double>(n) / tone.sampleRate;
            // The peak is 32767 × 0.5 = 16383.5, which lround rounds away from zero to 16384.
            pcm[n * channels + c] = static_cast<int16_t>(std::lround(32767 * kAmplitude * std::sin(phase)));
        }
    }
    // A layout with a channel configuration (the ones FFmpeg names) is decoded from ADTS; one
    // without goes into an MP4 track, where only the library's decoder information says what the
    // stream carries.
    const bool withConfiguration = tone.layout != nullptr;
    unsigned long inputSamples = 0, maxOutput = 0;
    // 96000 bits per second for each channel, as BitRateIsPerChannel checks.
    faacEncHandle encoder = open16Bit(tone.sampleRate, channels, withConfiguration ? ADTS_STREAM : RAW_STREAM,
                                      96000, inputSamples, maxOutput, tone.useLfe);
    ASSERT_NE(encoder, nullptr);
    const std::vector<uint8_t> info = decoderSpecificInfo(encoder);
    const Encoded encoded = encode(encoder, pcm, inputSamples, maxOutput);
    faacEncClose(encoder);
    ASSERT_GE(info.size(), 2u);
    // An AudioSpecificConfig starts with 5 bits of object type and 4 of rate index, so bits 6 to 3
    // of the second byte hold the channel configuration. It must be nonzero exactly when the case
    // names a layout.
    EXPECT_EQ(((info[1] >> 3) & 15) != 0, withConfiguration) << "channel configuration";

    const media_peer::DecodedAudio decoded = media_peer::decodeAudio(
        withConfiguration ? writeStream(encoded) : writeMp4(encoded, tone.sampleRate, info));
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.channels, static_cast<int>(channels));
    EXPECT_EQ(decoded.sampleRate, static_cast<int>(tone.sampleRate));
    if (tone.layout) {
        EXPECT_EQ(decoded.channelLayout, tone.layout);
    }
    // The decoder also returns the encoder's one frame of priming samples.
    const double decodedLength = static_cast<double>(decoded.samples[0].size()) - 1024;
    // The stream ends on a whole frame, so up to 1024 padding samples follow the input; hence the
    // tolerance of one frame.
    EXPECT_NEAR(decodedLength, static_cast<double>(samples), 1024);

    // One frequency bin for 8192 samples, 48000 / 8192 ≈ 5.9 Hz, is the tolerance of the peak
    // check.
    const double binWidth = static_cast<double>(tone.sampleRate) / 8192;
    for (unsigned c = 0; c < channels; ++c) {
        SCOPED_TRACE("input channel " + std::to_string(c));
        // decodedChannelOf turns AAC order into ffmpeg's order: in the 5.1 case, input channel 0
        // (the centre) is ffmpeg's channel 2.
        const auto& channel = decoded.samples[tone.decodedChannelOf[c]];
        EXPECT_NEAR(media_peer::peakFrequency(channel, 4096, 8192, decoded.sampleRate), tone.frequencies[c],
                    binWidth);
        const double level = media_peer::rms(channel, 4096, samples - 2048);
        // A sine of amplitude 0.5 has an RMS of 0.5 / √2 ≈ 0.354, and the decoded level must lie
        // within 1 dB of that.
        EXPECT_NEAR(20 * std::log10(level / (kAmplitude / std::sqrt(2.0))), 0.0, 1.0);
    }
}

// Each channel gets its own frequency, so a misplaced channel shows up as a wrong peak; the
// low-frequency channel gets 80 Hz.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FaacToneTest,
    ::testing::Values(
        ToneCase{"Mono48k", 48000, {1000}, {0}, "mono"},
        ToneCase{"Stereo48k", 48000, {1000, 1000}, {0, 1}, "stereo"},
        ToneCase{"Stereo44k1", 44100, {1000, 1000}, {0, 1}, "stereo"},
        // Centre, left, right, left and right surround, low-frequency effects.
        ToneCase{"SixChannelsWithLfeAs5Point1",
                 48000,
                 {600, 1000, 1400, 1800, 2200, 80},
                 {2, 0, 1, 4, 5, 3},
                 "5.1",
                 1},
        // Channel configuration 7: centre, front pair, outer front pair, surround pair, LFE.
        ToneCase{"EightChannelsWithLfeAsConfiguration7",
                 48000,
                 {600, 1000, 1400, 1800, 2200, 2600, 3000, 80},
                 {2, 0, 1, 6, 7, 4, 5, 3},
                 "7.1",
                 1},
        // Without low-frequency effects the last channel is a full-band back centre.
        ToneCase{
            "SixFullBandChannels", 48000, {600, 1000, 1400, 1800, 2200, 2600}, {2, 0, 1, 3, 4, 5}, nullptr},
        ToneCase{"EightFullBandChannels",
                 48000,
                 {600, 1000, 1400, 1800, 2200, 2600, 3000, 3400},
                 {2, 0, 1, 6, 7, 3, 4, 5},
                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The stream starts with one frame of encoder delay, which a reader must skip to start with the
// input: a tone from the first input sample on decodes from the 1025th sample on.
TEST_F(FaacTest, TheFirstInputSampleDecodesOneFrameLate) {
    // 8192 mono samples of 750 Hz at amplitude 16000, about 0.49 of full scale, so the 0.25
    // threshold below is about half the amplitude.
    constexpr size_t kSamples = 8 * 1024;
    std::vector<int16_t> pcm(kSamples);
    for (size_t n = 0; n < kSamples; ++n)
        pcm[n] =
            static_cast<int16_t>(std::lround(16000 * std::sin(2 * std::numbers::pi * 750 * n / 48000.0)));
    unsigned long inputSamples = 0, maxOutput = 0;
    faacEncHandle encoder = open16Bit(48000, 1, ADTS_STREAM, 64000, inputSamples, maxOutput);
    ASSERT_NE(encoder, nullptr);
    const Encoded encoded = encode(encoder, pcm, inputSamples, maxOutput);
    faacEncClose(encoder);
    const media_peer::DecodedAudio decoded = media_peer::decodeAudio(writeStream(encoded));
    ASSERT_TRUE(decoded.ok);
    const auto& samples = decoded.samples[0];
    // Finds the first decoded sample above 0.25. A sine reaches half its peak at phase π/6, a
    // twelfth of its period: 48000 / 750 / 12 ≈ 5.3 samples, hence 1024 + 5 with 8 samples of
    // slack.
    const auto loud =
        std::find_if(samples.begin(), samples.end(), [](float v) { return std::abs(v) > 0.25f; });
    ASSERT_NE(loud, samples.end());
    // The tone passes half its amplitude 0.11 ms after it starts.
    EXPECT_NEAR(static_cast<double>(loud - samples.begin()), 1024 + 5, 8);
}

// ---- The encoder's frame rhythm -------------------------------------------------------------
TEST_F(FaacTest, HoldsBackTheFirstFrameAndReleasesEverythingWhenDrained) {
    unsigned long inputSamples = 0, maxOutput = 0;
    faacEncHandle encoder = open16Bit(48000, 2, RAW_STREAM, 64000, inputSamples, maxOutput);
    ASSERT_NE(encoder, nullptr);
    // 2048 is 1024 samples per channel × 2 channels. 768 bytes is 6144 bits, the standard's
    // per-channel frame limit, so the buffer must hold that much for each channel.
    EXPECT_EQ(inputSamples, 2048u);
    EXPECT_GE(maxOutput, 2u * 768u);
    const std::vector<int16_t> silence(10 * inputSamples, 0);
    const Encoded encoded = encode(encoder, silence, inputSamples, maxOutput);
    // At least one call yields nothing because its frame is held back, which is why ten inputs end
    // in eleven frames.
    EXPECT_GE(encoded.callsBeforeOutput, 1);
    // Ten frames of input and the priming frame come out, then the drain answers 0.
    EXPECT_EQ(encoded.frames.size(), 11u);
    std::vector<uint8_t> out(maxOutput);
    // Once drained, a further drain call still answers 0, not a frame and not an error.
    EXPECT_EQ(faacEncEncode(encoder, nullptr, 0, out.data(), static_cast<unsigned>(out.size())), 0);
    faacEncClose(encoder);
}

// A frame the caller's buffer cannot take is lost, and only that one: kept, it would block
// every frame after it.
TEST_F(FaacTest, AFrameTooBigForTheCallersBufferIsDroppedAndTheNextOnesStillCome) {
    unsigned long inputSamples = 0, maxOutput = 0;
    faacEncHandle encoder = open16Bit(48000, 2, RAW_STREAM, 64000, inputSamples, maxOutput);
    ASSERT_NE(encoder, nullptr);
    // One call's worth of samples, all equal to 1000, reused by every call.
    std::vector<int16_t> frame(inputSamples, 1000);
    std::vector<uint8_t> out(maxOutput);
    auto encodeInto = [&](unsigned bufferSize) {
        return faacEncEncode(encoder, reinterpret_cast<int32_t*>(frame.data()),
                             static_cast<unsigned>(inputSamples), out.data(), bufferSize);
    };
    EXPECT_EQ(encodeInto(static_cast<unsigned>(maxOutput)), 0) << "the first frame is held back";
    // A frame is ready on this second call but 4 bytes cannot hold it, so the call answers -1 and
    // that frame is gone.
    EXPECT_EQ(encodeInto(4), -1);
    // Calls 3 to 10 each deliver a frame, so the dropped one does not hold up the frames after it.
    for (int call = 0; call < 8; ++call) EXPECT_GT(encodeInto(static_cast<unsigned>(maxOutput)), 0) << call;
    int drained = 0;
    while (faacEncEncode(encoder, nullptr, 0, out.data(), static_cast<unsigned>(maxOutput)) > 0) ++drained;
    EXPECT_EQ(drained, 2) << "of the eleven frames of ten inputs, one was dropped and eight delivered";
    faacEncClose(encoder);
}

// Dense audio: white noise at full scale in blocks of 1920 samples (a frame at 25 fps) that
// the host filled only half, the rest padded with silence. Such frames outgrow the standard's
// 6144 bits per channel; each must still fit the buffer the library announced, and none is lost.
struct DenseCase {
    const char* name;
    unsigned channels;
    unsigned long bitRate;  // per channel
};
void PrintTo(const DenseCase& c, std::ostream* out) {
    *out << c.name;
}

class FaacDenseTest : public FaacTest, public ::testing::WithParamInterface<DenseCase> {};

TEST_P(FaacDenseTest, EveryFrameFitsTheAnnouncedBufferAndNoneIsLost) {
    const unsigned channels = GetParam().channels;
    constexpr size_t kBlock = 1920;
    constexpr size_t kBlocks = 250;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> fullScale(-32768, 32767);
    // n counts sample instants across all channels; the zero fill leaves the second half of each
    // block silent.
    std::vector<int16_t> pcm(kBlocks * kBlock * channels, 0);
    for (size_t n = 0; n < kBlocks * kBlock; ++n) {
        // n % 1920 ≥ 960 marks the silent half of each block.
        if (n % kBlock >= kBlock / 2) continue;
        for (unsigned c = 0; c < channels; ++c)
            pcm[n * channels + c] = static_cast<int16_t>(fullScale(random));
    }
    unsigned long inputSamples = 0, maxOutput = 0;
    faacEncHandle encoder =
        open16Bit(48000, channels, RAW_STREAM, GetParam().bitRate, inputSamples, maxOutput);
    ASSERT_NE(encoder, nullptr);
    const Encoded encoded = encode(encoder, pcm, inputSamples, maxOutput);
    faacEncClose(encoder);

    // Ceiling division. For stereo, 250 × 1920 × 2 = 960000 samples over 2048 per call is 468.75,
    // giving 469 calls and 470 frames with the priming one.
    const size_t calls = (pcm.size() + inputSamples - 1) / inputSamples;
    EXPECT_EQ(encoded.frames.size(), calls + 1) << "every frame and the priming frame";
    size_t largest = 0;
    for (const auto& frame : encoded.frames) largest = std::max(largest, frame.size());
    // A frame is kept only when faacEncEncode returned its size, so the largest frame shows that
    // the announced maxOutput was enough.
    EXPECT_LE(largest, maxOutput);
    // 6144 bits is 768 bytes per channel, which is 1536 bytes for stereo and 6144 for eight
    // channels.
    EXPECT_GT(largest, 6144u / 8 * channels) << "the material is dense enough to pass the standard's limit";
}

INSTANTIATE_TEST_SUITE_P(Material, FaacDenseTest,
                         ::testing::Values(DenseCase{"Stereo192k", 2, 192000},
                                           DenseCase{"Stereo256k", 2, 256000},
                                           DenseCase{"SixChannels256k", 6, 256000},
                                           DenseCase{"EightChannels256k", 8, 256000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaacTest, BitRateIsPerChannel) {
    unsigned long inputSamples = 0, maxOutput = 0;
    faacEncHandle encoder = open16Bit(48000, 2, RAW_STREAM, 64000, inputSamples, maxOutput);
    ASSERT_NE(encoder, nullptr);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-12000, 12000);
    // Three seconds of stereo noise: 3 × 48000 sample instants × 2 channels.
    std::vector<int16_t> pcm(3 * 48000 * 2);
    for (auto& sample : pcm) sample = static_cast<int16_t>(noise(random));
    const Encoded encoded = encode(encoder, pcm, inputSamples, maxOutput);
    faacEncClose(encoder);
    size_t bytes = 0;
    for (const auto& frame : encoded.frames) bytes += frame.size();
    // The duration comes from the frames actually written, 1024 samples each. 288000 samples /
    // 2048 gives 141 calls, and with the priming frame that is 142 frames ≈ 3.03 s.
    const double seconds = static_cast<double>(encoded.frames.size()) * 1024 / 48000;
    // 64000 per channel times two channels, within 25 %.
    EXPECT_NEAR(static_cast<double>(bytes) * 8 / seconds, 2 * 64000, 0.25 * 2 * 64000);
}

TEST_F(FaacTest, RawFramesAreTheAdtsFramesWithoutHeaders) {
    std::vector<int16_t> pcm(4 * 2048);
    // One sinusoid runs over the interleaved buffer, so left and right differ by one step of the
    // sine.
    for (size_t n = 0; n < pcm.size(); ++n)
        pcm[n] = static_cast<int16_t>(8000 * std::sin(0.05 * static_cast<double>(n)));
    Encoded streams[2];
    // RAW_STREAM and ADTS_STREAM index the two-element array, which needs them to be 0 and 1.
    for (unsigned format : {RAW_STREAM, ADTS_STREAM}) {
        unsigned long inputSamples = 0, maxOutput = 0;
        faacEncHandle encoder = open16Bit(48000, 2, format, 64000, inputSamples, maxOutput);
        ASSERT_NE(encoder, nullptr);
        streams[format] = encode(encoder, pcm, inputSamples, maxOutput);
        faacEncClose(encoder);
    }
    ASSERT_EQ(streams[RAW_STREAM].frames.size(), streams[ADTS_STREAM].frames.size());
    for (size_t i = 0; i < streams[RAW_STREAM].frames.size(); ++i) {
        const auto& adts = streams[ADTS_STREAM].frames[i];
        // Each ADTS frame begins with the sync byte 0xff. Cutting off its 7-byte header (no CRC)
        // must leave exactly the raw frame.
        ASSERT_EQ(adts[0], 0xff);
        EXPECT_EQ(std::vector<uint8_t>(adts.begin() + 7, adts.end()), streams[RAW_STREAM].frames[i]);
    }
}

// ---- Opening, configuration, decoder information --------------------------------------------
struct OpenCase {
    const char* name;
    unsigned long sampleRate;
    unsigned channels;
};
// Not based on FaacTest: these cases only call faacEncOpen and need no folder.
class FaacRefusedOpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(FaacRefusedOpenTest, AnswersNoEncoder) {
    unsigned long inputSamples = 0, maxOutput = 0;
    EXPECT_EQ(faacEncOpen(GetParam().sampleRate, GetParam().channels, &inputSamples, &maxOutput), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaacRefusedOpenTest,
                         ::testing::Values(OpenCase{"RateOutsideMpeg4", 44000, 2},
                                           OpenCase{"Rate7350", 7350, 2}, OpenCase{"NoChannels", 48000, 0},
                                           OpenCase{"SevenChannels", 48000, 7},
                                           OpenCase{"SixteenChannels", 48000, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SpecificInfoCase {
    const char* name;
    unsigned long sampleRate;
    unsigned channels;
    uint8_t bytes[2];
};
class FaacSpecificInfoTest : public ::testing::TestWithParam<SpecificInfoCase> {};

// A freshly opened encoder, never configured, must give exactly the two bytes the case lists.
TEST_P(FaacSpecificInfoTest, IsTheAudioSpecificConfig) {
    unsigned long inputSamples = 0, maxOutput = 0;
    faacEncHandle encoder =
        faacEncOpen(GetParam().sampleRate, GetParam().channels, &inputSamples, &maxOutput);
    ASSERT_NE(encoder, nullptr);
    unsigned char* info = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(faacEncGetDecoderSpecificInfo(encoder, &info, &size), 0);
    ASSERT_EQ(size, 2u);
    EXPECT_EQ(info[0], GetParam().bytes[0]);
    EXPECT_EQ(info[1], GetParam().bytes[1]);
    free(info);
    faacEncClose(encoder);
}

// Six or eight full-band channels: channel configuration 0 and a program config element that
// names every channel, none of them low-frequency effects.
struct FullBandCase {
    const char* name;
    unsigned channels;
};
void PrintTo(const FullBandCase& c, std::ostream* out) {
    *out << c.name;
}

class FaacFullBandInfoTest : public FaacTest, public ::testing::WithParamInterface<FullBandCase> {};

TEST_P(FaacFullBandInfoTest, NamesEveryChannelInAProgramConfigElement) {
    unsigned long inputSamples = 0, maxOutput = 0;
    faacEncHandle encoder = open16Bit(48000, GetParam().channels, RAW_STREAM, 64000, inputSamples, maxOutput);
    ASSERT_NE(encoder, nullptr);
    const std::vector<uint8_t> info = decoderSpecificInfo(encoder);
    faacEncClose(encoder);
    // The two AudioSpecificConfig bytes are followed by the program config element, whose fixed
    // fields alone take up more than five bytes.
    ASSERT_GE(info.size(), 7u);
    EXPECT_EQ(info[0], 0x11);  // AAC-LC, 48 kHz ...
    EXPECT_EQ(info[1], 0x80);  // ... channel configuration 0, GASpecificConfig flags 0
    // The program config element starts at bit 16, right after the two bytes checked above.
    size_t bit = 16;
    // Reads count bits, most significant first, from position bit and moves past them: at bit 16,
    // read(4) gives the top four bits of info[2].
    auto read = [&](int count) {
        unsigned value = 0;
        for (int i = 0; i < count; ++i, ++bit) value = (value << 1) | ((info[bit / 8] >> (7 - bit % 8)) & 1);
        return value;
    };
    read(4);                                                 // element instance tag
    EXPECT_EQ(read(2), 1u);                                  // object type: LC
    EXPECT_EQ(read(4), 3u);                                  // 48 kHz
    const unsigned groups[3] = {read(4), read(4), read(4)};  // front, side, back elements
    EXPECT_EQ(read(2), 0u) << "low-frequency elements";
    read(3);  // associated data elements
    read(4);  // coupling channel elements
    // Each of the three mixdown entries is a presence bit followed, when set, by its field: 4 bits
    // for the mono and stereo ones, 3 for the matrix one.
    for (int mixdown = 0; mixdown < 3; ++mixdown) {
        if (read(1)) read(mixdown == 2 ? 3 : 4);
    }
    unsigned channels = 0;
    // Every front, side and back element is one bit (pair or single) plus a 4-bit tag. The
    // channels they add up to must equal the input's channel count.
    for (unsigned group : groups) {
        for (unsigned element = 0; element < group; ++element) {
            channels += read(1) ? 2 : 1;  // pair or single
            read(4);
        }
    }
    EXPECT_EQ(channels, GetParam().channels);
}

INSTANTIATE_TEST_SUITE_P(Counts, FaacFullBandInfoTest,
                         ::testing::Values(FullBandCase{"Six", 6}, FullBandCase{"Eight", 8}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Cases, FaacSpecificInfoTest,
                         ::testing::Values(SpecificInfoCase{"Stereo48k", 48000, 2, {0x11, 0x90}},
                                           SpecificInfoCase{"Mono44k1", 44100, 1, {0x12, 0x08}},
                                           SpecificInfoCase{"FivePointOne48k", 48000, 6, {0x11, 0xb0}},
                                           SpecificInfoCase{
                                               "EightChannelsAs7Point1", 48000, 8, {0x11, 0xb8}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FaacConfiguration, StartsWithFaacDefaultsAndRefusesWhatItCannotEncode) {
    unsigned long inputSamples = 0, maxOutput = 0;
    // These are the defaults of a fresh encoder, before any faacEncSetConfiguration.
    faacEncHandle encoder = faacEncOpen(48000, 2, &inputSamples, &maxOutput);
    ASSERT_NE(encoder, nullptr);
    faacEncConfigurationPtr config = faacEncGetCurrentConfiguration(encoder);
    EXPECT_EQ(config->version, FAAC_CFG_VERSION);
    EXPECT_EQ(config->mpegVersion, static_cast<unsigned>(MPEG4));
    EXPECT_EQ(config->aacObjectType, static_cast<unsigned>(LOW));
    EXPECT_EQ(config->inputFormat, static_cast<unsigned>(FAAC_INPUT_32BIT));
    EXPECT_EQ(config->outputFormat, static_cast<unsigned>(ADTS_STREAM));
    EXPECT_EQ(static_cast<unsigned long>(config->quantqual),
              100u);  // by value: the packed member is misaligned

    // Each attempt starts from a copy of the current configuration, so only the field under test
    // differs; a refusal answers 0.
    faacEncConfiguration wanted = *config;
    wanted.aacObjectType = MAIN;
    EXPECT_EQ(faacEncSetConfiguration(encoder, &wanted), 0);
    wanted = *config;
    wanted.inputFormat = FAAC_INPUT_24BIT;
    EXPECT_EQ(faacEncSetConfiguration(encoder, &wanted), 0);
    wanted = *config;
    wanted.bitRate = 10000000;  // far above what one channel's frame can hold
    ASSERT_EQ(faacEncSetConfiguration(encoder, &wanted), 1);
    // A rate that is too high is accepted but capped: 6144 bits per frame × 48000 / 1024 frames
    // per second = 288000.
    EXPECT_EQ(faacEncGetCurrentConfiguration(encoder)->bitRate, 288000u);
    faacEncClose(encoder);

    // Six full-band channels have no channel configuration for an ADTS header.
    encoder = faacEncOpen(48000, 6, &inputSamples, &maxOutput);
    ASSERT_NE(encoder, nullptr);
    wanted = *faacEncGetCurrentConfiguration(encoder);
    wanted.useLfe = 0;
    // Refused while the output is ADTS, then accepted once the output is raw.
    EXPECT_EQ(faacEncSetConfiguration(encoder, &wanted), 0);
    wanted.outputFormat = RAW_STREAM;
    EXPECT_EQ(faacEncSetConfiguration(encoder, &wanted), 1);
    faacEncClose(encoder);

    char* name = nullptr;
    char* copyright = nullptr;
    // Answers the configuration version and fills both pointers.
    EXPECT_EQ(faacEncGetVersion(&name, &copyright), FAAC_CFG_VERSION);
    EXPECT_NE(name, nullptr);
    EXPECT_NE(copyright, nullptr);
}

}  // namespace

// Picture and sound start together as a player presents them (ffmpeg, edit lists honoured): the
// host's first picture and its first audio sample both at time 0, with and without B-pictures
// (whose reordering delays every picture), with fast start and without.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>

#include "export_fixture.h"

namespace {

using namespace plugin_test;

constexpr double kTolerance = 0.010;  // seconds

struct SyncCase {
    const char* name;
    int gop;  // 15: B-pictures; 2: none
    double frameRate;
    int fastStart;
};
void PrintTo(const SyncCase& c, std::ostream* out) {
    *out << c.name;
}

// The index of the test-pattern frame among the first `candidates` that the first picture ffmpeg
// presents is closest to (mean absolute luma difference).
int firstPictureShown(const std::string& file, int width, int height, int candidates) {
    const std::string decoded = e2e::runCommand("ffmpeg -v error -i " + e2e::quoted(file) +
                                                " -map 0:v:0 -frames:v 1 -f rawvideo -pix_fmt yuv420p -");
    const auto lumaBytes = static_cast<size_t>(width) * height;
    if (decoded.size() < lumaBytes) return -1;
    int closest = -1;
    double smallest = std::numeric_limits<double>::max();
    for (int index = 0; index < candidates; ++index) {
        const HostPicture picture = export_host::testPattern(width, height, index);
        double difference = 0;
        for (size_t i = 0; i < lumaBytes; ++i) {
            difference += std::abs(static_cast<int>(static_cast<uint8_t>(decoded[i])) - picture.pixels[i]);
        }
        if (difference < smallest) {
            smallest = difference;
            closest = index;
        }
    }
    return closest;
}

class LipSyncTest : public ExportTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(LipSyncTest, TheFirstPictureAndTheFirstSoundBothStartAtZero) {
    Clip clip;
    clip.frames = 40;
    clip.gop = GetParam().gop;
    clip.frameRate = GetParam().frameRate;
    clip.fastStart = GetParam().fastStart;
    const std::string file = path("sync.mp4");
    ASSERT_TRUE(export_(instance(clip), clip, file));
    expectValidClip(file, clip);

    const double picture = e2e::firstFrameTime(file, "v:0");
    EXPECT_EQ(firstPictureShown(file, clip.width, clip.height, 3), 0)
        << "the host's first picture comes first";

    // The host's sines start at their first sample: the sound starts where the first channel
    // first passes half its amplitude (a sixth of a millisecond into the 500 Hz sine).
    const media_peer::DecodedAudio audio = media_peer::decodeAudio(file);
    ASSERT_TRUE(audio.ok);
    const auto& samples = audio.samples[0];
    const float half = static_cast<float>(export_host::kSineAmplitude / 32768 / 2);
    const auto onset =
        std::find_if(samples.begin(), samples.end(), [&](float sample) { return std::abs(sample) > half; });
    ASSERT_NE(onset, samples.end());
    const double sound = e2e::firstFrameTime(file, "a:0") +
                         static_cast<double>(onset - samples.begin()) / static_cast<double>(audio.sampleRate);

    EXPECT_NEAR(picture, 0, kTolerance);
    EXPECT_NEAR(sound, 0, kTolerance);
    EXPECT_NEAR(sound - picture, 0, kTolerance)
        << "sound leads the picture by " << 1000 * (picture - sound) << " ms";
}

INSTANTIATE_TEST_SUITE_P(Streams, LipSyncTest,
                         ::testing::Values(SyncCase{"BPicturesAt25", 15, 25, 1},
                                           SyncCase{"BPicturesAt25WithoutFastStart", 15, 25, 0},
                                           SyncCase{"NoBPicturesAt25", 2, 25, 1},
                                           SyncCase{"NoBPicturesAt25WithoutFastStart", 2, 25, 0},
                                           SyncCase{"BPicturesAtFilmRate", 15, 24000.0 / 1001, 0},
                                           SyncCase{"BPicturesAtNtscRate", 15, 30000.0 / 1001, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

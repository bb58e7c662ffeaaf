// Whole exports by export_host through the real plug-in, encoder module and AAC library, judged
// by ffprobe and ffmpeg: the panel's lowest video rate, and the level each stream declares.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "export_host_run.h"
#include "media_checks.h"
#include "stream_checks.h"
#include "test_folders.h"

namespace {

using plugin_test::HostRun;
using plugin_test::TempFolder;

class StreamLimits : public ::testing::Test {
  protected:
    TempFolder folder_;
    TempFolder temporary_;  // the module copies of these exports
};

struct RateModeCase {
    const char* name;
    const char* mode;
};
void PrintTo(const RateModeCase& c, std::ostream* out) {
    *out << c.name;
}
class LowestVideoRate : public StreamLimits, public ::testing::WithParamInterface<RateModeCase> {};

// 1 kbit/s is below what the encoder can aim at: the file is still written, at the encoder's
// lowest rate, and plays.
TEST_P(LowestVideoRate, OneKilobitASecondMakesAPlayableFile) {
    const std::string file = folder_.path() + "/lowest.mp4";
    const HostRun run = plugin_test::runExportHost(
        file, {"--frames", "25", "--video-kbps", "1", "--bitrate-mode", GetParam().mode}, temporary_.path());
    ASSERT_EQ(run.code, 0) << run.printed;
    EXPECT_EQ(e2e::readerErrors(file), "");
    const auto streams = e2e::streams(file);
    ASSERT_EQ(streams.size(), 2u);
    const auto video =
        std::find_if(streams.begin(), streams.end(), [](const e2e::Stream& s) { return s.type == "video"; });
    ASSERT_NE(video, streams.end());
    EXPECT_EQ(video->packets, 25);
}

INSTANTIATE_TEST_SUITE_P(Modes, LowestVideoRate,
                         ::testing::Values(RateModeCase{"Cbr", "cbr"}, RateModeCase{"Vbr", "vbr"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LevelCase {
    const char* name;
    const char* size;
    const char* fps;
    const char* quality;
    int level;       // level_idc the stream declares
    int dpb_frames;  // pictures of this size that the level's decoded picture buffer holds
};
void PrintTo(const LevelCase& c, std::ostream* out) {
    *out << c.name;
}
class DeclaredLevel : public StreamLimits, public ::testing::WithParamInterface<LevelCase> {};

// The lowest level whose limits the stream meets (macroblocks a second, frame size, bit rate and
// buffer, reference pictures), and never below the level of the picture class (4.1 for HD, 3.2
// for SD).
TEST_P(DeclaredLevel, IsTheLowestWhoseLimitsTheStreamMeets) {
    const LevelCase& c = GetParam();
    const std::string file = folder_.path() + "/level.mp4";
    const HostRun run = plugin_test::runExportHost(
        file,
        {"--frames", "4", "--size", c.size, "--fps", c.fps, "--quality", c.quality, "--audio-channels", "0"},
        temporary_.path());
    ASSERT_EQ(run.code, 0) << run.printed;
    EXPECT_EQ(e2e::readerErrors(file), "");
    EXPECT_EQ(module_test::probe_stream(file, "level"), "level=" + std::to_string(c.level) + "\n");
    EXPECT_EQ(module_test::traced_header(file, "level_idc"), c.level);
    const long long buffered = module_test::traced_header(file, "max_dec_frame_buffering");
    EXPECT_GE(buffered, 1);
    EXPECT_LE(buffered, c.dpb_frames);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeclaredLevel,
                         ::testing::Values(LevelCase{"Hd1080p50", "1920x1080", "50", "normal", 42, 4},
                                           LevelCase{"Hd1080p59_94", "1920x1080", "59.94", "normal", 42, 4},
                                           LevelCase{"Hd1080p25Kept", "1920x1080", "25", "normal", 41, 4},
                                           LevelCase{"Hd1080p25BestKept", "1920x1080", "25", "best", 41, 4},
                                           LevelCase{"Hd720p59_94Kept", "1280x720", "59.94", "normal", 41, 9},
                                           LevelCase{"Largest2048x1280", "2048x1280", "25", "normal", 50, 10},
                                           LevelCase{"SdKept", "720x576", "25", "normal", 32, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

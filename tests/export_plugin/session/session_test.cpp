// The encode session's life with a scripted module in place of the real one: a whole file, a
// module that fails mid-file, one that ends late, close steps that fail and a refused view.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "export_fixture.h"
#include "veltcore_testing.h"

namespace {

using namespace plugin_test;
using namespace std::chrono_literals;

class SessionTest : public ExportTest {
  protected:
    static void SetUpTestSuite() {
        // An I/P stream of a peer encoder, one access unit per picture in display order.
        stream_ = new TempFolder;
        const std::string file = stream_->path() + "/scripted.h264";
        media_peer::runCommand(
            "ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 60 -c:v libx264 "
            "-g 15 -bf 0 -x264-params aud=1 -f h264 '" +
            file + "'");
        setenv("SCRIPTED_MODULE_STREAM", file.c_str(), 1);
    }
    static void TearDownTestSuite() { delete stream_; }
    void TearDown() override {
        ExportTest::TearDown();
        veltcore_testing::stop_capture();
        for (const char* name : {"SCRIPTED_MODULE_FAIL_AT", "SCRIPTED_MODULE_LEAVE_DELAY",
                                 "SCRIPTED_MODULE_FAIL_CALLS", "SCRIPTED_MODULE_VIEW"}) {
            unsetenv(name);
        }
    }

    Host& scriptedInstance(const Clip& clip) {
        Host& host = instance(clip);
        useModuleForNextFile(host, "scripted_module.so");
        return host;
    }
    static size_t captured(int level, const std::string& text) {
        const auto lines = veltcore_testing::captured_texts(level);
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
    }

    static inline TempFolder* stream_ = nullptr;
};

TEST_F(SessionTest, AWholeFileWithItsAudio) {
    Clip clip;
    clip.frames = 30;
    Host& host = scriptedInstance(clip);
    if (IsSkipped()) return;
    const std::string file = path("whole.mp4");
    ASSERT_TRUE(export_(host, clip, file));
    expectValidClip(file, clip);
    EXPECT_FALSE(std::filesystem::exists(path("whole_SlowStart.mp4")));
}

TEST_F(SessionTest, AModuleErrorRefusesTheNextFrameAndKeepsWhatWasEncoded) {
    Clip clip;
    clip.frames = 200;  // far more than the module takes before it fails: the host must learn of it
    Host& host = scriptedInstance(clip);
    if (IsSkipped()) return;
    setenv("SCRIPTED_MODULE_FAIL_AT", "10", 1);
    const std::string file = path("failed.mp4");
    int refused = -1;
    for (int index = 0; index < clip.frames && refused < 0; ++index) {
        const auto started = std::chrono::steady_clock::now();
        if (!sendFrame(host, clip, index, file)) refused = index;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "frame " << index;
    }
    ASSERT_GT(refused, 10);
    EXPECT_TRUE(
        logged(host, "error",
               "KplLH264Encoder: the H264 encoder failed: scripted failure (scripted_module.cpp, 1)"));
    EXPECT_TRUE(logged(host, "error", "H.264 Encoder: Failed to encode/write video frame"));
    EXPECT_TRUE(host.endOutput()) << "the file was closed when the frame was refused";
    expectValidClip(file, clip, 10);
    EXPECT_FALSE(std::filesystem::exists(path("failed_SlowStart.mp4")));
}

TEST_F(SessionTest, CloseWaitsForALateEndAndSaysSoOnce) {
    Clip clip;
    clip.frames = 10;
    Host& host = scriptedInstance(clip);
    if (IsSkipped()) return;
    setenv("SCRIPTED_MODULE_LEAVE_DELAY", "2500", 1);
    veltcore_testing::start_capture();
    const std::string file = path("late.mp4");
    ASSERT_TRUE(export_(host, clip, file));
    EXPECT_EQ(captured(QV_MSG_WARN, "KplLH264Encoder: waiting for the encoder to finish"), 1u);
    expectValidClip(file, clip);
}

TEST_F(SessionTest, FailingCloseStepsAreEachReportedAndTheFileKeepsItsFinalName) {
    Clip clip;
    clip.frames = 10;
    Host& host = scriptedInstance(clip);
    if (IsSkipped()) return;
    setenv("SCRIPTED_MODULE_FAIL_CALLS", "1", 1);
    const std::string file = path("steps.mp4");
    for (int index = 0; index < clip.frames; ++index) ASSERT_TRUE(sendFrame(host, clip, index, file));
    EXPECT_FALSE(host.endOutput());
    EXPECT_TRUE(logged(host, "error", "KplLH264Encoder: failed to stop H264 session: "));
    EXPECT_TRUE(
        logged(host, "error", "KplLH264Encoder: failed to finish H264 session: scripted done failure"));
    EXPECT_TRUE(logged(host, "error", "KplLH264Encoder: failed to terminate H264 encoder: "));
    EXPECT_TRUE(logged(host, "error", "H.264 Encoder: Failed to close file"));
    // Not optimised: the file as written took the final name.
    const auto boxes = e2e::topLevelBoxes(file);
    EXPECT_GT(e2e::boxIndex(boxes, "moov"), e2e::boxIndex(boxes, "mdat"));
    EXPECT_FALSE(std::filesystem::exists(path("steps_SlowStart.mp4")));
    expectValidClip(file, clip);
    char temporary[260];
    ASSERT_GT(qvrv_get_temp_path(temporary, sizeof temporary), 0);
    EXPECT_FALSE(std::filesystem::exists(std::string(temporary) + "QvH2640.cod"))
        << "the slot was given back";
}

TEST_F(SessionTest, ASecondViewIsRefused) {
    Clip clip;
    clip.frames = 200;  // more than the module takes before it fails
    Host& host = scriptedInstance(clip);
    if (IsSkipped()) return;
    setenv("SCRIPTED_MODULE_VIEW", "1", 1);
    veltcore_testing::start_capture();
    const std::string file = path("view.mp4");
    bool refused = false;
    for (int index = 0; index < clip.frames && !refused; ++index)
        refused = !sendFrame(host, clip, index, file);
    host.endOutput();
    EXPECT_TRUE(refused);
    EXPECT_GE(captured(QV_MSG_ERROR, "KplLH264Encoder: multiview/stereo encoding not supported right now"),
              1u);
    EXPECT_TRUE(logged(host, "error", "KplLH264Encoder: the H264 encoder failed: no stream buffer"));
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing was encoded";
}

// A disk that fills up (a file size limit stands in for it): the export fails, and no broken
// file is left under the final name.
TEST_F(SessionTest, AFullDiskEndsTheFileWithoutLeavingABrokenOne) {
    Clip clip;
    clip.frames = 40;
    Host& host = scriptedInstance(clip);
    if (IsSkipped()) return;
    const std::string file = path("full.mp4");
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    limit.rlim_cur = 20000;
    setrlimit(RLIMIT_FSIZE, &limit);
    // The writer may learn of it at any frame or only when it finishes the file.
    bool failed = false;
    for (int index = 0; index < clip.frames && !failed; ++index) failed = !sendFrame(host, clip, index, file);
    failed = !host.endOutput() || failed;
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(host.logTexts("error").empty());
    EXPECT_FALSE(std::filesystem::exists(path("full_SlowStart.mp4")));
    if (std::filesystem::exists(file)) {
        EXPECT_EQ(e2e::readerErrors(file), "");
    }
}

// FAAC that cannot open for the file's sample rate: the file is still written, without an audio
// track (one without a stream would leave a file readers refuse), and the log says why once.
TEST_F(SessionTest, AnAacEncoderThatCannotOpenLeavesTheVideoWholeAndNoAudioTrack) {
    Clip clip;
    clip.frames = 10;
    clip.audioSampleRate = 7350;  // a sampling frequency the AAC encoder cannot take
    Host& host = scriptedInstance(clip);
    if (IsSkipped()) return;
    veltcore_testing::start_capture();
    const std::string file = path("silent.mp4");
    ASSERT_TRUE(export_(host, clip, file));
    EXPECT_EQ(captured(QV_MSG_ERROR, "LH264: AAC encoder is not initialized!"), 0u);
    EXPECT_TRUE(
        logged(host, "error",
               "KplLH264Encoder: the AAC encoder cannot encode 2 channels at 7350 Hz; the file gets no "
               "audio track"));
    EXPECT_EQ(e2e::readerErrors(file), "");
    const auto streams = e2e::streams(file);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].type, "video");
    EXPECT_EQ(streams[0].packets, 10);
}

}  // namespace

// export_host killed with SIGKILL at random moments of an export (opening the file, encoding,
// closing, optimising for fast start): the final name then holds nothing or a whole MP4 file
// that ffprobe and ffmpeg read without complaint, and so does the fast-start temporary name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>

#include "export_host_run.h"
#include "media_checks.h"
#include "test_folders.h"

namespace {

using plugin_test::HostRun;
using plugin_test::kKilledByWatchdog;
using plugin_test::TempFolder;

constexpr int kFrames = 60;
constexpr int kKills = 10;
// The moments are drawn from this seed, so that a failure can be repeated.
constexpr unsigned kSeed = 20240611;

struct KillCase {
    const char* name;
    bool fastStart;
};
void PrintTo(const KillCase& c, std::ostream* out) {
    *out << c.name;
}

class ExportKillTest : public ::testing::TestWithParam<KillCase> {
  protected:
    // Runs an export into `output`, killed after `seconds` unless it has ended; whether it was killed.
    bool exportKilledAfter(const std::string& output, double seconds) {
        const HostRun run = plugin_test::runExportHost(
            output,
            {"--frames", std::to_string(kFrames), "--fast-start", GetParam().fastStart ? "on" : "off"},
            temporary_.path(), seconds);
        EXPECT_TRUE(run.code == 0 || run.code == kKilledByWatchdog) << "exit code " << run.code << "\n"
                                                                    << run.printed;
        return run.code != 0;
    }

    // A file that exists under a name the plug-in gives out is a whole, readable MP4 file.
    static void expectNothingOrWhole(const std::string& file) {
        if (!std::filesystem::exists(file)) return;
        EXPECT_EQ(e2e::readerErrors(file), "") << file;
        const auto streams = e2e::streams(file);
        ASSERT_EQ(streams.size(), 2u) << file;
        for (const e2e::Stream& stream : streams) EXPECT_GT(stream.packets, 0) << file << " " << stream.type;
    }

    TempFolder folder_;
    TempFolder temporary_;  // the module copies of these exports
};

TEST_P(ExportKillTest, LeavesNoFileOrAWholeOneUnderItsNames) {
    const std::string complete = folder_.path() + "/complete.mp4";
    const auto started = std::chrono::steady_clock::now();
    ASSERT_FALSE(exportKilledAfter(complete, 120));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    expectNothingOrWhole(complete);
    ASSERT_TRUE(std::filesystem::exists(complete));

    std::mt19937 moments(kSeed + (GetParam().fastStart ? 1 : 0));
    std::uniform_real_distribution<double> fraction(0.05, 1.1);
    int killed = 0;
    for (int run = 0; run < kKills; ++run) {
        const double after = fraction(moments) * seconds;
        SCOPED_TRACE("killed after " + std::to_string(after) + " s of " + std::to_string(seconds) + " s");
        const std::string output = folder_.path() + "/clip" + std::to_string(run) + ".mp4";
        const auto start = std::chrono::steady_clock::now();
        if (exportKilledAfter(output, after)) {
            ++killed;
        } else {
            // The machine is less loaded than during the first export: draw from the shorter time.
            seconds = std::min(
                seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        expectNothingOrWhole(output);
        expectNothingOrWhole(folder_.path() + "/clip" + std::to_string(run) + "_SlowStart.mp4");
    }
    EXPECT_GT(killed, kKills / 2) << "most runs end by the kill";
}

INSTANTIATE_TEST_SUITE_P(Modes, ExportKillTest,
                         ::testing::Values(KillCase{"FastStart", true}, KillCase{"WithoutFastStart", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

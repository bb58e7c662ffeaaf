// Exports with the shortest GOPs, through export_host with the real plug-in and encoder module,
// again and again: their picture queue holds only three (GOP 1) or five (GOP 2) pictures, so the
// host waits on the encoder at almost every frame. Each run must end, whole, before its watchdog
// kills it; a run that hangs fails the test instead of the suite.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "export_host_run.h"
#include "media_checks.h"
#include "test_folders.h"

namespace {

using plugin_test::HostRun;
using plugin_test::kKilledByWatchdog;
using plugin_test::TempFolder;

constexpr int kRuns = 6;
constexpr int kFrames = 100;
constexpr double kWatchdogSeconds = 90;

struct ShortGopCase {
    const char* name;
    int gop;
    const char* size;
};
void PrintTo(const ShortGopCase& c, std::ostream* out) {
    *out << c.name;
}

class ShortGopExportTest : public ::testing::TestWithParam<ShortGopCase> {
  protected:
    TempFolder folder_;
    TempFolder temporary_;  // the module copies of these exports
};

TEST_P(ShortGopExportTest, EveryRunEndsWithTheWholeFile) {
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string output = folder_.path() + "/gop" + std::to_string(run) + ".mp4";
        const HostRun exported =
            plugin_test::runExportHost(output,
                                       {"--frames", std::to_string(kFrames), "--size", GetParam().size,
                                        "--gop", std::to_string(GetParam().gop)},
                                       temporary_.path(), kWatchdogSeconds);
        ASSERT_NE(exported.code, kKilledByWatchdog) << "the export hung\n" << exported.printed;
        ASSERT_EQ(exported.code, 0) << exported.printed;
        EXPECT_EQ(e2e::readerErrors(output), "");
        const auto streams = e2e::streams(output);
        ASSERT_EQ(streams.size(), 2u);
        for (const e2e::Stream& stream : streams) {
            if (stream.type == "video") {
                EXPECT_EQ(stream.packets, kFrames);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShortGopExportTest,
                         ::testing::Values(ShortGopCase{"Gop1Qcif", 1, "176x144"},
                                           ShortGopCase{"Gop1Qvga", 1, "320x240"},
                                           ShortGopCase{"Gop2Qcif", 2, "176x144"},
                                           ShortGopCase{"Gop2Qvga", 2, "320x240"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The export_host program's options, and the host's trapping of suite slots nobody may call.
#include "export_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "../../peers/media/command_output.h"
#include "test_folders.h"

namespace {

using ProgramRun = media_peer::CommandResult;  // output holds standard output and error

ProgramRun runExportHost(const std::string& arguments) {
    return media_peer::runCommandWithStatus(plugin_test::buildFolder() + "/bin/export_host " + arguments +
                                            " 2>&1");
}

TEST(ExportHostProgram, HelpDocumentsEveryOption) {
    const ProgramRun run = runExportHost("--help");
    EXPECT_EQ(run.exitCode, 0);
    for (const char* option :
         {"--output",      "--frames",          "--size",       "--input",         "--fps",
          "--interlaced",  "--quality",         "--video-kbps", "--bitrate-mode",  "--gop",
          "--fast-start",  "--channels",        "--stereo",     "--audio-quality", "--audio-channels",
          "--sample-rate", "--max-channels",    "--plugin",     "--root",          "--quiet",
          "--audio",       "--audio-shortfall", "--help"}) {
        EXPECT_NE(run.output.find(option), std::string::npos) << option;
    }
}

struct UsageCase {
    const char* name;
    const char* arguments;
    int exitCode;
    const char* message;
};
class ExportHostUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ExportHostUsageTest, ExplainsWhatWasWrong) {
    const ProgramRun run = runExportHost(GetParam().arguments);
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportHostUsageTest,
    ::testing::Values(
        UsageCase{"UnknownOption", "--colour red", 2, "unknown option --colour"},
        UsageCase{"MissingValue", "--frames", 2, "option --frames needs a value"},
        UsageCase{"SizeWithoutHeight", "--size 320", 2, "bad value \"320\" for --size"},
        UsageCase{"GopOutOfRange", "--gop 51", 2, "bad value \"51\" for --gop"},
        UsageCase{"ChannelOutOfRange", "--channels 1,17", 2, "bad value \"1,17\" for --channels"},
        UsageCase{"UnknownSignal", "--audio hum", 2, "bad value \"hum\" for --audio"},
        UsageCase{"NegativeShortfall", "--audio-shortfall -1", 2, "bad value \"-1\" for --audio-shortfall"},
        UsageCase{"MissingInput", "--input /nonexistent/clip.yuv", 2, "cannot read the input file"},
        UsageCase{"MissingPlugin", "--plugin /nonexistent/plugin.so", 1, "cannot load the plug-in"}),
    [](const auto& info) { return std::string(info.param.name); });

// Dense material: every 16-bit value as likely as any other, the same in every run, each
// channel its own.
TEST(ExportHostAudio, WhiteNoiseIsUniformOverTheWholeRange) {
    constexpr int kSamples = 200000;
    double squares = 0;
    int lowest = 0, highest = 0, same = 0;
    for (int n = 0; n < kSamples; ++n) {
        const int sample = export_host::whiteNoise(n, 0);
        squares += static_cast<double>(sample) * sample;
        lowest = std::min(lowest, sample);
        highest = std::max(highest, sample);
        if (sample == export_host::whiteNoise(n, 1)) ++same;
        ASSERT_EQ(sample, export_host::whiteNoise(n, 0));
    }
    EXPECT_LT(lowest, -32700);
    EXPECT_GT(highest, 32700);
    EXPECT_NEAR(std::sqrt(squares / kSamples), 32768 / std::sqrt(3.0), 200);
    EXPECT_LT(same, 20);
}

TEST(ExportHostSuites, SlotsThePluginMustNotCallAbortWithTheirName) {
    export_host::PluginLibrary plugin(nullptr, [](KPL_Context*, unsigned, void*) { return false; });
    export_host::Host host(plugin, {});
    const auto* ctrl = static_cast<const KPL_CtrlSuite*>(host.context().getSuite("Ctrl"));
    ASSERT_NE(ctrl, nullptr);
    EXPECT_DEATH(ctrl->slots60[2](), "slot 0x70 of suite \"Ctrl\"");
}

}  // namespace

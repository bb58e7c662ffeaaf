// The export_host program's options, and the host's trapping of suite slots nobody may call.
#include "export_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "../../peers/media/command_output.h"
#include "program_run.h"
#include "test_folders.h"

namespace {

using ProgramRun = media_peer::CommandResult;  // output holds standard output and error

// Merges standard error into standard output with 2>&1, so `output` holds both. The help check
// passes whichever stream the help goes to, but cannot tell the streams apart.
ProgramRun runExportHost(const std::string& arguments) {
    return media_peer::runCommandWithStatus(plugin_test::buildFolder() + "/bin/export_host " + arguments +
                                            " 2>&1");
}

// Status 0, and each option name appears somewhere in the combined output.
TEST(ExportHostProgram, HelpDocumentsEveryOption) {
    const ProgramRun run = runExportHost("--help");
    EXPECT_EQ(run.exitCode, 0);
    for (const char* option :
         {"--output",      "--frames",          "--size",       "--input",         "--fps",
          "--interlaced",  "--quality",         "--video-kbps", "--bitrate-mode",  "--gop",
          "--fast-start",  "--channels",        "--stereo",     "--audio-quality", "--audio-channels",
          "--sample-rate", "--max-channels",    "--plugin",     "--root",          "--quiet",
          "--audio",       "--audio-shortfall", "--help"}) {
        // Streaming the option into the assertion makes a failure name the option that is missing
        // from the help.
        EXPECT_NE(run.output.find(option), std::string::npos) << option;
    }
}

// Carries its own exit code because a usage error ends with 2, while a plug-in that cannot be
// loaded ends with 1.
struct UsageCase {
    const char* name;
    const char* arguments;
    int exitCode;
    const char* message;
};
// CTest lists each case by its name rather than its bytes.
void PrintTo(const UsageCase& usage, std::ostream* out) {
    *out << usage.name;
}
class ExportHostUsageTest : public ::testing::TestWithParam<UsageCase> {};

// One line on standard error, nothing on standard output.
TEST_P(ExportHostUsageTest, ExplainsWhatWasWrong) {
    // Uses program_run::run instead of runExportHost, because the streams must stay apart for
    // EndedWithOneLine to require an empty standard output.
    const program_run::Result run =
        program_run::run(plugin_test::buildFolder() + "/bin/export_host " + GetParam().arguments);
    EXPECT_TRUE(program_run::EndedWithOneLine(run, GetParam().exitCode, GetParam().message));
}

// The messages are substrings. MissingInput also checks the system's error text after the colon.
// MissingPlugin is the only case expecting status 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportHostUsageTest,
    ::testing::Values(
        UsageCase{"UnknownOption", "--colour red", 2, "unknown option --colour (see --help)"},
        UsageCase{"UnknownOptionLast", "--bogus", 2, "unknown option --bogus (see --help)"},
        UsageCase{"UnexpectedArgument", "clip.mp4", 2, "unexpected argument \"clip.mp4\" (see --help)"},
        UsageCase{"MissingValue", "--frames", 2, "option --frames needs a value"},
        UsageCase{"SizeWithoutHeight", "--size 320", 2,
                  "bad value \"320\" for --size, which takes WxH, each side a whole number from 1 to 8192"},
        UsageCase{"GopOutOfRange", "--gop 51", 2,
                  "bad value \"51\" for --gop, which takes a whole number from 1 to 50 (see --help)"},
        UsageCase{"InfiniteRate", "--fps inf", 2,
                  "bad value \"inf\" for --fps, which takes a positive number"},
        UsageCase{
            "RateNotANumber", "--fps nan", 2,
            "bad value \"nan\" for --fps, which takes a positive number; \"nan\" is not a finite number"},
        UsageCase{"UnknownQuality", "--quality great", 2,
                  "bad value \"great\" for --quality, which takes best, normal or fast"},
        UsageCase{"ChannelOutOfRange", "--channels 1,17", 2,
                  "bad value \"1,17\" for --channels, which takes channels from 1 to 16 separated by commas"},
        UsageCase{"UnknownSignal", "--audio hum", 2,
                  "bad value \"hum\" for --audio, which takes sines or noise"},
        UsageCase{"NegativeShortfall", "--audio-shortfall -1", 2,
                  "bad value \"-1\" for --audio-shortfall, which takes a whole number from 0 to 1000000"},
        UsageCase{"MissingInput", "--input /nonexistent/clip.yuv", 2,
                  "cannot read the input file /nonexistent/clip.yuv: No such file or directory"},
        UsageCase{"MissingPlugin", "--plugin /nonexistent/plugin.so", 1, "cannot load the plug-in"}),
    [](const auto& info) { return std::string(info.param.name); });

// Dense material: every 16-bit value as likely as any other, the same in every run, each
// channel its own.
TEST(ExportHostAudio, WhiteNoiseIsUniformOverTheWholeRange) {
    // With 200000 samples, rare values near both ends of the 16-bit range show up.
    constexpr int kSamples = 200000;
    double squares = 0;
    int lowest = 0, highest = 0, same = 0;
    for (int n = 0; n < kSamples; ++n) {
        const int sample = export_host::whiteNoise(n, 0);
        squares += static_cast<double>(sample) * sample;
        lowest = std::min(lowest, sample);
        highest = std::max(highest, sample);
        if (sample == export_host::whiteNoise(n, 1)) ++same;
        // Asking again for the same n and channel must give the same sample. ASSERT stops at the
        // first mismatch instead of reporting thousands of them.
        ASSERT_EQ(sample, export_host::whiteNoise(n, 0));
    }
    // Both extremes must come within 68 of full scale. lowest and highest start at 0, so a signal
    // stuck on one side fails here.
    EXPECT_LT(lowest, -32700);
    EXPECT_GT(highest, 32700);
    // For values spread evenly over -32768..32767, the root mean square is 32768/sqrt(3), about
    // 18919. A tolerance of 200 rejects both a sine and a narrower spread.
    EXPECT_NEAR(std::sqrt(squares / kSamples), 32768 / std::sqrt(3.0), 200);
    // Independent channels agree by chance on about 200000/65536, roughly 3 samples. Fewer than 20
    // rules out channel 1 copying channel 0.
    EXPECT_LT(same, 20);
}

// The plug-in here has no library and an action that refuses everything; only the host's suite
// tables are exercised. Constructing the Host makes it the one those tables serve.
TEST(ExportHostSuites, SlotsThePluginMustNotCallAbortWithTheirName) {
    export_host::PluginLibrary plugin(nullptr, [](KPL_Context*, unsigned, void*) { return false; });
    export_host::Host host(plugin, {});
    // getSuite hands back an untyped pointer, so it is cast to the Ctrl table's type. A null
    // result means the suite is not offered at all.
    const auto* ctrl = static_cast<const KPL_CtrlSuite*>(host.context().getSuite("Ctrl"));
    ASSERT_NE(ctrl, nullptr);
    // EXPECT_DEATH runs the call in a child process and treats the second argument as a regular
    // expression matched against what the dying child wrote to standard error.
    EXPECT_DEATH(ctrl->slots60[2](), "slot 0x70 of suite \"Ctrl\"");
}

}  // namespace

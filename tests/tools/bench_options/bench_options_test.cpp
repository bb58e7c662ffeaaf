// The benchmarks' command lines: what a benchmark's help rules out is refused in one line with
// status 2 before anything is written, started or measured; --help goes to standard output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "program_run.h"

namespace {

// Builds the benchmark's path from the LUMENRA_BUILD_DIR environment variable, which the test run
// must set: export_speed_bench lives under /bench/ and every other name under /bin/, so
// "qvh264_bench" becomes BUILD/bin/qvh264_bench.
std::string benchmark(const std::string& name) {
    const std::string build = std::getenv("LUMENRA_BUILD_DIR");
    return build + (name == "export_speed_bench" ? "/bench/" : "/bin/") + name;
}

// One refused command line, plus the program it is given to. `message` leaves out the "program: "
// prefix, which the test adds. PrintTo prints only the name, so failures and test listings show
// the case name instead of the struct's bytes.
struct BenchCase {
    const char* name;
    friend void PrintTo(const BenchCase& c, std::ostream* out) { *out << c.name; }
    const char* program;
    const char* arguments;
    const char* message;
};

class BenchOptions : public ::testing::TestWithParam<BenchCase> {};

// Expects status 2, empty standard output and exactly one line on standard error holding "PROGRAM:
// message". For qvh264_no_frames, that means running BUILD/bin/qvh264_bench --frames 0 and finding
// "qvh264_bench: --frames wants a whole number from 1 to 1000000, got "0"".
TEST_P(BenchOptions, RefusesWhatTheHelpRulesOut) {
    const BenchCase& c = GetParam();
    EXPECT_TRUE(program_run::RefusedInOneLine(program_run::run(benchmark(c.program) + " " + c.arguments),
                                              std::string(c.program) + ": " + c.message));
}

// The message is matched as a substring. Cases that stop before `, got "..."` therefore check only
// the stated range. Each name becomes part of the test's name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BenchOptions,
    ::testing::Values(
        BenchCase{"qvh264_no_frames", "qvh264_bench", "--frames 0",
                  "--frames wants a whole number from 1 to 1000000, got \"0\""},
        BenchCase{"qvh264_odd_width", "qvh264_bench", "--width 1921",
                  "--width wants an even number from 2 to 4096, got \"1921\""},
        BenchCase{"qvh264_width_beyond_the_module", "qvh264_bench", "--width 5000",
                  "--width wants an even number from 2 to 4096"},
        BenchCase{"qvh264_height_not_a_number", "qvh264_bench", "--height x",
                  "--height wants an even number from 2 to 2304, got \"x\""},
        BenchCase{"qvh264_unknown_option", "qvh264_bench", "--bogus 1",
                  "unknown option --bogus (see --help)"},
        BenchCase{"qvh264_option_without_value", "qvh264_bench", "--frames",
                  "option --frames needs a value (see --help)"},
        BenchCase{"cuda_cpu_runs_not_a_number", "cuda_cpu_bench", "--runs x",
                  "--runs wants a whole number from 1 to 1000, got \"x\""},
        BenchCase{"cuda_cpu_no_width", "cuda_cpu_bench", "--width 0",
                  "--width wants a whole number from 16 to 8192, got \"0\""},
        BenchCase{"cuda_cpu_height_below_a_tile", "cuda_cpu_bench", "--height 15",
                  "--height wants a whole number from 16 to 8192"},
        BenchCase{"cuda_cpu_unknown_option", "cuda_cpu_bench", "--bogus",
                  "unknown option --bogus (see --help)"},
        BenchCase{"gaussian_filter_no_threads", "gaussian_filter_bench", "--threads 0",
                  "--threads wants a whole number from 1 to 1024, got \"0\""},
        BenchCase{"gaussian_filter_no_sigma", "gaussian_filter_bench", "--sigma 0",
                  "--sigma wants a number from 0.1 to 500, got \"0\""},
        BenchCase{"gaussian_filter_sigma_beyond_the_filter", "gaussian_filter_bench", "--sigma 1000",
                  "--sigma wants a number from 0.1 to 500"},
        BenchCase{"gaussian_filter_no_width", "gaussian_filter_bench", "--width 0",
                  "--width wants a whole number from 1 to 8192"},
        BenchCase{"gaussian_filter_runs_not_a_number", "gaussian_filter_bench", "--runs x",
                  "--runs wants a whole number from 1 to 1000"},
        BenchCase{"export_speed_no_frames", "export_speed_bench", "--frames 0",
                  "--frames wants a whole number from 1 to 1000000, got \"0\""},
        BenchCase{"export_speed_odd_size", "export_speed_bench", "--size 1921x1080",
                  "--size wants WxH, even sides, W from 2 to 4096 and H from 2 to 2304, got \"1921x1080\""},
        BenchCase{"export_speed_infinite_rate", "export_speed_bench", "--fps inf",
                  "--fps wants a positive number, got \"inf\""},
        BenchCase{"export_speed_runs_not_a_number", "export_speed_bench", "--runs x",
                  "--runs wants a whole number from 1 to 1000"},
        BenchCase{"export_speed_option_without_value", "export_speed_bench", "--work",
                  "option --work needs a value (see --help)"},
        BenchCase{"azure_upload_runs_not_a_number", "azure_upload_bench", "--runs x",
                  "--runs wants a whole number from 1 to 1000, got \"x\""},
        BenchCase{"azure_upload_empty_file", "azure_upload_bench", "--size-mib 0",
                  "--size-mib wants a whole number from 1 to 50000"},
        BenchCase{"azure_upload_unknown_scheme", "azure_upload_bench", "--scheme ftp",
                  "--scheme wants http, https or both, got \"ftp\""},
        BenchCase{"azure_upload_unknown_part", "azure_upload_bench", "--only all",
                  "--only wants single, folder or many, got \"all\""},
        BenchCase{"azure_upload_unknown_option", "azure_upload_bench", "--bogus",
                  "unknown option --bogus (see --help)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A help request: the program and the arguments that carry --help, with PrintTo showing only the
// name.
struct HelpCase {
    const char* name;
    friend void PrintTo(const HelpCase& c, std::ostream* out) { *out << c.name; }
    const char* program;
    const char* arguments;
};

class BenchHelp : public ::testing::TestWithParam<HelpCase> {};

// Besides status 0, non-empty standard output and silent standard error, the help must begin with
// "usage: " followed by the program's own name.
TEST_P(BenchHelp, GoesToStandardOutput) {
    const program_run::Result run =
        program_run::run(benchmark(GetParam().program) + " " + GetParam().arguments);
    EXPECT_TRUE(program_run::HelpOnStandardOutput(run));
    // find() returns 0 only when the text sits at the very start. A "usage:" line further down, or
    // none at all (npos), fails and prints the whole output.
    EXPECT_EQ(run.out.find(std::string("usage: ") + GetParam().program), 0u) << run.out;
}

// The azure_upload case puts --help after another option, so help must win even when it is not the
// first argument.
INSTANTIATE_TEST_SUITE_P(Cases, BenchHelp,
                         ::testing::Values(HelpCase{"qvh264", "qvh264_bench", "--help"},
                                           HelpCase{"cuda_cpu", "cuda_cpu_bench", "--help"},
                                           HelpCase{"gaussian_filter", "gaussian_filter_bench", "--help"},
                                           HelpCase{"azure_upload_after_an_option", "azure_upload_bench",
                                                    "--runs 2 --help"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

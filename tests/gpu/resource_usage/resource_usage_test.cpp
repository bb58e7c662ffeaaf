// Every kernel of the nvcc-built library keeps its values in registers on every architecture it
// is built for: no spilled register and no local memory, as ptxas reported at build time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "resource_report.h"

namespace {

// Turns the build's comma list into architecture names: "75,90" gives {"sm_75", "sm_90"}.
std::set<std::string> machine_architectures() {
    std::set<std::string> architectures;
    std::istringstream list(VELTCUDA_MACHINE_ARCHITECTURES);
    std::string number;
    while (std::getline(list, number, ',')) architectures.insert("sm_" + number);
    return architectures;
}

// The problems of one report: spills, stack or local memory, and architectures missing for a kernel.
std::vector<std::string> problems(const std::vector<function_resources>& functions,
                                  const std::set<std::string>& architectures) {
    std::vector<std::string> found;
    std::map<std::string, std::set<std::string>> built_for;
    for (const auto& f : functions) {
        // "?" marks a record whose function was not the one named by the entry line before it.
        const std::string where = f.function + " on " + (f.architecture.empty() ? "?" : f.architecture);
        if (f.spill_stores || f.spill_loads) found.push_back(where + ": registers spilled");
        if (f.stack_frame)
            found.push_back(where + ": stack frame of " + std::to_string(f.stack_frame) + " bytes");
        if (f.local_memory)
            found.push_back(where + ": " + std::to_string(f.local_memory) + " bytes of local memory");
        // Only records with a named architecture count towards coverage, so a function never named
        // by an entry line is never checked for missing architectures.
        if (!f.architecture.empty()) built_for[f.function].insert(f.architecture);
    }
    // Problems come first in report order, then by function name in map order; the expected
    // vectors rely on this. Architectures built beyond the wanted set are not flagged: in the
    // architecture_missing case sm_75 and sm_86 are built against {sm_75, sm_90}, giving only "no
    // machine code for sm_90".
    for (const auto& [function, built] : built_for) {
        for (const auto& architecture : architectures) {
            if (!built.count(architecture))
                found.push_back(function + ": no machine code for " + architecture);
        }
    }
    return found;
}

// One kernel compiled for sm_75 and sm_90 with no spills, stack frame or local memory; each case
// edits its sm_90 block.
constexpr const char* clean_report = R"(ptxas info    : 0 bytes gmem
ptxas info    : Compiling entry function '_Z1kPfi' for 'sm_75'
ptxas info    : Function properties for _Z1kPfi
    0 bytes stack frame, 0 bytes spill stores, 0 bytes spill loads
ptxas info    : Used 8 registers, used 1 barriers, 256 bytes smem, 364 bytes cmem[0]
ptxas info    : Compiling entry function '_Z1kPfi' for 'sm_90'
ptxas info    : Function properties for _Z1kPfi
    0 bytes stack frame, 0 bytes spill stores, 0 bytes spill loads
ptxas info    : Used 10 registers, used 1 barriers, 256 bytes smem
)";

// name is what PrintTo prints and, through the generator below, the name of each test.
struct report_case {
    const char* name;
    friend void PrintTo(const report_case& c, std::ostream* out) { *out << c.name; }
    std::string report;
    std::vector<std::string> expected;
};

class ResourceReport : public ::testing::TestWithParam<report_case> {};

TEST_P(ResourceReport, NamesEveryProblem) {
    // The wanted set is fixed to the two architectures of clean_report, not taken from the build.
    EXPECT_EQ(problems(parse_resource_report(GetParam().report), {"sm_75", "sm_90"}), GetParam().expected);
}

std::string with(std::string report, const std::string& from, const std::string& to) {
    // Replaces the last occurrence, so each edit lands in the sm_90 block; from must occur in
    // report, since rfind's npos makes replace throw std::out_of_range.
    report.replace(report.rfind(from), from.size(), to);
    return report;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResourceReport,
    ::testing::Values(report_case{"clean", clean_report, {}},
                      report_case{"spill",
                                  with(clean_report, "0 bytes spill stores, 0 bytes spill loads",
                                       "0 bytes spill stores, 8 bytes spill loads"),
                                  {"_Z1kPfi on sm_90: registers spilled"}},
                      report_case{"stack_frame",
                                  with(clean_report, "    0 bytes stack frame", "    800 bytes stack frame"),
                                  {"_Z1kPfi on sm_90: stack frame of 800 bytes"}},
                      report_case{
                          "local_memory",
                          with(clean_report, "Used 10 registers,", "Used 10 registers, 16 bytes lmem,"),
                          {"_Z1kPfi on sm_90: 16 bytes of local memory"}},
                      report_case{"architecture_missing",
                                  with(clean_report, "for 'sm_90'", "for 'sm_86'"),
                                  {"_Z1kPfi: no machine code for sm_90"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResourceUsage, NoKernelSpillsOrUsesLocalMemoryOnAnyArchitecture) {
    const std::filesystem::path folder = VELTCUDA_RESOURCE_USAGE_DIR;
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " is written when libVeltCUDA is built";
    const std::set<std::string> architectures = machine_architectures();
    size_t kernels = 0;
    // Every .txt report in the folder is parsed; other files are skipped.
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        if (file.path().extension() != ".txt") continue;
        SCOPED_TRACE(file.path().string());
        std::ifstream stream(file.path());
        std::stringstream text;
        text << stream.rdbuf();
        const auto functions = parse_resource_report(text.str());
        // Records are counted over all reports so the last check catches a folder whose reports
        // parse to nothing.
        kernels += functions.size();
        // Compared with an empty vector so a failure prints every problem found.
        EXPECT_EQ(problems(functions, architectures), std::vector<std::string>{});
    }
    EXPECT_GT(kernels, 0u) << "the reports name no function";
}

}  // namespace

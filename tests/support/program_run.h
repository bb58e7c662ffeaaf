// Runs one of the project's programs for a test, with its standard output and standard error
// apart, and judges how it refused its command line.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>

namespace program_run {

struct Result {
    int exitCode = -1;  // -1 when the program could not start or did not exit normally
    std::string out, err;
};

// `command` is a shell command line; its standard error goes through a temporary file.
inline Result run(const std::string& command) {
    Result result;
    char errPath[] = "/tmp/program_run_err_XXXXXX";
    const int errFile = mkstemp(errPath);
    if (errFile < 0) return result;
    close(errFile);
    if (FILE* pipe = popen((command + " 2>" + errPath).c_str(), "r")) {
        char buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, got);
        const int status = pclose(pipe);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::ifstream err(errPath);
    result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    std::remove(errPath);
    return result;
}

// `text` with each name (such as "{in}") replaced by its value wherever it stands.
inline std::string Substituted(std::string text,
                               std::initializer_list<std::pair<std::string, std::string>> values) {
    for (const auto& [name, value] : values) {
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    }
    return text;
}

// The run ended with `status`, nothing on standard output and one line on standard error that
// holds `message`.
inline ::testing::AssertionResult EndedWithOneLine(const Result& result, int status,
                                                   const std::string& message) {
    if (result.exitCode == status && result.out.empty() &&
        std::count(result.err.begin(), result.err.end(), '\n') == 1 && result.err.back() == '\n' &&
        result.err.find(message) != std::string::npos) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "wanted status " << status << " and one line on standard error with \"" << message
           << "\"; got status " << result.exitCode << ", standard error:\n"
           << result.err << "standard output:\n"
           << result.out;
}

// A row of a table of refused command lines.
struct RefusalCase {
    const char* name;
    friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
    const char* arguments;
    const char* message;
};

inline std::string CaseName(const ::testing::TestParamInfo<RefusalCase>& info) {
    return info.param.name;
}

// A refused command line: status 2 and the one line.
inline ::testing::AssertionResult RefusedInOneLine(const Result& result, const std::string& message) {
    return EndedWithOneLine(result, 2, message);
}

// A folder of its own for the running test, created: PREFIX_PID_TEST. A parameterised test's name
// holds a slash, which would make the folder a subfolder whose parent stayed behind.
inline std::filesystem::path TestFolder(const std::string& prefix) {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '_');
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (prefix + "_" + std::to_string(getpid()) + "_" + test);
    std::filesystem::create_directories(folder);
    return folder;
}

// Runs `program` with the case's arguments, each name of `values` replaced by its value there and
// in the message, and expects the command line refused in one line with status 2 and no `output`
// written.
inline void ExpectRefused(const std::string& program, const RefusalCase& refusal,
                          std::initializer_list<std::pair<std::string, std::string>> values,
                          const std::filesystem::path& output) {
    EXPECT_TRUE(RefusedInOneLine(run(program + " " + Substituted(refusal.arguments, values)),
                                 Substituted(refusal.message, values)));
    EXPECT_FALSE(std::filesystem::exists(output)) << output;
}

// --help: status 0, the help on standard output, nothing on standard error.
inline ::testing::AssertionResult HelpOnStandardOutput(const Result& result) {
    if (result.exitCode == 0 && !result.out.empty() && result.err.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "wanted status 0, the help on standard output and nothing on "
                                            "standard error; got status "
                                         << result.exitCode << ", standard error:\n"
                                         << result.err << "standard output:\n"
                                         << result.out;
}

}  // namespace program_run

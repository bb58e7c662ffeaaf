// Exports by the export_host program, as a user runs it from a command line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "peer_process.h"
#include "test_folders.h"

namespace plugin_test {

// The exit code of a run that its watchdog killed.
constexpr int kKilledByWatchdog = 128 + 9;

struct HostRun {
    int code = -1;
    std::string printed;  // standard output and error together
};

// Runs export_host quietly into `output` with `options` besides; the module copies of the export
// go to `temporary` (as TMPDIR). With `watchdogSeconds` above 0 the run is killed with SIGKILL once
// that long has passed, so that a hanging export fails its test instead of the suite.
inline HostRun runExportHost(const std::string& output, const std::vector<std::string>& options,
                             const std::string& temporary, double watchdogSeconds = 0) {
    std::vector<std::string> argv;
    if (watchdogSeconds > 0) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%.3f", watchdogSeconds);
        argv = {"timeout", "--preserve-status", "--signal=KILL", limit};
    }
    argv.insert(argv.end(), {buildFolder() + "/bin/export_host", "--output", output, "--quiet"});
    argv.insert(argv.end(), options.begin(), options.end());
    HostRun run;
    run.code = peers::run_program(argv, &run.printed, {{"TMPDIR", temporary}});
    return run;
}

}  // namespace plugin_test

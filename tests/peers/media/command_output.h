// Runs a shell command for a test and collects what it prints on standard output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace media_peer {

struct CommandResult {
    int exitCode = -1;   // -1 when the command could not start or did not exit normally
    std::string output;  // standard output (add " 2>&1" to the command for standard error too)
};

inline CommandResult runCommandWithStatus(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string runCommand(const std::string& command) { return runCommandWithStatus(command).output; }

}  // namespace media_peer

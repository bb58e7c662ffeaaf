// One run of publish_host (and through it of the publisher) in the background, for tests
// that watch the publisher while it works or stop it midway.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace publisher_test {

// The build tree (LUMENRA_BUILD_DIR, which CTest sets; "build" otherwise).
std::string build_dir();
// A whole file; empty when it cannot be read.
std::string read_all(const std::string& path);

class HostRun {
  public:
    // Starts build/bin/publish_host with the arguments, the environment entries ("NAME=value")
    // added, standard input from /dev/null and standard output and error into output_path. With a
    // file-size limit, no file of publish_host or of the publisher grows past that many bytes, as
    // on a full disk: the write that crosses it comes back short, the next fails (SIGXFSZ ignored).
    HostRun(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const std::string& output_path, std::optional<uint64_t> file_size_limit = std::nullopt);
    // Kills a run that has not ended.
    ~HostRun();
    HostRun(const HostRun&) = delete;
    HostRun& operator=(const HostRun&) = delete;

    // The exit code of publish_host: the publisher's, or 128 + signal when it was killed.
    int wait();
    // Waits at most `limit`; the exit code as wait() gives it, or none while it still runs.
    std::optional<int> wait_for(std::chrono::seconds limit);
    // Whether publish_host has ended (without waiting).
    bool ended();
    // The publisher process that publish_host started, or -1.
    pid_t publisher_pid() const;
    std::string output() const { return read_all(output_path_); }

  private:
    std::string output_path_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int exit_code_ = -1;
};

}  // namespace publisher_test

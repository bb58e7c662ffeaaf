// The host's side of the publisher's shared block: creates the block and its events, starts
// the publisher, hands it the publication's data and prints the progress it reports.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "program/host_shared_block.h"
#include "win32ipc.h"

namespace publish_host {

// The status word a command record carries until the publisher answers it.
inline constexpr int32_t STATUS_UNANSWERED = -1;
// The publisher answered and at once wrote a progress record over the command record (it
// does so after GO), so the answer's status word is gone.
inline constexpr int32_t STATUS_REPLACED = -2;

// What the block holds while the publisher reports progress.
struct ProgressRecord {
    int32_t status = 0;
    double progress = 0;
    std::string text;
    std::string title;
    bool operator==(const ProgressRecord&) const = default;
};

// The block and both events, as the host owns them. Creating removes stale names of an
// earlier run first; the names are removed again when the object ends.
class HostBlock {
  public:
    // Mapping of `size` bytes (at least a command record) with mode 0600, both events
    // unsignalled. Null and `error` set when a name cannot be created.
    static std::optional<HostBlock> create(std::string_view ipc_namespace, size_t size, std::string& error);
    ~HostBlock();
    HostBlock(HostBlock&& other) noexcept;
    HostBlock& operator=(HostBlock&&) = delete;

    // Writes the record (status STATUS_UNANSWERED), sets Start and waits up to `timeout`
    // for Done. `keep_waiting` is asked between short waits and may end the wait early
    // (the publisher has ended). The status word after Done (STATUS_REPLACED when a
    // progress record has replaced the command), or none when Done never came.
    template <typename KeepWaiting>
    std::optional<int32_t> send(const PublishCommand& record, std::chrono::milliseconds timeout,
                                KeepWaiting keep_waiting) {
        write_command(record);
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done_.wait(wait_slice) == win32ipc::NamedEvent::WaitResult::signalled) return read_status();
            // An answer given just before the publisher ended still counts.
            if (!keep_waiting()) return done_.is_set() ? std::optional(read_status()) : std::nullopt;
        }
        return std::nullopt;
    }
    std::optional<int32_t> send(const PublishCommand& record, std::chrono::milliseconds timeout) {
        return send(record, timeout, [] { return true; });
    }
    // The progress record in the block, or none while the block holds a command record.
    std::optional<ProgressRecord> read_progress() const;

    win32ipc::SharedBlock& mapping() { return mapping_; }
    const win32ipc::NamedEvent& start_event() const { return start_; }
    const win32ipc::NamedEvent& done_event() const { return done_; }

  private:
    static constexpr std::chrono::milliseconds wait_slice{50};
    HostBlock(std::string name, win32ipc::SharedBlock mapping, win32ipc::NamedEvent start,
              win32ipc::NamedEvent done);
    void write_command(const PublishCommand& record);
    int32_t read_status() const;

    std::string name_;  // empty once moved from
    int32_t last_command_ = 0;
    win32ipc::SharedBlock mapping_;
    win32ipc::NamedEvent start_;
    win32ipc::NamedEvent done_;
};

// A command record from its parts; texts longer than their fields are refused (false).
bool make_command(int32_t command, std::string_view user, std::string_view password,
                  std::string_view render_dir, bool new_publication, PublishCommand& record);

// One line of output for a progress record: "progress <value> status <n> <text>".
std::string progress_line(const ProgressRecord& record);

struct Options {
    std::string publisher;  // program to start; default LumenraPublish beside publish_host
    std::string user;
    std::string user_file;      // alternative to user, for tokens that belong off the command line
    std::string password_file;  // "-" or empty: standard input
    std::string render_dir;
    bool new_publication = false;
    std::string ipc_namespace;
    std::vector<int32_t> raw_commands;  // sent instead of DATA and GO when given
    size_t block_size = sizeof(PublishCommand);
    std::chrono::milliseconds answer_timeout{30000};
    std::chrono::milliseconds poll_interval{100};
};

// Parses the command line; false after the one line on standard error that says what is wrong.
// --help (or -h) prints the usage on standard output and ends the program with status 0.
bool parse_options(int argc, char** argv, Options& options);
std::string usage(std::string_view program);

// Exit codes of publish_host besides the publisher's own.
inline constexpr int EXIT_HOST_FAILURE = 2;

// Runs one publication: block, publisher, commands, progress. Returns the publisher's exit
// code (128 + signal when it was killed), or EXIT_HOST_FAILURE when the host could not do
// its part. `password_input` is read when no password file is named.
int run(const Options& options, std::string_view own_path, FILE* password_input, FILE* out, FILE* err);

}  // namespace publish_host

// A stand-in peer (a small server program) run for the length of a test: started on a
// free loopback port, awaited until it accepts connections, stopped by its process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace peers {

// Debian's interpreter: its packaged modules (oauthlib) load only under this one.
inline constexpr const char* system_python = "/usr/bin/python3";

// The folder of the stand-in scripts (tests/peers in the source tree).
std::string peers_dir();

struct PeerOptions {
    // The program and its arguments; every "{port}" is replaced by the chosen port.
    std::vector<std::string> argv;
    // Added to (or replacing in) the inherited environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // How long the peer may take until it accepts a connection.
    std::chrono::milliseconds start_timeout{30000};
};

class PeerProcess {
  public:
    // Starts the peer on a loopback port held for it and waits until the peer accepts a
    // connection there. A peer that ends before that is started again on another port, a few
    // times. None, with `error` set, on failure.
    static std::optional<PeerProcess> start(const PeerOptions& options, std::string& error);
    static std::optional<PeerProcess> start(std::vector<std::string> argv, std::string& error) {
        PeerOptions options;
        options.argv = std::move(argv);
        return start(options, error);
    }

    PeerProcess(PeerProcess&& other) noexcept;
    PeerProcess& operator=(PeerProcess&& other) noexcept;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    // Stops the peer (see stop).
    ~PeerProcess();

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // "http://127.0.0.1:<port>" (or https).
    std::string url(bool https = false) const;
    // What the peer wrote to its standard output and error so far.
    std::string output() const;
    // Ends the peer's process group: SIGTERM, then SIGKILL after 5 seconds. Idempotent.
    void stop();
    // Whether the peer still runs.
    bool running();

  private:
    PeerProcess(pid_t pid, int port, std::string output_path);
    pid_t pid_ = -1;
    int port_ = 0;
    std::string output_path_;
};

// A port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

// A fresh folder under $TMPDIR (or /tmp), removed with its content when the object ends.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Runs a program to its end with standard output and error captured, together in `output`
// unless `errors` is given to receive standard error apart; the exit code (128 + signal
// when killed, -1 when it could not be started). `environment` is added to (or replaces
// in) the inherited one.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr,
                const std::vector<std::pair<std::string, std::string>>& environment = {},
                std::string* errors = nullptr);

}  // namespace peers

// Starting, awaiting and stopping stand-in peers.
#include "peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace peers {

namespace {

// Number of tries for a peer that ends before it listens; a peer still running at its deadline is
// not tried again.
constexpr int start_attempts = 3;
// How long stop waits after SIGTERM before it sends SIGKILL to the whole group.
constexpr auto stop_grace = std::chrono::seconds(5);

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool accepts_connections(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address = loopback(port);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// A loopback port held bound but not listening while a peer starts on it. The system hands a
// held port to no one else, and until the peer listens a probe is refused, so a probe that
// succeeds reached our peer and not another test's that happened to get the same port. The
// peer binds beside us: both sockets allow address reuse, as every server here sets it.
class PortReservation {
  public:
    // Binding port 0 lets the system choose a free port, read back with getsockname; if any step
    // fails, port_ stays 0 and an open descriptor is closed by the destructor.
    PortReservation() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        int on = 1;
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~PortReservation() {
        if (fd_ >= 0) close(fd_);
    }
    PortReservation(const PortReservation&) = delete;
    PortReservation& operator=(const PortReservation&) = delete;

    int port() const { return port_; }  // 0 when none could be held

  private:
    int fd_ = -1;
    int port_ = 0;
};

std::string temp_base() {
    const char* base = std::getenv("TMPDIR");
    return (base && *base) ? base : "/tmp";
}

// Replaces every "{port}" in turn: with port 8080, "--port={port}" becomes "--port=8080"; the
// digits never contain the pattern, so the loop ends.
std::string replace_port(std::string text, int port) {
    for (size_t at; (at = text.find("{port}")) != std::string::npos;)
        text.replace(at, 6, std::to_string(port));
    return text;
}

// Environment of the child: ours with the overrides applied (a later override of a name
// replaces an earlier one).
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
    for (const auto& [name, value] : overrides) {
        // Matching "name=" rather than the bare name keeps PATH from removing PATHEXT entries, and
        // also drops an earlier override of the same name.
        std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(name + "="); });
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers point into `texts`, which must stay alive and unchanged until they are used; the
// trailing null ends the list as posix_spawn expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Starts argv in its own process group with standard output going to `output_path` and
// standard error to `errors_path`, or to the same file when that is empty.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> environment,
            const std::string& output_path, std::string& error, const std::string& errors_path = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input reads from /dev/null, so a peer that reads input sees end of file at once.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Opened in the child by name; the caller has already created the file, so output() can read
    // it while the child runs or after it ends.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (errors_path.empty()) {
        // File actions run in order, so stderr is duplicated from the already opened stdout and
        // both streams land in one file as written.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_path.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Process group 0 makes the child the leader of a new group whose id equals its pid; running
    // and stop signal -pid_ to reach everything it starts.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    auto arguments = pointers(argv);
    auto variables = pointers(environment);
    pid_t pid = -1;
    int result = posix_spawnp(&pid, arguments[0], &actions, &attributes, arguments.data(), variables.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        error = "cannot start " + argv[0] + ": " + std::strerror(result);
        return -1;
    }
    return pid;
}

std::string read_file(const std::string& path) {
    std::ifstream input(path, std::ios::binary);
    std::ostringstream text;
    text << input.rdbuf();
    return text.str();
}

int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Killed by SIGKILL (9) gives 128 + 9 = 137; a status that is neither an exit nor a signal
    // gives -1.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

std::string peers_dir() {
    return LUMENRA_PEERS_DIR;
}

int free_loopback_port() {
    // The reservation is released as this returns, so another process may take the port before the
    // caller binds it.
    return PortReservation().port();
}

std::optional<PeerProcess> PeerProcess::start(const PeerOptions& options, std::string& error) {
    if (options.argv.empty()) {
        error = "no peer program given";
        return std::nullopt;
    }
    // Each attempt holds a fresh port for the whole loop body, so the reservation closes only
    // after the peer was seen listening or was given up.
    for (int attempt = 0; attempt < start_attempts; ++attempt) {
        const PortReservation reservation;
        const int port = reservation.port();
        if (port == 0) {
            error = "no free loopback port";
            return std::nullopt;
        }
        std::vector<std::string> argv;
        for (const auto& argument : options.argv) argv.push_back(replace_port(argument, port));
        std::string output_path = temp_base() + "/peer-XXXXXX";
        // mkstemp rewrites the XXXXXX in place through data() and creates the file; it is closed
        // here because the child opens it again by name.
        int fd = mkstemp(output_path.data());
        if (fd < 0) {
            error = "cannot create the peer's output file: " + std::string(std::strerror(errno));
            return std::nullopt;
        }
        close(fd);
        pid_t pid = spawn(argv, child_environment(options.environment), output_path, error);
        if (pid < 0) {
            unlink(output_path.c_str());
            return std::nullopt;
        }
        // From here the local peer's destructor stops the process and deletes its output file when
        // an attempt fails; `return peer` moves it into the optional, leaving pid -1 and an empty
        // path, so that destructor does nothing.
        PeerProcess peer(pid, port, output_path);
        auto deadline = std::chrono::steady_clock::now() + options.start_timeout;
        // Polls every 20 ms; running() is checked too, so a peer that exits is noticed at once
        // instead of at the deadline.
        while (std::chrono::steady_clock::now() < deadline && peer.running()) {
            if (accepts_connections(port)) return peer;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Built before the running check, so a failed last attempt leaves its message, with the
        // peer's captured output, in `error`.
        error = argv[0] +
                (peer.running() ? " did not listen on port " + std::to_string(port) + " in time"
                                : " ended before it listened on port " + std::to_string(port)) +
                "; its output:\n" + peer.output();
        if (peer.running()) return std::nullopt;  // a hung start is not retried
    }
    return std::nullopt;
}

PeerProcess::PeerProcess(pid_t pid, int port, std::string output_path)
    : pid_(pid), port_(port), output_path_(std::move(output_path)) {}

// The moved-from object keeps pid -1 and an empty path, so its destructor neither signals nor
// unlinks.
PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      port_(other.port_),
      output_path_(std::exchange(other.output_path_, std::string())) {}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
    if (this != &other) {
        stop();
        if (!output_path_.empty()) unlink(output_path_.c_str());
        pid_ = std::exchange(other.pid_, -1);
        port_ = other.port_;
        output_path_ = std::exchange(other.output_path_, std::string());
    }
    return *this;
}

PeerProcess::~PeerProcess() {
    stop();
    if (!output_path_.empty()) unlink(output_path_.c_str());
}

std::string PeerProcess::url(bool https) const {
    return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string PeerProcess::output() const {
    return output_path_.empty() ? std::string() : read_file(output_path_);
}

bool PeerProcess::running() {
    if (pid_ <= 0) return false;
    // Looked at without reaping: while the leader is a zombie its id cannot be reused, so
    // the group signal below reaches only what the peer left behind.
    siginfo_t info{};
    // With WNOHANG, waitid returns 0 and leaves si_pid 0 while the child has not exited; an exit,
    // or any waitid failure, falls through and counts as ended.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
        return true;
    // The group is killed before reaping so children the peer started do not outlive it; waitpid
    // then frees the zombie and pid_ becomes -1.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
}

void PeerProcess::stop() {
    if (!running()) return;
    // SIGTERM goes to the whole group; running() in the loop kills what is left and reaps as soon
    // as the leader exits.
    kill(-pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + stop_grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!running()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

TempFolder::TempFolder() {
    std::string pattern = temp_base() + "/lumenra-test-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
}

TempFolder::~TempFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

int run_program(const std::vector<std::string>& argv, std::string* output,
                const std::vector<std::pair<std::string, std::string>>& environment, std::string* errors) {
    if (argv.empty()) return -1;
    std::string output_path = temp_base() + "/run-XXXXXX";
    std::string errors_path = temp_base() + "/run-errors-XXXXXX";
    int fd = mkstemp(output_path.data());
    if (fd < 0) return -1;
    close(fd);
    // The errors file is created only when the caller asks for standard error apart; an empty
    // errors_path makes spawn send stderr to the output file.
    if (errors) {
        fd = mkstemp(errors_path.data());
        if (fd < 0) {
            unlink(output_path.c_str());
            return -1;
        }
        close(fd);
    }
    std::string error;
    pid_t pid = spawn(argv, child_environment(environment), output_path, error, errors ? errors_path : "");
    int status = 0;
    int code = -1;
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        code = exit_code(status);
    }
    // When spawn failed, the output receives spawn's message instead of program output, and the
    // code stays -1.
    if (output) *output = pid > 0 ? read_file(output_path) : error;
    unlink(output_path.c_str());
    if (errors) {
        *errors = pid > 0 ? read_file(errors_path) : error;
        unlink(errors_path.c_str());
    }
    return code;
}

}  // namespace peers

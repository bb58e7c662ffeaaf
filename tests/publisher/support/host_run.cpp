// Running publish_host in the background.
#include "host_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

// The programs are spawned with the test's own environment, and the extra NAME=value entries reach
// publish_host through /usr/bin/env on the command line rather than through this array.
extern char** environ;

namespace publisher_test {

namespace {

// A normal exit gives its own code, and a death by signal gives 128 plus the signal number, so a
// run ended by SIGKILL (9) reports 137.
int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string build_dir() {
    const char* folder = std::getenv("LUMENRA_BUILD_DIR");
    return folder ? folder : "build";
}

std::string read_all(const std::string& path) {
    std::ifstream input(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(input), {});
}

HostRun::HostRun(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 const std::string& output_path, std::optional<uint64_t> file_size_limit)
    : output_path_(output_path) {
    std::vector<std::string> argv;
    // The trailing "sh" becomes $0, so the entries pushed after it (env, its variables,
    // publish_host and its arguments) form "$@", which prlimit execs; a limit of 1000 gives
    // "prlimit --fsize=1000 -- /usr/bin/env ...".
    if (file_size_limit) {
        // An ignored signal stays ignored across exec; prlimit sets the limit and runs the rest.
        argv = {"/bin/sh", "-c",
                "trap '' XFSZ && exec prlimit --fsize=" + std::to_string(*file_size_limit) + " -- \"$@\"",
                "sh"};
    }
    argv.push_back("/usr/bin/env");
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(build_dir() + "/bin/publish_host");
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    // The pointers point into argv's strings, so argv must not grow or change until posix_spawn
    // has run.
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is opened on the truncated output file, then copied onto 2, so standard output
    // and error share one file offset and interleave in the order they were written.
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // When the spawn fails, pid_ is -1, so wait() returns -1, ended() reports true at once and the
    // destructor kills nothing.
    if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, pointers.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

HostRun::~HostRun() {
    // Only a child not yet reaped is killed, and wait() then reaps it so no zombie is left behind.
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        wait();
    }
}

int HostRun::wait() {
    if (pid_ <= 0) return -1;
    if (!exited_) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // The code is cached with exited_ so that later calls never call waitpid again on a pid
        // already reaped.
        exit_code_ = exit_code_of(status);
        exited_ = true;
    }
    return exit_code_;
}

std::optional<int> HostRun::wait_for(std::chrono::seconds limit) {
    // ended() is checked before the deadline, so a run that ends during the last 50 ms sleep is
    // still reported; the value returned is the exit_code_ that ended() stored.
    for (auto deadline = std::chrono::steady_clock::now() + limit; !ended();
         std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    }
    return exit_code_;
}

bool HostRun::ended() {
    if (pid_ <= 0 || exited_) return true;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs; any result other than pid_, an error
    // included, counts as not ended.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exit_code_ = exit_code_of(status);
    exited_ = true;
    return true;
}

pid_t HostRun::publisher_pid() const {
    // Reads the first pid listed among the children of publish_host's main thread; when the file
    // cannot be opened or lists no child, the extraction fails and child stays -1.
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

}  // namespace publisher_test

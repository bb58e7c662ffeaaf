// One publication as the host runs it: block, publisher process, commands, progress.
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "publish_host.h"
#include "publisher_log.h"

extern char** environ;

namespace publish_host {

namespace {

constexpr int progress_bar_width = 40;

// What to check when the publisher does not answer: it waits for commands under the names of
// its own ipc_namespace setting, and never sees a host that uses another.
constexpr const char* namespace_hint =
    "check that --ns matches the publisher's ipc_namespace setting (in LumenraPublish.conf beside the "
    "publisher, or in the file LUMENRA_PUBLISH_CONFIG names)";

// The first line of a stream, without its line break; false when it cannot be read.
bool read_first_line(FILE* input, std::string& line) {
    line.clear();
    if (!input) return false;
    for (int c; (c = std::fgetc(input)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return !std::ferror(input);
}

// Asks a person at a terminal without echoing what is typed.
bool read_password(FILE* input, FILE* prompt, std::string& password) {
    if (!input || !isatty(fileno(input))) return read_first_line(input, password);
    termios saved;
    bool quiet = tcgetattr(fileno(input), &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fileno(input), TCSAFLUSH, &silent);
    }
    std::fputs("Password: ", prompt);
    std::fflush(prompt);
    bool read = read_first_line(input, password);
    if (quiet) tcsetattr(fileno(input), TCSAFLUSH, &saved);
    std::fputc('\n', prompt);
    return read;
}

bool read_first_line(const std::string& path, std::string& line) {
    FILE* input = std::fopen(path.c_str(), "r");
    if (!input) return false;
    bool read = read_first_line(input, line);
    std::fclose(input);
    return read;
}

// The publisher process, watched without blocking.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    bool running() {
        if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return !ended_;
    }
    int wait_exit_code() {
        while (!ended_) {
            if (waitpid(pid_, &status_, 0) == pid_)
                ended_ = true;
            else if (errno != EINTR)
                return EXIT_HOST_FAILURE;
        }
        if (WIFEXITED(status_)) return WEXITSTATUS(status_);
        return WIFSIGNALED(status_) ? 128 + WTERMSIG(status_) : EXIT_HOST_FAILURE;
    }

  private:
    pid_t pid_;
    int status_ = 0;
    bool ended_ = false;
};

// Prints changes of the progress record; on a terminal keeps a bar below the last line.
class ProgressPrinter {
  public:
    ProgressPrinter(FILE* out) : out_(out), terminal_(isatty(fileno(out)) != 0) {}
    ~ProgressPrinter() {
        if (bar_shown_) std::fputc('\n', out_);
    }
    void line(const std::string& text) {
        if (bar_shown_) std::fputs("\r\033[K", out_);
        std::fprintf(out_, "%s\n", text.c_str());
        if (terminal_) draw_bar();
        std::fflush(out_);
    }
    void show(const std::optional<ProgressRecord>& record) {
        if (!record || record == last_) return;
        if (!last_ || last_->title != record->title) line("title " + record->title);
        last_ = record;
        line(progress_line(*record));
    }

  private:
    void draw_bar() {
        if (!last_) return;
        // The web path reports fractions of 1, the video paths 100 when done.
        double fraction = last_->progress > 1 ? last_->progress / 100 : last_->progress;
        fraction = std::clamp(fraction, 0.0, 1.0);
        int filled = static_cast<int>(fraction * progress_bar_width + 0.5);
        std::fprintf(out_, "[%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(progress_bar_width - filled, '.').c_str(),
                     static_cast<int>(fraction * 100 + 0.5));
        bar_shown_ = true;
    }
    FILE* out_;
    bool terminal_;
    bool bar_shown_ = false;
    std::optional<ProgressRecord> last_;
};

std::string publisher_path(const Options& options, std::string_view own_path) {
    if (!options.publisher.empty()) return options.publisher;
    auto slash = own_path.rfind('/');
    std::string folder = slash == std::string_view::npos ? "." : std::string(own_path.substr(0, slash));
    return folder + "/LumenraPublish";
}

// After a failed run: the ERROR lines the run added to the publisher's log, or where the log is,
// or that there is none. Nothing when the run logged nothing there: without a log file the
// publisher writes its errors to standard error, which publish_host shares.
void report_failure(int exit_code, const std::string& log_path, uint64_t log_start, FILE* err) {
    if (log_path.empty()) {
        // The publisher logs nothing until it knows the render folder.
        std::fprintf(err,
                     "publish_host: the publisher ended with exit code %d; with no render folder (--folder) "
                     "it keeps no log\n",
                     exit_code);
        return;
    }
    const auto errors = error_lines_since(log_path, log_start);
    if (!errors) return;
    if (errors->empty()) {
        std::fprintf(err, "publish_host: the publisher ended with exit code %d; see its log %s\n", exit_code,
                     log_path.c_str());
        return;
    }
    std::fprintf(err, "publish_host: the publisher ended with exit code %d; the errors it logged in %s:\n",
                 exit_code, log_path.c_str());
    for (const std::string& line : *errors) std::fprintf(err, "%s\n", line.c_str());
}

// Sends the commands and prints the progress until the publisher ends; its exit code.
int follow_publisher(const Options& options, HostBlock& block, PublishCommand& record, Child& child,
                     FILE* out, FILE* err) {
    ProgressPrinter printer(out);
    std::vector<int32_t> commands = options.raw_commands;
    if (commands.empty()) commands = {PUBLISH_CMD_DATA, PUBLISH_CMD_GO};
    for (int32_t command : commands) {
        record.command = command;
        auto status = block.send(record, options.answer_timeout, [&] { return child.running(); });
        if (!status) {
            if (child.running()) {
                std::fprintf(err, "publish_host: no answer to command %d within %lld ms; %s\n", command,
                             static_cast<long long>(options.answer_timeout.count()), namespace_hint);
            } else {
                std::fprintf(err, "publish_host: the publisher ended without answering command %d; %s\n",
                             command, namespace_hint);
            }
            break;
        }
        std::string answer = *status == STATUS_UNANSWERED ? "unanswered"
                             : *status == STATUS_REPLACED ? "replaced by progress"
                                                          : "status " + std::to_string(*status);
        printer.line("answer " + std::to_string(command) + " " + answer);
    }

    while (child.running()) {
        printer.show(block.read_progress());
        std::this_thread::sleep_for(options.poll_interval);
    }
    printer.show(block.read_progress());
    return child.wait_exit_code();
}

}  // namespace

int run(const Options& options, std::string_view own_path, FILE* password_input, FILE* out, FILE* err) {
    std::string user = options.user;
    if (!options.user_file.empty() && !read_first_line(options.user_file, user)) {
        std::fprintf(err, "publish_host: cannot read the user from %s: %s\n", options.user_file.c_str(),
                     std::strerror(errno));
        return EXIT_HOST_FAILURE;
    }
    std::string password;
    bool from_input = options.password_file.empty() || options.password_file == "-";
    if (!(from_input ? read_password(password_input, err, password)
                     : read_first_line(options.password_file, password))) {
        std::fprintf(err, "publish_host: cannot read the password from %s\n",
                     from_input ? "standard input" : options.password_file.c_str());
        return EXIT_HOST_FAILURE;
    }
    PublishCommand record;
    if (!make_command(PUBLISH_CMD_DATA, user, password, options.render_dir, options.new_publication,
                      record)) {
        std::fprintf(
            err, "publish_host: user or password longer than 2048 characters, or folder longer than 260\n");
        return EXIT_HOST_FAILURE;
    }

    std::string error;
    auto block = HostBlock::create(options.ipc_namespace, options.block_size, error);
    if (!block) {
        std::fprintf(err, "publish_host: %s\n", error.c_str());
        return EXIT_HOST_FAILURE;
    }
    // The publisher appends to the log of the folder: this run's lines start at its present end.
    const std::string log_path = options.render_dir.empty() ? "" : publisher_log_path(options.render_dir);
    const uint64_t log_start = log_path.empty() ? 0 : log_end(log_path);
    std::string program = publisher_path(options, own_path);
    char* child_argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    int spawn_error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, child_argv, environ);
    if (spawn_error != 0) {
        std::fprintf(err, "publish_host: cannot start %s: %s\n", program.c_str(), std::strerror(spawn_error));
        return EXIT_HOST_FAILURE;
    }
    Child child(pid);
    const int exit_code = follow_publisher(options, *block, record, child, out, err);
    if (exit_code != 0) report_failure(exit_code, log_path, log_start, err);
    return exit_code;
}

}  // namespace publish_host

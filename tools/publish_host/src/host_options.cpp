// Command line of publish_host.
#include <charconv>
#include <cstring>

#include "publish_host.h"

namespace publish_host {

namespace {
template <typename Number>
bool parse_number(std::string_view text, Number& value) {
    auto [end, result] = std::from_chars(text.data(), text.data() + text.size(), value);
    return result == std::errc() && end == text.data() + text.size();
}
}  // namespace

std::string usage(std::string_view program) {
    std::string name(program);
    return "Usage: " + name +
           " [--folder DIR] [--user NAME | --user-file FILE] [options]\n"
           "\n"
           "Plays the host's part for one publication: creates the shared block and its two\n"
           "events, starts the publisher, sends the data command (user, password, render folder,\n"
           "new-publication flag) and the go command, and prints every change of the progress\n"
           "records the publisher writes. Ends with the publisher's exit code.\n"
           "\n"
           "Options:\n"
           "  --folder DIR          render folder (at most 260 characters)\n"
           "  --user NAME           user name; the OAuth token for Vimeo, the access token for\n"
           "                        YouTube (at most 2048 characters)\n"
           "  --user-file FILE      read the user from the first line of FILE instead\n"
           "  --password-file FILE  read the password (token secret for Vimeo, token type for\n"
           "                        YouTube) from the first line of FILE; \"-\" or no option:\n"
           "                        from standard input. Never given on the command line.\n"
           "  --new                 the publication is new\n"
           "  --publisher PATH      program to start (default: LumenraPublish beside " +
           name +
           ")\n"
           "  --ns NAME             namespace suffix of the block and event names; the publisher\n"
           "                        must be configured with the same ipc_namespace setting\n"
           "  --command N           send the raw command word N (repeatable, in order) instead of\n"
           "                        the data and go commands; each record carries the data above\n"
           "  --size BYTES          size of the shared block (at least 4370, the default)\n"
           "  --answer-timeout MS   longest wait for the publisher's answer to a command\n"
           "                        (default 30000)\n"
           "  --poll-ms MS          interval between reads of the progress record (default 100)\n"
           "  --help                this text\n"
           "\n"
           "Output: one line per answered command, \"answer <command> status <n>\" (\"unanswered\"\n"
           "when the publisher set Done without answering, \"replaced by progress\" when its first\n"
           "progress record came before the answer could be read), one line per progress change,\n"
           "\"progress <value> status <n> <text>\", and \"title <title>\" when the title changes.\n"
           "On a terminal a progress bar follows the last line. When the publisher fails, the ERROR\n"
           "lines it added to publish.log in the render folder follow on standard error.\n"
           "\n"
           "Exit code: the publisher's (0 or 1; 128 + signal when it was killed), or 2 when the\n"
           "host could not do its part (bad options, block or events not created, publisher not\n"
           "started).\n";
}

bool parse_options(int argc, const char* const* argv, Options& options, std::string& error) {
    for (int index = 1; index < argc; ++index) {
        std::string_view option = argv[index];
        if (option == "--help" || option == "-h") {
            options.help = true;
            continue;
        }
        if (option == "--new") {
            options.new_publication = true;
            continue;
        }
        if (index + 1 >= argc) {
            error = "option " + std::string(option) + " needs a value (or is unknown)";
            return false;
        }
        std::string_view value = argv[++index];
        int64_t number = 0;
        bool numeric = parse_number(value, number);
        if (option == "--folder") {
            options.render_dir = value;
        } else if (option == "--user") {
            options.user = value;
        } else if (option == "--user-file") {
            options.user_file = value;
        } else if (option == "--password-file") {
            options.password_file = value;
        } else if (option == "--publisher") {
            options.publisher = value;
        } else if (option == "--ns") {
            options.ipc_namespace = value;
        } else if (option == "--command" && numeric && number >= INT32_MIN && number <= INT32_MAX) {
            options.raw_commands.push_back(static_cast<int32_t>(number));
        } else if (option == "--size" && numeric && number >= static_cast<int64_t>(sizeof(PublishCommand)) &&
                   number <= (int64_t{1} << 30)) {
            options.block_size = static_cast<size_t>(number);
        } else if (option == "--answer-timeout" && numeric && number > 0) {
            options.answer_timeout = std::chrono::milliseconds(number);
        } else if (option == "--poll-ms" && numeric && number > 0) {
            options.poll_interval = std::chrono::milliseconds(number);
        } else {
            error = "unknown option or bad value: " + std::string(option) + " " + std::string(value);
            return false;
        }
    }
    if (options.help) return true;
    if (!options.user.empty() && !options.user_file.empty()) {
        error = "give either --user or --user-file, not both";
        return false;
    }
    if (!is_valid_ipc_namespace(options.ipc_namespace)) {
        error = "--ns " + options.ipc_namespace + ": at most 64 letters, digits, '.', '_' or '-'";
        return false;
    }
    if (options.render_dir.size() > PUBLISH_RENDER_DIR_CHARS) {
        error = "--folder is longer than 260 characters";
        return false;
    }
    if (options.user.size() > PUBLISH_USER_CHARS) {
        error = "--user is longer than 2048 characters";
        return false;
    }
    return true;
}

}  // namespace publish_host

// Command line of publish_host.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "option_values.h"
#include "publish_host.h"

namespace publish_host {

namespace {
// Prefixes every message printed while parsing options.
constexpr const char* program_name = "publish_host";
// 2^30 = 1073741824 bytes is the largest --size. The smallest is sizeof(PublishCommand), so the
// block can always hold one command record.
constexpr long long largest_block = 1LL << 30;
// The longest wait taken, a day: far longer ones would overflow the clock's arithmetic.
constexpr long long longest_wait_ms = 24LL * 60 * 60 * 1000;
}  // namespace

// The program name as invoked appears twice: in the Usage line and in the default location of the
// publisher.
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
           "  --size BYTES          size of the shared block, from 4370 (the default) to 1073741824\n"
           "  --answer-timeout MS   longest wait for the publisher's answer to a command, from 1\n"
           "                        to 86400000 (a day; default 30000)\n"
           "  --poll-ms MS          interval between reads of the progress record, from 1 to\n"
           "                        86400000 (default 100)\n"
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

// read_command_line feeds each option to take, in command-line order. The cross-field checks run
// only once every option has been taken, so the order of options never changes what is accepted.
// On failure a message has already been printed and false is returned. Fields that no option sets
// keep their defaults from Options.
bool parse_options(int argc, char** argv, Options& options) {
    using namespace option_values;
    // --help itself is not listed here. print_help is handed to read_command_line separately.
    const command_line_syntax syntax{
        .with_value = {"--folder", "--user", "--user-file", "--password-file", "--publisher", "--ns",
                       "--command", "--size", "--answer-timeout", "--poll-ms"},
        .flags = {"--new", "-h"}};  // -h: the short form of --help that it has always taken
    const auto print_help = [&] { std::fputs(usage(argv[0]).c_str(), stdout); };
    // Gets each option's name and value; the value is unused for flags. Returning false makes
    // read_command_line stop.
    const auto take = [&](const std::string& option, const char* value) {
        // -h prints the usage and ends the process with 0 at once, skipping every check below.
        if (option == "-h") {
            print_help();
            std::exit(0);
        }
        if (option == "--new") {
            options.new_publication = true;
        } else if (option == "--folder") {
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
        } else if (option == "--command") {
            // The range is exactly that of int32_t, so the cast below cannot truncate. Each
            // --command appends one word, so repeated options are kept in the order given.
            const auto command = whole_number_option(program_name, option, value, INT32_MIN, INT32_MAX);
            if (!command) return false;
            options.raw_commands.push_back(static_cast<int32_t>(*command));
        } else if (option == "--size") {
            // The range runs from one command record up to largest_block. The value fits in
            // size_t, so the cast keeps it whole.
            const auto size =
                whole_number_option(program_name, option, value, sizeof(PublishCommand), largest_block);
            if (!size) return false;
            options.block_size = static_cast<size_t>(*size);
        } else if (option == "--answer-timeout" || option == "--poll-ms") {
            // Both options share the range 1 .. one day. The ternary picks the field that receives
            // the value. For example, "--poll-ms 250" sets poll_interval to 250 ms and leaves
            // answer_timeout as it was.
            const auto milliseconds = whole_number_option(program_name, option, value, 1, longest_wait_ms);
            if (!milliseconds) return false;
            (option == "--poll-ms" ? options.poll_interval : options.answer_timeout) =
                std::chrono::milliseconds(*milliseconds);
        } else {
            // This catches a name that the syntax accepts but this chain does not handle.
            return unhandled_option(program_name, option);
        }
        return true;
    };
    // Any failure here has already been reported.
    if (!read_command_line(program_name, argc, argv, syntax, print_help, take)) return false;

    // Only the first failing check is reported, in the order written.
    std::string error;
    // An empty --user "" counts as no user, so it may be combined with --user-file.
    if (!options.user.empty() && !options.user_file.empty()) {
        error = "give either --user or --user-file, not both";
    } else if (!is_valid_ipc_namespace(options.ipc_namespace)) {
        error = "--ns " + options.ipc_namespace + ": at most 64 letters, digits, '.', '_' or '-'";
    } else if (options.render_dir.size() > PUBLISH_RENDER_DIR_CHARS) {
        error = "--folder is longer than 260 characters";
    } else if (options.user.size() > PUBLISH_USER_CHARS) {
        error = "--user is longer than 2048 characters";
    } else {
        return true;
    }
    std::fprintf(stderr, "%s: %s\n", program_name, error.c_str());
    return false;
}

}  // namespace publish_host

// publish_host: runs the publisher by hand, playing the host's part of the hand-shake.
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "publish_host.h"

int main(int argc, char** argv) {
    publish_host::Options options;
    std::string error;
    if (!publish_host::parse_options(argc, argv, options, error)) {
        std::fprintf(stderr, "publish_host: %s\n%s", error.c_str(), publish_host::usage(argv[0]).c_str());
        return publish_host::EXIT_HOST_FAILURE;
    }
    if (options.help) {
        std::fputs(publish_host::usage(argv[0]).c_str(), stdout);
        return 0;
    }
    char own_path[PATH_MAX] = {};
    ssize_t length = readlink("/proc/self/exe", own_path, sizeof own_path - 1);
    std::string_view self = length > 0 ? std::string_view(own_path, static_cast<size_t>(length)) : argv[0];
    return publish_host::run(options, self, stdin, stdout, stderr);
}

// publish_host: runs the publisher by hand, playing the host's part of the hand-shake.
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "publish_host.h"

int main(int argc, char** argv) {
    publish_host::Options options;
    if (!publish_host::parse_options(argc, argv, options)) return publish_host::EXIT_HOST_FAILURE;
    char own_path[PATH_MAX] = {};
    ssize_t length = readlink("/proc/self/exe", own_path, sizeof own_path - 1);
    std::string_view self = length > 0 ? std::string_view(own_path, static_cast<size_t>(length)) : argv[0];
    return publish_host::run(options, self, stdin, stdout, stderr);
}

// A stand-in publisher for the host's tests: answers the host's commands, prints what it
// received (the password's length only) and reports three progress records.
//
// Environment: SHARED_BLOCK_PEER_NS namespace suffix; SHARED_BLOCK_PEER_TIMEOUT_MS the
// wait for each Start; SHARED_BLOCK_PEER_KILL set: the peer kills itself after GO.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "program/host_shared_block.h"

int main() {
    const char* ipc_namespace = std::getenv("SHARED_BLOCK_PEER_NS");
    if (const char* timeout = std::getenv("SHARED_BLOCK_PEER_TIMEOUT_MS")) {
        set_host_command_timeout(std::chrono::milliseconds(std::atoi(timeout)));
    }
    if (!create_publish_shmem(ipc_namespace ? ipc_namespace : "")) return 1;
    shmem_map();
    char render_dir[261] = {};
    char user[2049] = {};
    char password[2049] = {};
    bool new_publication = false;
    if (!wait_host_command(render_dir, user, password, &new_publication)) return 1;
    std::printf("peer user=%s folder=%s new=%d password_length=%zu\n", user, render_dir,
                new_publication ? 1 : 0, std::strlen(password));
    std::fflush(stdout);
    if (std::getenv("SHARED_BLOCK_PEER_KILL")) std::raise(SIGKILL);
    set_progress_title_source([] { return "Peer title"; });
    report_progress(0, "Validating server credentials", PUBLISH_STATUS_OK);
    report_progress(0.5, "Uploading", PUBLISH_STATUS_OK);
    report_progress(1, "Upload failed", PUBLISH_STATUS_ERROR);
    return 0;
}

// libFuzzer target: any bytes as the shared block at the moment the host signals Start. The
// block is exactly as long as the input, so a read or write past a short block is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "program/host_shared_block.h"

using fuzz_support::expect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2 * sizeof(PublishCommand)) return 0;
    std::vector<unsigned char> block(data, data + size);
    char render_dir[PUBLISH_RENDER_DIR_CHARS + 1] = {};
    char user[PUBLISH_USER_CHARS + 1] = {};
    char password[PUBLISH_USER_CHARS + 1] = {};
    bool new_publication = false;

    bool go = answer_host_command(block.data(), block.size(), render_dir, user, password, &new_publication);
    expect(!go || size >= sizeof(PublishCommand), "GO is taken only from a whole command record");
    expect(render_dir[PUBLISH_RENDER_DIR_CHARS] == '\0' && user[PUBLISH_USER_CHARS] == '\0' &&
               password[PUBLISH_USER_CHARS] == '\0',
           "the taken texts end within their buffers");
    // The publisher writes nothing into the host's record but the status word.
    const size_t status_end = offsetof(PublishCommand, reserved);
    if (size >= status_end) {
        expect(std::memcmp(block.data(), data, offsetof(PublishCommand, status)) == 0 &&
                   std::memcmp(block.data() + status_end, data + status_end, size - status_end) == 0,
               "only the status word changes");
    } else if (size > 0) {
        expect(std::memcmp(block.data(), data, size) == 0,
               "a block too short for the status word is untouched");
    }
    return 0;
}

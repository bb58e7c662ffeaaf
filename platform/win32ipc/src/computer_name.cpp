// The machine's name for records that name where they were written.
#include <unistd.h>

#include "win32ipc.h"

namespace win32ipc {

std::string computer_name() {
    char name[64] = {};
    // Without a terminator in the buffer the name was cut: treat it as unknown.
    if (gethostname(name, sizeof name) != 0 || name[sizeof name - 1] != '\0' || name[0] == '\0') {
        return "#na";
    }
    return name;
}

}  // namespace win32ipc

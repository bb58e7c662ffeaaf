// Preloaded into a program under test (LD_PRELOAD), this library kills the program with SIGKILL
// at a chosen moment of a save that goes through a temporary file and a rename (post.xml,
// sync.xml): while the temporary file is being written, just before the rename, or just after it.
//
//   KILL_AT_SAVE="<file name> <n> writing|renaming|renamed"
//
// kills the process in the n-th save (from 1) of the file of that name in any folder. Without
// the variable, or with one it cannot read, it changes nothing.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum class Moment { none, writing, renaming, renamed };

struct Target {
    std::string name;
    int nth = 0;
    Moment moment = Moment::none;
};

Target read_target() {
    Target target;
    const char* text = std::getenv("KILL_AT_SAVE");
    if (!text) return target;
    char name[256] = {};
    char moment[16] = {};
    int nth = 0;
    if (std::sscanf(text, "%255s %d %15s", name, &nth, moment) != 3 || nth < 1) return target;
    target.name = name;
    target.nth = nth;
    if (std::strcmp(moment, "writing") == 0) target.moment = Moment::writing;
    if (std::strcmp(moment, "renaming") == 0) target.moment = Moment::renaming;
    if (std::strcmp(moment, "renamed") == 0) target.moment = Moment::renamed;
    return target;
}

const Target& target() {
    static const Target value = read_target();
    return value;
}

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Saves seen so far: renames onto the file, and temporary files of it written into.
std::atomic<int> renames{0};
std::atomic<int> temporaries{0};
std::string last_temporary;

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Whether the descriptor is open on a temporary file of the target's save.
std::string temporary_of_target(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) return {};
    path[length] = '\0';
    const std::string prefix = target().name + ".save-";
    return std::strncmp(base_name(path), prefix.c_str(), prefix.size()) == 0 ? std::string(path)
                                                                             : std::string();
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    const Target& wanted = target();
    const bool chosen =
        wanted.moment != Moment::none && to && wanted.name == base_name(to) && ++renames == wanted.nth;
    if (chosen && wanted.moment == Moment::renaming) raise(SIGKILL);
    const int result = real(from, to);
    if (chosen && wanted.moment == Moment::renamed) raise(SIGKILL);
    return result;
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (target().moment == Moment::writing && size > 1) {
        const std::string temporary = temporary_of_target(fd);
        if (!temporary.empty() && temporary != last_temporary) {
            last_temporary = temporary;
            if (++temporaries == target().nth) {
                // Half of the bytes reach the file, then the process ends.
                real(fd, data, size / 2);
                raise(SIGKILL);
            }
        }
    }
    return real(fd, data, size);
}

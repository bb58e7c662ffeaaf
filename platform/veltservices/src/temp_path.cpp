// The per-user temporary folder, refused unless it is ours alone.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "veltservices.h"

extern "C" int qvrv_get_temp_path(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string folder = (base && *base) ? base : "/tmp";
    if (folder.back() != '/') folder += '/';
    // The uid suffix gives every user a folder of their own.
    folder += "lumenra-" + std::to_string(getuid());
    // An existing folder is accepted here and then checked like a new one.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    struct stat info;
    // lstat refuses a symbolic link, since it is not seen as a directory; owner and exact mode
    // 0700 are required too.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 0777) != 0700) {
        return 0;
    }
    folder += '/';
    // Needs room for the terminator: "/tmp/lumenra-1000/" has 18 characters, so size must be at
    // least 19.
    if (folder.size() + 1 > static_cast<size_t>(size)) return 0;
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return static_cast<int>(folder.size());
}

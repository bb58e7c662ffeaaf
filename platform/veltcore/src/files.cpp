// Files and folders: stat-based queries, search folders, copies via a temporary name.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "veltcore.h"

namespace {

// Guards registered_folders, which file_add_search_folder appends to and file_find reads.
std::mutex search_lock;
std::vector<std::string> registered_folders;

// dladdr on file_find's own address names the shared object that holds this code; for example
// "/opt/x/libVeltCore.so" gives "/opt/x". A path without a slash gives ".", and a failed lookup
// gives an empty string, so the candidate becomes "/name".
std::string own_library_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&file_find), &info) == 0 || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Loops over short writes and retries EINTR. On false, errno holds the failing write's reason.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

extern "C" {

int file_exists(const char* path) {
    struct stat info;
    return path && stat(path, &info) == 0;
}

int file_is_directory(const char* path) {
    struct stat info;
    return path && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int64_t file_size(const char* path) {
    struct stat info;
    if (!path || stat(path, &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

uint64_t file_get_modified_ts(const char* path) {
    struct stat info;
    if (!path || stat(path, &info) != 0) return 0;
    // For example, tv_sec 2 and tv_nsec 5 give 2000000005.
    return static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(info.st_mtim.tv_nsec);
}

int file_delete(const char* path) { return path && unlink(path) == 0; }

int file_create_directory(const char* path, bool with_parents) {
    if (!path || !*path) return 0;
    if (with_parents) {
        std::string partial;
        std::string full = path;
        // Starting at 1 skips the leading slash of an absolute path. "/a/b/c" creates "/a" and
        // "/a/b" here and "/a/b/c" below, and folders that already exist are accepted.
        for (size_t at = 1; at < full.size(); ++at) {
            if (full[at] == '/') {
                partial = full.substr(0, at);
                if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return 0;
            }
        }
    }
    if (mkdir(path, 0755) != 0 && errno != EEXIST) return 0;
    // EEXIST is also reported when a non-folder holds the name, so the result is checked again.
    return file_is_directory(path);
}

void file_add_search_folder(const char* folder) {
    if (!folder || !*folder) return;
    std::lock_guard guard(search_lock);
    registered_folders.push_back(folder);
}

int file_find(const char* name, char* full_path) {
    if (!name || !*name) return 0;
    std::vector<std::string> candidates;
    // A name with a slash is tried only as given. A bare name is tried in the library's own folder
    // first, then in the registered folders in the order they were added.
    if (std::strchr(name, '/')) {
        candidates.push_back(name);
    } else {
        candidates.push_back(own_library_folder() + "/" + name);
        std::lock_guard guard(search_lock);
        for (const auto& folder : registered_folders) candidates.push_back(folder + "/" + name);
    }
    for (const auto& candidate : candidates) {
        struct stat info;
        if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (full_path) {
            // A path that would not fit in PATH_MAX bytes is skipped rather than cut, and the
            // search goes on.
            if (candidate.size() >= PATH_MAX) continue;
            std::memcpy(full_path, candidate.c_str(), candidate.size() + 1);
        }
        return 1;
    }
    return 0;
}

int file_copy(const char* source, const char* target, bool overwrite, uint64_t& bytes, fReadBuffer*, fWriteBuffer*,
              bool keep_times) {
    bytes = 0;
    if (!source || !target) {
        errno = EINVAL;
        return -1;
    }
    if (!overwrite && file_exists(target)) {
        errno = EEXIST;
        return -1;
    }
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    struct stat source_info;
    fstat(in, &source_info);
    // The temporary sits beside the target, so the rename stays within one file system. mkostemp
    // replaces the six Xs with a unique suffix.
    std::string temporary = std::string(target) + ".XXXXXX";
    int out = mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) {
        const int reason = errno;
        close(in);
        errno = reason;
        return -1;
    }
    // The first failure is the copy's reason; the clean-up after it must not replace it.
    int reason = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t got = read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) reason = errno;
        // A result of zero is end of file. A negative result has already stored its reason.
        if (got <= 0) break;
        if (!write_all(out, buffer.data(), static_cast<size_t>(got))) {
            reason = errno;
            break;
        }
        bytes += static_cast<uint64_t>(got);
    }
    fchmod(out, source_info.st_mode & 0777);
    if (keep_times) {
        timespec times[2] = {source_info.st_atim, source_info.st_mtim};
        futimens(out, times);
    }
    // A failing close can report a write error, so it counts as the copy's reason when nothing
    // failed before.
    if (close(out) != 0 && reason == 0) reason = errno;
    close(in);
    // The rename happens only when every step succeeded, and it replaces an existing target in one
    // step.
    if (reason == 0 && rename(temporary.c_str(), target) != 0) reason = errno;
    if (reason != 0) {
        // On failure the temporary is removed and bytes goes back to 0.
        unlink(temporary.c_str());
        bytes = 0;
        errno = reason;
        return -1;
    }
    return 0;
}

}  // extern "C"

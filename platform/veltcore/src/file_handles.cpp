// 64-bit file handles: a heap-held descriptor behind an opaque pointer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "veltcore.h"

namespace {
// The descriptor lives on the heap so that every handle is a real pointer that cannot equal
// QV_IO_INVALID.
struct open_file {
    int fd;
};
// A negative descriptor from open becomes QV_IO_INVALID. Otherwise the caller owns the new record
// until io_close64 frees it.
void* wrap(int fd) { return fd < 0 ? QV_IO_INVALID : new open_file{fd}; }
}  // namespace

extern "C" {

void* io_open64(const char* path, int mode, bool, bool) {
    if (!path) return QV_IO_INVALID;
    // Mode 0 reads and mode 1 writes. Any other value, such as 5, opens for reading and writing.
    int access = mode == 0 ? O_RDONLY : mode == 1 ? O_WRONLY : O_RDWR;
    return wrap(open(path, access | O_CLOEXEC | O_NOFOLLOW));
}

void* io_create64(const char* path, bool truncate, int64_t preallocate) {
    if (!path) return QV_IO_INVALID;
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : 0);
    int fd = open(path, flags, 0600);
    // Preallocation runs only after a successful open with a positive size. The handle is returned
    // whatever posix_fallocate answers.
    if (fd >= 0 && preallocate > 0) posix_fallocate(fd, 0, preallocate);
    return wrap(fd);
}

bool io_write64(void* handle, const void* data, int64_t offset, uint64_t size) {
    if (handle == QV_IO_INVALID || !handle || (!data && size)) return false;
    int fd = static_cast<open_file*>(handle)->fd;
    auto* bytes = static_cast<const char*>(data);
    // pwrite may write fewer bytes than asked and does not move the file position, so each pass
    // advances the pointer and the offset by what was written. EINTR is retried.
    while (size > 0) {
        ssize_t written = pwrite(fd, bytes, size, offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        offset += written;
        size -= static_cast<uint64_t>(written);
    }
    return true;
}

void io_close64(void* handle) {
    if (handle == QV_IO_INVALID || !handle) return;
    auto* file = static_cast<open_file*>(handle);
    close(file->fd);
    delete file;
}

}  // extern "C"

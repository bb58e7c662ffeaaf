/*
 * Writes a file under a unique temporary name beside its final path, then renames it into place on
 * commit. Appends are held in a 1 MiB buffer, and every write goes through pwrite at an explicit
 * offset. flushedEnd_ is where the buffer starts in the file, while end_ is the logical size
 * including the buffer. The first failure sets failed_ and keeps its message, so every later call
 * returns false.
 */
#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mp4compat {

namespace {

constexpr size_t kBufferSize = 1 << 20;

// Loops because pwrite may write fewer bytes than asked. It retries on EINTR and treats a
// zero-byte write as ENOSPC so the loop cannot spin.
bool writeFully(int fd, const uint8_t* data, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t written = pwrite(fd, data, size, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
        offset += static_cast<uint64_t>(written);
    }
    return true;
}

}  // namespace

OutputFile::~OutputFile() {
    abandon();
}

bool OutputFile::create(const std::string& finalPath) {
    static std::atomic<unsigned> counter{0};
    finalPath_ = finalPath;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The name joins the pid and a process-wide counter, e.g. "out.mp4.1234-0.partial". O_EXCL
        // plus up to 100 attempts passes over taken names, and any other error ends the loop.
        tempPath_ = finalPath + "." + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".partial";
        fd_ = open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ >= 0) {
            buffer_.reserve(kBufferSize);
            return true;
        }
        if (errno != EEXIST) break;
    }
    tempPath_.clear();
    return fail("cannot create");
}

bool OutputFile::append(const uint8_t* data, size_t size) {
    if (failed_) return false;
    // A chunk that would overflow the buffer flushes it first, which keeps the bytes in order. A
    // chunk of 1 MiB or more then goes straight to flushedEnd_.
    if (buffer_.size() + size > kBufferSize && !flush()) return false;
    if (size >= kBufferSize) {
        if (!writeFully(fd_, data, size, flushedEnd_)) return fail("cannot write");
        flushedEnd_ += size;
    } else {
        buffer_.insert(buffer_.end(), data, data + size);
    }
    end_ += size;
    return true;
}

bool OutputFile::writeAt(uint64_t offset, const uint8_t* data, size_t size) {
    // Flushing first makes offsets in the buffered tail reachable in the file.
    if (failed_ || !flush()) return false;
    if (offset + size > end_) return fail("write beyond the end of");
    if (!writeFully(fd_, data, size, offset)) return fail("cannot write");
    return true;
}

bool OutputFile::skip(uint64_t bytes) {
    if (failed_ || !flush()) return false;
    flushedEnd_ += bytes;
    end_ += bytes;
    // ftruncate grows the file so the skipped bytes read as zeros.
    if (ftruncate(fd_, static_cast<off_t>(end_)) != 0) return fail("cannot extend");
    return true;
}

bool OutputFile::flush() {
    if (failed_) return false;
    if (buffer_.empty()) return true;
    if (!writeFully(fd_, buffer_.data(), buffer_.size(), flushedEnd_)) return fail("cannot write");
    flushedEnd_ += buffer_.size();
    buffer_.clear();
    return true;
}

bool OutputFile::commit() {
    if (fd_ < 0 || !flush()) {
        // errno is saved around abandon, whose close and unlink may change it.
        const int reason = errno;
        abandon();
        errno = reason;
        return false;
    }
    const int fd = fd_;
    // fd_ is cleared before close so a later abandon never closes it again.
    fd_ = -1;
    if (close(fd) != 0) return failAndRemove("cannot close");
    if (rename(tempPath_.c_str(), finalPath_.c_str()) != 0) return failAndRemove("cannot rename into place");
    tempPath_.clear();
    return true;
}

void OutputFile::abandon() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        unlink(tempPath_.c_str());
        tempPath_.clear();
    }
    buffer_.clear();
}

bool OutputFile::failAndRemove(const char* what) {
    const int reason = errno;
    fail(what);
    unlink(tempPath_.c_str());
    tempPath_.clear();
    errno = reason;
    return false;
}

bool OutputFile::fail(const char* what) {
    if (!failed_) {
        failed_ = true;
        error_ = std::string(what) + " " + (tempPath_.empty() ? finalPath_ : tempPath_) + ": " +
                 std::strerror(errno);
    }
    return false;
}

}  // namespace mp4compat

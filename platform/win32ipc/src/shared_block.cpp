// Shared memory objects mapped whole, with their size re-checked on demand.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "win32ipc.h"

namespace win32ipc {

// Delegates to release, so a moved-from block, which holds -1 and null, unmaps and closes nothing.
SharedBlock::~SharedBlock() {
    release();
}

SharedBlock::SharedBlock(SharedBlock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      view_(std::exchange(other.view_, nullptr)),
      mapped_size_(std::exchange(other.mapped_size_, 0)) {}

SharedBlock& SharedBlock::operator=(SharedBlock&& other) noexcept {
    // Self-move is skipped because release would otherwise unmap and close the very view and
    // descriptor that are about to be taken over.
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        view_ = std::exchange(other.view_, nullptr);
        mapped_size_ = std::exchange(other.mapped_size_, 0);
    }
    return *this;
}

void SharedBlock::release() {
    // Unmaps with the length recorded when mapping, not the object's present size, since only that
    // length was mapped.
    if (view_) munmap(view_, mapped_size_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    view_ = nullptr;
    mapped_size_ = 0;
}

SharedBlock SharedBlock::open(const std::string& name) {
    SharedBlock block;
    int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd >= 0) block.map_whole(fd);
    return block;
}

SharedBlock SharedBlock::create(const std::string& name, size_t size) {
    SharedBlock block;
    // A zero size is refused before shm_open, so no object is left behind; map_whole could not map
    // an empty object anyway.
    if (size == 0) return block;
    // O_EXCL makes creation fail when the name already exists, rather than opening and resizing an
    // existing object.
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return block;
    // The umask may have narrowed the mode; make it exactly owner read-write.
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        shm_unlink(name.c_str());
        return block;
    }
    // map_whole has already closed the descriptor when it fails, so only the name is left to
    // remove.
    if (!block.map_whole(fd)) shm_unlink(name.c_str());
    return block;
}

bool SharedBlock::map_whole(int fd) {
    struct stat info;
    void* view = MAP_FAILED;
    // An object of size 0 or one fstat cannot read is not mapped and counts as a failure.
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
        view = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (view == MAP_FAILED) {
        close(fd);
        return false;
    }
    fd_ = fd;
    view_ = static_cast<unsigned char*>(view);
    mapped_size_ = static_cast<size_t>(info.st_size);
    return true;
}

bool SharedBlock::unlink(const std::string& name) {
    return shm_unlink(name.c_str()) == 0;
}

size_t SharedBlock::current_size() const {
    struct stat info;
    // Any failure, or a block holding no descriptor, reads as size 0.
    if (fd_ < 0 || fstat(fd_, &info) != 0 || info.st_size < 0) return 0;
    return static_cast<size_t>(info.st_size);
}

size_t SharedBlock::readable_size() const {
    // The object can be shrunk after mapping, and bytes past its current end must not be touched,
    // so the smaller size is readable: mapped 8192, now 4096, gives 4096. Growth past mapped_size_
    // stays invisible until the object is mapped again.
    return is_mapped() ? std::min(mapped_size_, current_size()) : 0;
}

// Changes only the object's size; the view keeps its mapped length, and readable_size reflects the
// change.
bool SharedBlock::resize(size_t size) const {
    return fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

}  // namespace win32ipc

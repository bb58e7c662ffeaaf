// A file written under a temporary name beside its final name and renamed into place only when
// it is complete. Writes are buffered; the first failure sticks, so a file with a hole in it can
// never be committed. A call that fails at a system call returns with errno as that call set it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp4compat {

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // removes the temporary file unless committed

    // Creates the temporary file for finalPath. False (with error()) when it cannot be created.
    bool create(const std::string& finalPath);
    // Appends at the end of what has been written so far.
    bool append(const uint8_t* data, size_t size);
    // Overwrites bytes already written.
    bool writeAt(uint64_t offset, const uint8_t* data, size_t size);
    // Leaves a hole of `bytes` (reads as zeros) at the end; for tests of very large files.
    bool skip(uint64_t bytes);
    uint64_t size() const { return end_; }

    // Flushes, closes and renames the file to its final name. False when any write failed.
    bool commit();
    // Closes and removes the temporary file.
    void abandon();

    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

  private:
    bool flush();
    bool fail(const char* what);
    // After a failed close or rename: the failure, and the temporary file removed.
    bool failAndRemove(const char* what);

    int fd_ = -1;
    std::string finalPath_;
    std::string tempPath_;
    std::vector<uint8_t> buffer_;
    uint64_t flushedEnd_ = 0;  // file offset where buffer_ starts
    uint64_t end_ = 0;         // logical size including the buffer
    bool failed_ = false;
    std::string error_;
};

}  // namespace mp4compat

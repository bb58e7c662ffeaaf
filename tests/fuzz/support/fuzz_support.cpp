/*
 * Provides the process-wide scratch folder, a checked file writer and a libxml2 silencer for the
 * fuzz targets. The folder is made by mkdtemp on the first call of scratch_folder and is removed
 * at normal exit by the destructor of a function-local static.
 */
#include "fuzz_support.h"

#include <libxml/xmlerror.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fuzz_support {

namespace {

// Owns one folder made by mkdtemp and removes it recursively when destroyed, ignoring any error.
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        // In memory when the system has such a folder: the publisher syncs what it saves, and
        // a disk would make every input wait for that.
        std::error_code no_shm;
        // The error_code overload makes a failed check of /dev/shm fall back to the temp directory
        // instead of throwing.
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", no_shm)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "lumenra-fuzz-XXXXXX").string();
        // mkdtemp rewrites the six X's in place, so the pattern has to be a writable string and
        // not a literal.
        if (!mkdtemp(pattern.data())) {
            std::perror("fuzz: cannot make a scratch folder");
            std::abort();
        }
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

void ignore_message(void*, const char*, ...) {}

}  // namespace

const std::string& scratch_folder() {
    // Built on the first call and destroyed at normal exit; std::abort runs no static destructors,
    // so the folder stays after a finding.
    static const ScratchFolder folder;
    return folder.path;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    // An empty input skips fwrite and still leaves an empty file.
    bool written = file && (size == 0 || std::fwrite(data, 1, size, file) == size);
    // A failed fclose counts as a failed write, because buffered bytes reach the file only when it
    // is closed.
    if (file && std::fclose(file) != 0) written = false;
    if (!written) {
        std::perror(path.c_str());
        std::abort();
    }
}

void silence_libxml_errors() {
    // Every generic error that libxml2 reports then goes to ignore_message, which drops it.
    xmlSetGenericErrorFunc(nullptr, ignore_message);
}

}  // namespace fuzz_support

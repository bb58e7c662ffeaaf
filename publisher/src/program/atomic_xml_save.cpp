// Saves through a temporary file, fsync and rename.
#include "program/atomic_xml_save.h"

#include <errno.h>
#include <fcntl.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr const char* temporary_marker = ".save-";
constexpr size_t random_chars = 6;
constexpr int name_attempts = 100;

bool is_random_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string random_suffix() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string suffix;
    for (size_t i = 0; i < random_chars; ++i) suffix.push_back(alphabet[device() % (sizeof alphabet - 1)]);
    return suffix;
}

// An open descriptor of the temporary file, removed again unless the save went through.
class temporary_file {
  public:
    explicit temporary_file(const std::string& target) {
        for (int attempt = 0; attempt < name_attempts && fd_ < 0; ++attempt) {
            path_ = target + temporary_marker + random_suffix();
            fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd_ < 0 && errno != EEXIST) break;
        }
    }
    ~temporary_file() {
        close_descriptor();
        if (!kept_) unlink(path_.c_str());
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    bool close_descriptor() {
        if (fd_ < 0) return true;
        const bool closed = close(fd_) == 0;
        fd_ = -1;
        return closed;
    }
    void keep() { kept_ = true; }

  private:
    std::string path_;
    int fd_ = -1;
    bool kept_ = false;
};

// Writes all of the bytes. A full disk may take part of a write before it refuses the rest, so
// a short write is followed by another one for what is left, until it is all written or one fails.
bool write_all(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// What xmlSaveFormatFile writes (the document's own encoding, formatted), into a descriptor.
// libxml2 serialises into memory and the bytes go out through write_all: its own descriptor
// output takes a short write for a whole one. The file name is never handed to libxml2, which
// would read it as a URI.
bool write_formatted(int fd, xmlDocPtr document) {
    xmlChar* text = nullptr;
    int length = 0;
    xmlDocDumpFormatMemoryEnc(document, &text, &length, reinterpret_cast<const char*>(document->encoding), 1);
    std::unique_ptr<xmlChar, decltype(xmlFree)> owned(text, xmlFree);
    return text && length > 0 &&
           write_all(fd, reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

// Makes the rename itself durable; a failure here leaves the new file in place all the same.
void flush_folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool save_xml_document(const char* path, xmlDocPtr document) {
    if (!path || !*path || !document) return false;
    temporary_file temporary(path);
    if (temporary.fd() < 0) return false;
    // The new file keeps the permissions of the one it replaces.
    struct stat old_file;
    if (stat(path, &old_file) == 0) fchmod(temporary.fd(), old_file.st_mode & 07777);
    if (!write_formatted(temporary.fd(), document) || fsync(temporary.fd()) != 0 ||
        !temporary.close_descriptor() || rename(temporary.path().c_str(), path) != 0) {
        return false;
    }
    temporary.keep();
    flush_folder(path);
    return true;
}

bool is_xml_save_temporary(const char* file_name, const char* saved_name) {
    if (!file_name || !saved_name) return false;
    const size_t saved_length = std::strlen(saved_name);
    const size_t marker_length = std::strlen(temporary_marker);
    if (std::strlen(file_name) != saved_length + marker_length + random_chars) return false;
    if (std::strncmp(file_name, saved_name, saved_length) != 0 ||
        std::strncmp(file_name + saved_length, temporary_marker, marker_length) != 0) {
        return false;
    }
    for (const char* c = file_name + saved_length + marker_length; *c; ++c) {
        if (!is_random_char(*c)) return false;
    }
    return true;
}

void remove_save_leftovers(const char* folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename();
        const bool leftover =
            std::any_of(SAVED_FILE_NAMES.begin(), SAVED_FILE_NAMES.end(),
                        [&](const char* saved) { return is_xml_save_temporary(name.c_str(), saved); });
        std::error_code ignored;
        if (leftover && entry->symlink_status(ignored).type() == std::filesystem::file_type::regular)
            std::filesystem::remove(entry->path(), ignored);
    }
}

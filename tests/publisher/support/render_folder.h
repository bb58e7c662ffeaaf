// Throw-away render folders for the publisher's tests.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace publisher_test {

// A new empty folder, removed with the object.
class RenderFolder {
  public:
    RenderFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "render_XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~RenderFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    RenderFolder(const RenderFolder&) = delete;
    RenderFolder& operator=(const RenderFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes `content` into the folder's file `name` (replacing it).
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(file(name), std::ios::binary | std::ios::trunc) << content;
    }
    std::string read(const std::string& name) const {
        std::ifstream input(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(input), {});
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

  private:
    std::string path_;
};

// A file's contents of `size` bytes that differ from those of another seed.
inline std::string pattern_bytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

}  // namespace publisher_test

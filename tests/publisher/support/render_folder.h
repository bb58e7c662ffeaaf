// Throw-away render folders for the publisher's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "peer_process.h"

namespace publisher_test {

// A new empty folder, removed with the object, with helpers for its files.
class RenderFolder : public peers::TempFolder {
  public:
    // Writes `content` into the folder's file `name` (replacing it).
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(file(name), std::ios::binary | std::ios::trunc) << content;
    }
    std::string read(const std::string& name) const {
        std::ifstream input(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(input), {});
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }
    // The names of the folder's entries, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Contents of `size` bytes that differ from those of another seed.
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

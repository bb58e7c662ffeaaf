// Folders of the build tree and throw-away folders for the plug-in tests.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace plugin_test {

// The build tree: the host's root folder (bin64/libfaac.so) and the plug-in (lib/KplLh264.so).
// Test programs live in <build>/tests when the environment does not name the build tree.
inline std::string buildFolder() {
    if (const char* folder = std::getenv("LUMENRA_BUILD_DIR")) return folder;
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("build") : program.parent_path().parent_path().string();
}

inline std::string rootFolder() {
    return buildFolder() + "/";
}

// A new empty folder, removed with the object.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kpl_test_XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace plugin_test

// Folders of the build tree and throw-away folders for the plug-in tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "peer_process.h"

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
using TempFolder = peers::TempFolder;

}  // namespace plugin_test

// What the code under test writes on the process's standard error, caught in a file while an
// object of this class lives.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "peer_process.h"
#include "render_folder.h"

namespace publisher_test {

class StandardErrorCapture {
  public:
    StandardErrorCapture() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int file = open(folder_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, STDERR_FILENO);
        close(file);
    }
    ~StandardErrorCapture() { restore(); }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Ends the capture; what was written meanwhile.
    std::string text() {
        restore();
        return folder_.read("stderr");
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }

    RenderFolder folder_;
    int saved_ = -1;
};

}  // namespace publisher_test

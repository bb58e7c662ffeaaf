// Disk faults for tests: failure points of libfiu's POSIX preload library (the test program runs
// under it, see LUMENRA_FIU_RUN_WITH), switched on for the C library's calls while an object lives;
// and a file-size limit, which needs no preload library.
#pragma once

#include <fiu-control.h>
#include <fiu.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

namespace disk_faults {

// The failure points exist only under libfiu's POSIX preload library.
inline bool can_be_injected() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "fiu_posix_preload");
}

// Every call of the failure point fails with `error` while the object lives.
class InjectedFault {
  public:
    InjectedFault(const char* point, int error) : point_(point) {
        fiu_enable(point_, 1, reinterpret_cast<void*>(static_cast<intptr_t>(error)), 0);
    }
    ~InjectedFault() { fiu_disable(point_); }
    InjectedFault(const InjectedFault&) = delete;
    InjectedFault& operator=(const InjectedFault&) = delete;

  private:
    const char* point_;
};

// Only the calls `first` to `last` of the failure point, counted from 1 while the object lives,
// fail with `error`: a fault at one step of a sequence of like calls. One object at a time.
class CountedFault {
  public:
    CountedFault(const char* point, int error, int first, int last = std::numeric_limits<int>::max())
        : point_(point) {
        calls_ = 0;
        first_ = first;
        last_ = last;
        fiu_enable_external(point_, 1, reinterpret_cast<void*>(static_cast<intptr_t>(error)), 0, &decide);
    }
    ~CountedFault() { fiu_disable(point_); }
    CountedFault(const CountedFault&) = delete;
    CountedFault& operator=(const CountedFault&) = delete;

    // How many calls the point saw.
    int calls() const { return calls_; }

  private:
    static int decide(const char*, int*, void**, unsigned*) {
        const int call = ++calls_;
        return call >= first_ && call <= last_;
    }

    const char* point_;
    static inline std::atomic<int> calls_{0};
    static inline int first_ = 0;
    static inline int last_ = 0;
};

// A full disk as a file-size limit of the whole process makes it, while the object lives: the write
// that crosses `bytes` comes back short and the next one fails with EFBIG (SIGXFSZ is ignored
// meanwhile).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(uint64_t bytes) : previous_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    void (*previous_handler_)(int);
    rlimit saved_{};
};

// A named failure: the point and the error it fails with.
struct DiskFault {
    const char* name;
    const char* point;
    int error;
};
inline void PrintTo(const DiskFault& fault, std::ostream* out) {
    *out << fault.name;
}
// The name of a DiskFault row, for INSTANTIATE_TEST_SUITE_P.
inline std::string fault_name(const testing::TestParamInfo<DiskFault>& info) {
    return info.param.name;
}

// A fixture whose tests are skipped when no fault can be injected.
class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!can_be_injected()) GTEST_SKIP() << "libfiu's POSIX preload library is not loaded";
        fiu_init(0);
    }
};

}  // namespace disk_faults

// Binary auto-reset events on named POSIX semaphores.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "win32ipc.h"

namespace win32ipc {

// Closes this process's handle only; the name and the semaphore stay in place.
NamedEvent::~NamedEvent() {
    if (is_open()) sem_close(semaphore_);
}

// The source is left at SEM_FAILED, so its destructor closes nothing.
NamedEvent::NamedEvent(NamedEvent&& other) noexcept
    : semaphore_(std::exchange(other.semaphore_, SEM_FAILED)) {}

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
    if (this != &other) {
        if (is_open()) sem_close(semaphore_);
        semaphore_ = std::exchange(other.semaphore_, SEM_FAILED);
    }
    return *this;
}

NamedEvent NamedEvent::create_or_open(const std::string& name) {
    NamedEvent event;
    // Without O_EXCL an existing semaphore is opened with its current value, and the initial value
    // 0 applies only to a new one. A failed open leaves SEM_FAILED, so is_open() is false.
    event.semaphore_ = sem_open(name.c_str(), O_CREAT, 0600, 0);
    return event;
}

bool NamedEvent::unlink(const std::string& name) {
    return sem_unlink(name.c_str()) == 0;
}

bool NamedEvent::set() const {
    if (!is_open()) return false;
    // An event is either set or not: a second set before a wait changes nothing.
    int value = 0;
    if (sem_getvalue(semaphore_, &value) != 0) return false;
    // Already signalled counts as success without a post, which keeps the value at 1.
    return value > 0 || sem_post(semaphore_) == 0;
}

bool NamedEvent::is_set() const {
    int value = 0;
    return is_open() && sem_getvalue(semaphore_, &value) == 0 && value > 0;
}

// A timeout of zero or less makes the deadline now, so the call only tests the event.
NamedEvent::WaitResult NamedEvent::wait(std::chrono::milliseconds timeout) const {
    if (!is_open()) return WaitResult::failed;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    int64_t milliseconds = timeout.count() > 0 ? timeout.count() : 0;
    // With tv_nsec 800,000,000 and 1500 ms: 800,000,000 + 500,000,000 = 1,300,000,000 ns, so
    // tv_sec goes up by 1 + 1 and tv_nsec becomes 300,000,000.
    int64_t nanoseconds = deadline.tv_nsec + (milliseconds % 1000) * 1000000;
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000 + nanoseconds / 1000000000);
    deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    for (;;) {
        // Success consumes the signal, which sets the event back to unsignalled.
        if (sem_clockwait(semaphore_, CLOCK_MONOTONIC, &deadline) == 0) return WaitResult::signalled;
        // After an interruption the wait resumes with the same absolute deadline.
        if (errno == EINTR) continue;
        return errno == ETIMEDOUT ? WaitResult::timed_out : WaitResult::failed;
    }
}

}  // namespace win32ipc

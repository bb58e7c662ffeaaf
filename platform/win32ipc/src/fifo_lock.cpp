// A ticket lock: each caller draws the next number and waits until it is served.
#include "win32ipc.h"

namespace win32ipc {

void FifoLock::acquire() {
    std::unique_lock guard(mutex_);
    uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return now_serving_ == ticket; });
}

void FifoLock::release() {
    {
        std::lock_guard guard(mutex_);
        ++now_serving_;
    }
    turn_.notify_all();
}

int FifoLock::users() const {
    std::lock_guard guard(mutex_);
    return static_cast<int>(next_ticket_ - now_serving_);
}

}  // namespace win32ipc

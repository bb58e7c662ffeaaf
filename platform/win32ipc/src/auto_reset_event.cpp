// An unnamed auto-reset event on a mutex and a condition variable.
#include "win32ipc.h"

namespace win32ipc {

void AutoResetEvent::set() {
    {
        std::lock_guard guard(mutex_);
        signalled_ = true;
    }
    signalled_changed_.notify_one();
}

void AutoResetEvent::wait() {
    std::unique_lock guard(mutex_);
    signalled_changed_.wait(guard, [this] { return signalled_; });
    signalled_ = false;
}

bool AutoResetEvent::is_set() const {
    std::lock_guard guard(mutex_);
    return signalled_;
}

void signal_and_wait(AutoResetEvent& to_signal, AutoResetEvent& to_wait) {
    to_signal.set();
    to_wait.wait();
}

}  // namespace win32ipc

// The host's mutexes and conditions: VeltCore objects that the "MultiProc" suite hands out,
// owned here for the life of the object that needs them.
#pragma once

#include <cstdint>

#include "kpl_host.h"
#include "veltcore.h"

// Lockable (std::lock_guard, std::unique_lock).
class HostMutex {
  public:
    explicit HostMutex(const KPL_MultiProcSuite& multiProc)
        : multiProc_(multiProc), mutex_(multiProc.newMutex(0)) {}
    ~HostMutex() {
        if (mutex_) multiProc_.deleteMutex(mutex_);
    }
    HostMutex(const HostMutex&) = delete;
    HostMutex& operator=(const HostMutex&) = delete;

    void lock() { multiProc_.lock(mutex_); }
    void unlock() { multiProc_.unlock(mutex_); }
    __mutex_str* handle() const { return mutex_; }

  private:
    const KPL_MultiProcSuite& multiProc_;
    __mutex_str* mutex_;
};

class HostCondition {
  public:
    explicit HostCondition(const KPL_MultiProcSuite& multiProc)
        : multiProc_(multiProc), cond_(multiProc.newCond()) {}
    ~HostCondition() {
        if (cond_) multiProc_.deleteCond(cond_);
    }
    HostCondition(const HostCondition&) = delete;
    HostCondition& operator=(const HostCondition&) = delete;

    void signal() { multiProc_.signal(cond_); }
    // With `mutex` locked: releases it while waiting. True when woken by a signal.
    bool waitFor(HostMutex& mutex, int64_t nanoseconds) {
        return mp_cond_timedwait(cond_, mutex.handle(), nanoseconds) == 1;
    }

  private:
    const KPL_MultiProcSuite& multiProc_;
    __cond_str* cond_;
};

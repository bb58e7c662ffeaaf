// win32ipc: Linux forms of the Windows named objects that a host and the publisher share.
//
//   file mapping        -> a POSIX shared memory object, mapped whole (SharedBlock)
//   named auto-reset event -> a named POSIX semaphore used as a binary event (NamedEvent)
//   critical section + FIFO of events -> a first-come-first-served ticket lock (FifoLock)
//   unnamed auto-reset event, SignalObjectAndWait -> AutoResetEvent, signal_and_wait()
//   GetComputerNameA    -> computer_name()
//
// Names are POSIX object names: a leading "/" and no other "/". Every handle is owned by
// one RAII object; failures are reported by results, never by exceptions.
#pragma once

#include <semaphore.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace win32ipc {

// ---- Named shared block -------------------------------------------------------------
// A shared memory object mapped read-write from offset 0 over its whole size at mapping
// time. Another process may shrink the object later; touching a page past its current
// end raises SIGBUS, so callers ask readable_size() before every access.
class SharedBlock {
  public:
    SharedBlock() = default;
    ~SharedBlock();
    SharedBlock(SharedBlock&& other) noexcept;
    SharedBlock& operator=(SharedBlock&& other) noexcept;
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    // Opens an existing object and maps all of it. Fails (not mapped) when the object is
    // absent, cannot be opened read-write, or is empty.
    static SharedBlock open(const std::string& name);
    // Creates a new object of `size` bytes with mode 0600 and maps it; fails when an
    // object of that name exists already (remove stale names first with unlink()).
    static SharedBlock create(const std::string& name, size_t size);
    // Removes the name; mappings that exist stay valid. True when a name was removed.
    static bool unlink(const std::string& name);

    bool is_mapped() const { return view_ != nullptr; }
    unsigned char* data() const { return view_; }
    size_t mapped_size() const { return mapped_size_; }
    // The object's size now (fstat), 0 when it cannot be examined.
    size_t current_size() const;
    // Bytes from offset 0 that can be touched safely now: min(mapped, current size).
    size_t readable_size() const;
    // Changes the object's size (hosts and tests only); the mapping keeps its length.
    bool resize(size_t size) const;

  private:
    // Maps all of the object behind fd and takes fd over; closes fd on failure.
    bool map_whole(int fd);
    void release();
    int fd_ = -1;
    unsigned char* view_ = nullptr;
    size_t mapped_size_ = 0;
};

// ---- Named auto-reset event ---------------------------------------------------------
// A named semaphore used as a binary auto-reset event: set() posts only while the value is
// 0, a successful wait consumes the signal. Named semaphores outlive processes; a creator
// never removes the name when it ends (the other side may still hold it).
class NamedEvent {
  public:
    enum class WaitResult { signalled, timed_out, failed };

    NamedEvent() = default;
    ~NamedEvent();
    NamedEvent(NamedEvent&& other) noexcept;
    NamedEvent& operator=(NamedEvent&& other) noexcept;
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Creates the event unsignalled with mode 0600, or opens it as it is when it exists.
    static NamedEvent create_or_open(const std::string& name);
    // Removes a name (hosts remove stale events before they start a peer). True when removed.
    static bool unlink(const std::string& name);

    bool is_open() const { return semaphore_ != SEM_FAILED; }
    bool set() const;
    // Waits on CLOCK_MONOTONIC; interrupted waits resume with the same deadline.
    WaitResult wait(std::chrono::milliseconds timeout) const;
    // Whether the event is signalled now (does not consume the signal).
    bool is_set() const;

  private:
    sem_t* semaphore_ = SEM_FAILED;
};

// ---- Unnamed auto-reset event --------------------------------------------------------
// Starts unsignalled; set() leaves it signalled until one wait consumes the signal (a second
// set() before that changes nothing). Waits have no time limit.
class AutoResetEvent {
  public:
    void set();
    void wait();
    bool is_set() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable signalled_changed_;
    bool signalled_ = false;
};
// Sets one event and waits for another (the threads of a hand-over use it in pairs).
void signal_and_wait(AutoResetEvent& to_signal, AutoResetEvent& to_wait);

// ---- First-come-first-served lock ---------------------------------------------------
// Waiters are served strictly in the order in which they called acquire().
class FifoLock {
  public:
    void acquire();
    void release();
    // The holder plus the waiters.
    int users() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t next_ticket_ = 0;
    uint64_t now_serving_ = 0;
};

// ---- Computer name ------------------------------------------------------------------
// The host name as gethostname gives it into 64 bytes (at most 63 characters), or "#na"
// when it cannot be had whole.
std::string computer_name();

}  // namespace win32ipc

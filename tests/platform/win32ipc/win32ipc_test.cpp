/*
 * Tests the win32ipc primitives on POSIX: shared memory blocks, named events, a first-come lock,
 * the computer name, and auto-reset events used for a two-phase hand-over. NamedObjects builds
 * names from the process id and test name. It unlinks both a block and an event of that name
 * before use and again in TearDown, so a run that crashed cannot leave objects behind for the
 * next.
 */
#include "win32ipc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using win32ipc::FifoLock;
using win32ipc::NamedEvent;
using win32ipc::SharedBlock;
using namespace std::chrono_literals;

namespace {

// Names unique to this process and test, removed again at the end.
class NamedObjects : public ::testing::Test {
  protected:
    // The leading slash is the form POSIX shared object names take; the process id keeps parallel
    // runs apart.
    std::string name(const char* what) {
        std::string made = "/win32ipc_test_" + std::to_string(getpid()) + "_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + what;
        names_.push_back(made);
        SharedBlock::unlink(made);
        NamedEvent::unlink(made);
        return made;
    }
    void TearDown() override {
        for (const auto& made : names_) {
            SharedBlock::unlink(made);
            NamedEvent::unlink(made);
        }
    }

  private:
    std::vector<std::string> names_;
};

using SharedBlockTest = NamedObjects;
using NamedEventTest = NamedObjects;

TEST_F(SharedBlockTest, OpenSeesWhatTheCreatorWrote) {
    std::string block_name = name("block");
    // 4370 is not a multiple of a page, yet the opener must see exactly 4370 as its mapped size.
    // Offset 4000 lies inside it.
    SharedBlock host = SharedBlock::create(block_name, 4370);
    ASSERT_TRUE(host.is_mapped());
    // Six bytes copy the terminating NUL too, so the opener can compare a C string.
    std::memcpy(host.data() + 4000, "hello", 6);

    SharedBlock peer = SharedBlock::open(block_name);
    ASSERT_TRUE(peer.is_mapped());
    EXPECT_EQ(peer.mapped_size(), 4370u);
    EXPECT_STREQ(reinterpret_cast<char*>(peer.data() + 4000), "hello");
    std::memcpy(peer.data(), "back", 5);
    EXPECT_STREQ(reinterpret_cast<char*>(host.data()), "back");
}

TEST_F(SharedBlockTest, CreatedWithOwnerOnlyModeEvenUnderAPermissiveUmask) {
    std::string block_name = name("block");
    // With a umask of 0 nothing is masked, yet the object under /dev/shm must still be mode 0600.
    mode_t previous = umask(0);
    SharedBlock host = SharedBlock::create(block_name, 100);
    umask(previous);
    ASSERT_TRUE(host.is_mapped());
    struct stat info;
    ASSERT_EQ(stat(("/dev/shm" + block_name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SharedBlockTest, CreateRefusesAnExistingName) {
    std::string block_name = name("block");
    SharedBlock first = SharedBlock::create(block_name, 100);
    ASSERT_TRUE(first.is_mapped());
    // A second create on a live name fails; after unlink the name can be created again.
    EXPECT_FALSE(SharedBlock::create(block_name, 100).is_mapped());
    EXPECT_TRUE(SharedBlock::unlink(block_name));
    EXPECT_TRUE(SharedBlock::create(block_name, 100).is_mapped());
}

TEST_F(SharedBlockTest, OpenFailsForAnAbsentOrEmptyObject) {
    std::string block_name = name("block");
    EXPECT_FALSE(SharedBlock::open(block_name).is_mapped());
    SharedBlock host = SharedBlock::create(block_name, 100);
    // An object shrunk to zero bytes cannot be opened, just as a missing one cannot.
    ASSERT_TRUE(host.resize(0));
    EXPECT_FALSE(SharedBlock::open(block_name).is_mapped());
}

TEST_F(SharedBlockTest, ReadableSizeFollowsAShrinkButNotAGrowth) {
    std::string block_name = name("block");
    SharedBlock host = SharedBlock::create(block_name, 8192);
    SharedBlock peer = SharedBlock::open(block_name);
    ASSERT_TRUE(peer.is_mapped());
    // After a shrink to 100, the opener's current and readable sizes are both 100. After growth to
    // 20000, current follows but readable stays at 8192, the size the peer mapped.
    ASSERT_TRUE(host.resize(100));
    EXPECT_EQ(peer.current_size(), 100u);
    EXPECT_EQ(peer.readable_size(), 100u);
    ASSERT_TRUE(host.resize(20000));
    EXPECT_EQ(peer.current_size(), 20000u);
    EXPECT_EQ(peer.readable_size(), 8192u);
}

TEST_F(NamedEventTest, SetIsBinaryAndAWaitConsumesIt) {
    NamedEvent event = NamedEvent::create_or_open(name("event"));
    ASSERT_TRUE(event.is_open());
    EXPECT_FALSE(event.is_set());
    EXPECT_TRUE(event.set());
    // Setting twice still leaves one signal: the first wait takes it and the next times out.
    EXPECT_TRUE(event.set());
    EXPECT_EQ(event.wait(0ms), NamedEvent::WaitResult::signalled);
    EXPECT_EQ(event.wait(10ms), NamedEvent::WaitResult::timed_out);
}

TEST_F(NamedEventTest, SecondOpenerSharesTheEventAsItIs) {
    std::string event_name = name("event");
    NamedEvent creator = NamedEvent::create_or_open(event_name);
    creator.set();
    NamedEvent opener = NamedEvent::create_or_open(event_name);
    ASSERT_TRUE(opener.is_open());
    EXPECT_TRUE(opener.is_set());
    // Both handles see one event: the opener's wait clears it for the creator too.
    EXPECT_EQ(opener.wait(0ms), NamedEvent::WaitResult::signalled);
    EXPECT_FALSE(creator.is_set());
}

TEST_F(NamedEventTest, WaitWakesWhenAnotherThreadSets) {
    NamedEvent event = NamedEvent::create_or_open(name("event"));
    std::thread setter([&] {
        // The 20 ms delay lets the wait start before the set; the 10 s limit only bounds a
        // failure.
        std::this_thread::sleep_for(20ms);
        event.set();
    });
    EXPECT_EQ(event.wait(10s), NamedEvent::WaitResult::signalled);
    setter.join();
}

TEST_F(NamedEventTest, UnlinkLeavesAFreshEventForTheNextCreator) {
    std::string event_name = name("event");
    NamedEvent stale = NamedEvent::create_or_open(event_name);
    stale.set();
    EXPECT_TRUE(NamedEvent::unlink(event_name));
    NamedEvent fresh = NamedEvent::create_or_open(event_name);
    EXPECT_FALSE(fresh.is_set());
}

TEST(NamedEventInvalid, AnEventThatCouldNotBeOpenedFailsEveryOperation) {
    // A name with more slashes cannot be opened, and every later call on it then fails.
    NamedEvent event = NamedEvent::create_or_open("/no/slashes/allowed");
    EXPECT_FALSE(event.is_open());
    EXPECT_FALSE(event.set());
    EXPECT_EQ(event.wait(0ms), NamedEvent::WaitResult::failed);
}

TEST(FifoLockTest, WaitersAreServedInArrivalOrder) {
    FifoLock lock;
    constexpr int waiters = 8;
    std::vector<int> served;
    std::vector<std::thread> threads;
    lock.acquire();
    for (int index = 0; index < waiters; ++index) {
        threads.emplace_back([&, index] {
            lock.acquire();
            served.push_back(index);
            lock.release();
        });
        // The next thread starts only once this one is queued.
        while (lock.users() != index + 2) std::this_thread::yield();
    }
    lock.release();
    for (auto& thread : threads) thread.join();
    // served is pushed to under the lock only, so its order is the order in which the lock was
    // granted.
    EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(lock.users(), 0);
}

TEST(FifoLockTest, HoldsOutOtherWriters) {
    FifoLock lock;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int index = 0; index < 8; ++index) {
        threads.emplace_back([&] {
            for (int round = 0; round < 1000; ++round) {
                lock.acquire();
                ++counter;
                lock.release();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Eight threads add 1000 each to a plain int; a lost update would leave less than 8000.
    EXPECT_EQ(counter, 8000);
}

TEST(ComputerNameTest, MatchesTheHostName) {
    char expected[256] = {};
    ASSERT_EQ(gethostname(expected, sizeof expected), 0);
    std::string name = win32ipc::computer_name();
    // A host name of 64 characters or more is expected to be reported as "#na".
    if (std::strlen(expected) < 64) {
        EXPECT_EQ(name, expected);
    } else {
        EXPECT_EQ(name, "#na");
    }
}

}  // namespace

TEST(AutoResetEvent, ASignalWaitsForOneWaiterAndIsConsumedByIt) {
    win32ipc::AutoResetEvent event;
    EXPECT_FALSE(event.is_set());
    // A second set adds nothing: a single wait then clears the event.
    event.set();
    event.set();  // still one signal
    EXPECT_TRUE(event.is_set());
    event.wait();
    EXPECT_FALSE(event.is_set());
}

// The two-phase hand-over of a worker pool: the worker has read the command before the handing
// thread moves on, and every signal is consumed before the next one of the same event.
TEST(AutoResetEvent, TwoPhaseHandOverDeliversEveryCommand) {
    // Each round, ack2 is set only after the worker has loaded command, so resetting command to -1
    // can never be what it reads. The ack it sets at each loop start is the one the next round's
    // first wait consumes. seen must hold 100 down to 0, and command 0 ends the worker.
    win32ipc::AutoResetEvent go, ack, go2, ack2;
    std::atomic<int> command{-1};
    std::vector<int> seen;
    std::thread worker([&] {
        for (;;) {
            win32ipc::signal_and_wait(ack, go);
            const int taken = command.load();
            win32ipc::signal_and_wait(ack2, go2);
            seen.push_back(taken);
            if (taken == 0) return;
        }
    });
    for (int round = 100; round >= 0; --round) {
        command = round;
        win32ipc::signal_and_wait(go, ack);
        win32ipc::signal_and_wait(go2, ack2);
        command = -1;
    }
    worker.join();
    ASSERT_EQ(seen.size(), 101u);
    for (int round = 100; round >= 0; --round) EXPECT_EQ(seen[100 - round], round);
}

// The publisher's side of the block, driven in-process by the host's side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "program/host_shared_block.h"
#include "publish_host.h"

using namespace std::chrono_literals;
using publish_host::HostBlock;
using win32ipc::NamedEvent;
using win32ipc::SharedBlock;

namespace {

// A new suffix per call from the process id and a counter. The "-sbt" prefix keeps these names
// apart from those made by the publish_host tests.
std::string unique_namespace() {
    static std::atomic<int> counter{0};
    return "-sbt" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// Reads a 32-bit word at any byte offset through memcpy, so the offset need not be aligned. Offset
// 4 is the status word in both command and progress records.
int32_t int32_at(const unsigned char* view, size_t offset) {
    int32_t value;
    std::memcpy(&value, view + offset, sizeof value);
    return value;
}

// The publisher's command loop on a thread of its own, with its own buffers.
struct Publisher {
    char render_dir[261] = {};
    char user[2049] = {};
    char password[2049] = {};
    // Starts true so that a GO without data, which must leave it false, shows that the loop wrote
    // it.
    bool new_publication = true;
    std::future<bool> result;

    void start() {
        // The loop runs on its own thread because wait_host_command blocks until a GO arrives or a
        // wait for Start times out. The future holds its return value.
        result = std::async(std::launch::async, [this] {
            return wait_host_command(render_dir, user, password, &new_publication);
        });
    }
    // Polls without waiting; ready means the loop has returned.
    bool finished() { return result.wait_for(0s) == std::future_status::ready; }
};

// A block of `size` bytes from the host, then the publisher's block object.
class SharedBlockTest : public ::testing::Test {
  protected:
    // Sets the publisher's wait for each Start to 5 s. TearDown puts it back to 10 s and clears
    // the title source, since these settings outlive a single test.
    void SetUp() override { set_host_command_timeout(5s); }
    void TearDown() override {
        destroy_publish_shmem();
        set_host_command_timeout(10s);
        set_progress_title_source(nullptr);
    }
    // The host must create the names first: shmem_map succeeds only once the mapping exists, as
    // the late-mapping test shows. A size other than one command record gives the short-block
    // cases.
    void make_block(size_t size = sizeof(PublishCommand)) {
        ipc_namespace_ = unique_namespace();
        std::string error;
        auto host = HostBlock::create(ipc_namespace_, size, error);
        ASSERT_TRUE(host.has_value()) << error;
        host_.emplace(std::move(*host));
        ASSERT_NE(create_publish_shmem(ipc_namespace_), nullptr);
        ASSERT_TRUE(shmem_map());
    }
    // Sends a zeroed record carrying only the command word and waits up to 5 s. -100 comes back
    // when there is no answer, so the caller's comparison fails.
    int32_t send(int32_t command) {
        PublishCommand record{};
        record.command = command;
        return host_->send(record, 5s).value_or(-100);
    }
    // Puts the record into the block exactly as given (status word included) and waits for
    // Done; the status word afterwards.
    int32_t send_raw(const PublishCommand& record) {
        // Copies no more than the host can read, which may be less than a record after a resize.
        std::memcpy(view(), &record, std::min(sizeof record, host_->mapping().readable_size()));
        host_->start_event().set();
        if (host_->done_event().wait(5s) != NamedEvent::WaitResult::signalled) return -100;
        // Below 8 readable bytes the status word at offset 4 is not all there, so -100 is returned
        // instead.
        return host_->mapping().readable_size() >= 8 ? int32_at(view(), 4) : -100;
    }
    unsigned char* view() { return host_->mapping().data(); }
    // Sends GO and checks that the loop ended with this data.
    void expect_go_with(const std::string& user, const std::string& password, const std::string& render_dir,
                        bool new_publication) {
        // GO answered OK must end the loop with true. The buffers are then compared as C strings.
        EXPECT_EQ(send(PUBLISH_CMD_GO), PUBLISH_STATUS_OK);
        ASSERT_TRUE(publisher_.result.get());
        EXPECT_EQ(publisher_.user, user);
        EXPECT_EQ(publisher_.password, password);
        EXPECT_EQ(publisher_.render_dir, render_dir);
        EXPECT_EQ(publisher_.new_publication, new_publication);
    }

    std::string ipc_namespace_;
    // Optional because only make_block creates the HostBlock, and some tests never call it.
    std::optional<HostBlock> host_;
    Publisher publisher_;
};

// ---- Commands -------------------------------------------------------------------------

TEST_F(SharedBlockTest, DataThenGoHandsOverTheDataAtTheRecordsOffsets) {
    make_block();
    publisher_.start();
    // Written at the literal byte offsets the host uses, not through the record type.
    std::vector<unsigned char> record(4370, 0);
    int32_t data = 2;
    std::memcpy(&record[0], &data, 4);
    std::memcpy(&record[12], "alice", 5);
    std::memcpy(&record[2060], "secret", 6);
    std::memcpy(&record[4108], "/renders/one", 12);
    record[4369] = 1;
    PublishCommand command;
    // The bytes are copied into the record type only so that send can take them; the layout is the
    // one written above.
    std::memcpy(&command, record.data(), sizeof command);
    EXPECT_EQ(host_->send(command, 5s), PUBLISH_STATUS_OK);
    expect_go_with("alice", "secret", "/renders/one", true);
}

TEST_F(SharedBlockTest, GoWithoutDataLeavesEverythingEmpty) {
    make_block();
    publisher_.start();
    // With no DATA before GO every text stays empty, and new_publication turns false from its
    // initial true.
    expect_go_with("", "", "", false);
}

TEST_F(SharedBlockTest, ASecondDataCommandReplacesTheFirst) {
    make_block();
    publisher_.start();
    PublishCommand record;
    ASSERT_TRUE(publish_host::make_command(PUBLISH_CMD_DATA, "first-user", "first-pass", "/a/long/folder",
                                           true, record));
    EXPECT_EQ(host_->send(record, 5s), PUBLISH_STATUS_OK);
    ASSERT_TRUE(publish_host::make_command(PUBLISH_CMD_DATA, "bob", "pw", "/b", false, record));
    EXPECT_EQ(host_->send(record, 5s), PUBLISH_STATUS_OK);
    // The second DATA replaces the first entirely. The shorter texts leave no tail of the longer
    // ones, and the flag goes back to false.
    expect_go_with("bob", "pw", "/b", false);
}

TEST_F(SharedBlockTest, FullLengthFieldsWithoutTerminatorAreTakenToTheirLimits) {
    make_block();
    publisher_.start();
    PublishCommand record{};
    record.command = PUBLISH_CMD_DATA;
    // Fields filled to their full size have no terminating zero. The publisher still takes exactly
    // 2048, 2048 and 260 characters, and its buffers, one byte larger, hold the terminator.
    std::memset(record.user, 'u', sizeof record.user);
    std::memset(record.password, 'p', sizeof record.password);
    std::memset(record.render_dir, 'd', sizeof record.render_dir);
    record.new_publication = 1;
    EXPECT_EQ(host_->send(record, 5s), PUBLISH_STATUS_OK);
    expect_go_with(std::string(2048, 'u'), std::string(2048, 'p'), std::string(260, 'd'), true);
}

struct OtherWordCase {
    const char* label;
    int32_t command;
    int32_t status_before;  // what the block's status word held before the command
    int32_t expected_status;
};

void PrintTo(const OtherWordCase& word, std::ostream* out) {
    *out << word.label;
}

// Reuses the fixture's block and publisher, with one parameter per command word.
class OtherCommandWordTest : public SharedBlockTest, public ::testing::WithParamInterface<OtherWordCase> {};

TEST_P(OtherCommandWordTest, IsAnsweredAndTheLoopGoesOn) {
    make_block();
    publisher_.start();
    PublishCommand record{};
    record.command = GetParam().command;
    // The status word is preset so the test sees whether the publisher overwrote it. After an
    // error progress record, the progress marker sent as a command must come back OK.
    record.status = GetParam().status_before;
    EXPECT_EQ(send_raw(record), GetParam().expected_status);
    // The word was answered, yet the loop is still waiting, and a GO afterwards ends it normally.
    EXPECT_FALSE(publisher_.finished());
    EXPECT_EQ(send(PUBLISH_CMD_GO), PUBLISH_STATUS_OK);
    EXPECT_TRUE(publisher_.result.get());
}

INSTANTIATE_TEST_SUITE_P(Words, OtherCommandWordTest,
                         ::testing::Values(OtherWordCase{"ProgressMarkerAfterAnErrorRecord",
                                                         PUBLISH_PROGRESS_MARKER, PUBLISH_STATUS_ERROR,
                                                         PUBLISH_STATUS_OK},
                                           OtherWordCase{"Seven", 7, 0, PUBLISH_STATUS_BAD_COMMAND},
                                           OtherWordCase{"Zero", 0, 0, PUBLISH_STATUS_BAD_COMMAND},
                                           OtherWordCase{"Negative", -1, 0, PUBLISH_STATUS_BAD_COMMAND}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Time-outs and missing pieces -----------------------------------------------------

TEST_F(SharedBlockTest, NoStartWithinTheTimeLimitEndsTheLoop) {
    make_block();
    // With a 50 ms limit and no Start, the loop gives up and returns false.
    set_host_command_timeout(50ms);
    publisher_.start();
    EXPECT_FALSE(publisher_.result.get());
}

TEST_F(SharedBlockTest, RefusesNullBuffersAndAMissingBlockObject) {
    char dir[261], user[2049], password[2049];
    bool flag = false;
    // Before create_publish_shmem there is no block object, so the call returns false.
    EXPECT_FALSE(wait_host_command(dir, user, password, &flag));  // no object yet
    make_block();
    // Each null pointer on its own is refused, even with a block in place.
    EXPECT_FALSE(wait_host_command(nullptr, user, password, &flag));
    EXPECT_FALSE(wait_host_command(dir, nullptr, password, &flag));
    EXPECT_FALSE(wait_host_command(dir, user, nullptr, &flag));
    EXPECT_FALSE(wait_host_command(dir, user, password, nullptr));
}

TEST(PublishShMemTest, RefusesANamespaceThatWouldBreakTheObjectNames) {
    // A '/' or a 65-character suffix is refused, and publish_shmem() stays null afterwards, so no
    // object was kept.
    EXPECT_EQ(create_publish_shmem("a/b"), nullptr);
    EXPECT_EQ(create_publish_shmem(std::string(65, 'n')), nullptr);
    EXPECT_EQ(publish_shmem(), nullptr);
}

TEST_F(SharedBlockTest, MappingThatAppearsLateIsMappedOnTheNextStart) {
    ipc_namespace_ = unique_namespace();
    ASSERT_NE(create_publish_shmem(ipc_namespace_), nullptr);
    std::string name = std::string(LumenraPublishShMem::block_name) + ipc_namespace_;
    // Only the publisher's object exists, with no mapping created yet, so shmem_map fails; the
    // loop can still start.
    EXPECT_FALSE(shmem_map());
    publisher_.start();

    // Start without a mapping: Done comes back without an answer.
    NamedEvent start = NamedEvent::create_or_open(ShMem::start_event_name(name));
    NamedEvent done = NamedEvent::create_or_open(ShMem::done_event_name(name));
    start.set();
    EXPECT_EQ(done.wait(5s), NamedEvent::WaitResult::signalled);
    // Done came back without ending the loop: a Start with nothing mapped is answered without
    // reading a command.
    EXPECT_FALSE(publisher_.finished());

    SharedBlock mapping = SharedBlock::create(ShMem::mapping_name(name), sizeof(PublishCommand));
    ASSERT_TRUE(mapping.is_mapped());
    PublishCommand record;
    ASSERT_TRUE(publish_host::make_command(PUBLISH_CMD_GO, "", "", "", false, record));
    // -1 in the status word lets the check below prove that the publisher wrote OK into the
    // mapping it picked up on this Start.
    record.status = -1;
    std::memcpy(mapping.data(), &record, sizeof record);
    start.set();
    EXPECT_EQ(done.wait(5s), NamedEvent::WaitResult::signalled);
    EXPECT_TRUE(publisher_.result.get());
    EXPECT_EQ(int32_at(mapping.data(), 4), PUBLISH_STATUS_OK);
    // No HostBlock owns these names, so the test removes them itself.
    SharedBlock::unlink(ShMem::mapping_name(name));
    NamedEvent::unlink(ShMem::start_event_name(name));
    NamedEvent::unlink(ShMem::done_event_name(name));
}

// ---- Blocks that are too short --------------------------------------------------------

struct ShortBlockCase {
    const char* label;
    size_t mapped;     // size when the publisher maps it
    size_t shrunk_to;  // size when the command arrives
    int32_t expected;  // status word afterwards (-1: not written)
};

void PrintTo(const ShortBlockCase& block, std::ostream* out) {
    *out << block.label;
}

class ShortBlockTest : public SharedBlockTest, public ::testing::WithParamInterface<ShortBlockCase> {};

TEST_P(ShortBlockTest, IsAReadFaultOrNoAnswerNeverACrash) {
    // A block created shorter than a command record stays short for the publisher. Only in that
    // case does the loop end by time-out rather than by a GO.
    bool recoverable = GetParam().mapped >= sizeof(PublishCommand);
    // A block mapped short stays short: only the time-out ends that loop.
    if (!recoverable) set_host_command_timeout(1s);
    make_block(GetParam().mapped);
    publisher_.start();
    PublishCommand record;
    ASSERT_TRUE(publish_host::make_command(PUBLISH_CMD_GO, "u", "p", "/d", false, record));
    record.status = -1;
    std::memcpy(view(), &record, std::min(GetParam().mapped, sizeof record));
    // Cutting the object after the publisher mapped it leaves part of the record past its end,
    // where reads fault. The publisher must answer FAULT, or not answer at all, rather than crash.
    ASSERT_TRUE(host_->mapping().resize(GetParam().shrunk_to));
    host_->start_event().set();
    EXPECT_EQ(host_->done_event().wait(5s), NamedEvent::WaitResult::signalled);
    // Below 8 bytes the status word is gone, so nothing is checked; the -1 in those cases is never
    // compared.
    if (GetParam().shrunk_to >= 8) {
        EXPECT_EQ(int32_at(view(), 4), GetParam().expected);
    }
    // In every case the loop keeps waiting after the command.
    EXPECT_FALSE(publisher_.finished());

    if (recoverable) {
        // Whole again: the same command now ends the loop.
        ASSERT_TRUE(host_->mapping().resize(GetParam().mapped));
        EXPECT_EQ(send(PUBLISH_CMD_GO), PUBLISH_STATUS_OK);
        EXPECT_TRUE(publisher_.result.get());
    } else {
        // The block never becomes long enough, so the 1 s limit makes the loop return false.
        EXPECT_FALSE(publisher_.result.get());
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShortBlockTest,
                         ::testing::Values(ShortBlockCase{"CreatedShort", 4000, 4000, PUBLISH_STATUS_FAULT},
                                           ShortBlockCase{"ShrunkAcrossAPage", 8192, 4000,
                                                          PUBLISH_STATUS_FAULT},
                                           ShortBlockCase{"ShrunkBelowTheStatusWord", 8192, 6, -1},
                                           ShortBlockCase{"ShrunkToNothing", 8192, 0, -1}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Progress records -----------------------------------------------------------------

class ProgressTest : public SharedBlockTest {
  protected:
    void SetUp() override {
        SharedBlockTest::SetUp();
        // 8192 bytes leaves room past the 4370-byte record, so the tests can see that bytes beyond
        // it keep the host's 0xAB fill.
        make_block(8192);
        // What the host left in the block.
        std::memset(view(), 0xAB, 8192);
    }
};

const char* long_title() {
    // 5000 characters: 3825 'T' followed by 'X'. A correct cut leaves only 'T's, so any 'X' shows
    // the title ran past its field.
    static const std::string title = std::string(3825, 'T') + std::string(1175, 'X');
    return title.c_str();
}

TEST_F(ProgressTest, RecordLaysItsFieldsOutAtTheirOffsets) {
    set_progress_title_source([] { return "My film"; });
    EXPECT_TRUE(report_progress(0.25, "Uploading poster.jpg", PUBLISH_STATUS_ERROR));
    const unsigned char* block = view();
    // The layout checked here: marker at 0, status at 4, zero at 8, bytes 12 to 15 untouched, the
    // progress double at 16, text from 24, and title from 544.
    EXPECT_EQ(int32_at(block, 0), 0x13243546);
    EXPECT_EQ(int32_at(block, 4), 4);
    EXPECT_EQ(int32_at(block, 8), 0);
    for (size_t at = 12; at < 16; ++at) EXPECT_EQ(block[at], 0xAB) << "byte " << at;
    double progress;
    std::memcpy(&progress, block + 16, 8);
    EXPECT_EQ(progress, 0.25);
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 24), "Uploading poster.jpg");
    // The rest of the text field up to 544 is zeroed, not just terminated.
    for (size_t at = 24 + 20; at < 544; ++at) ASSERT_EQ(block[at], 0) << "byte " << at;
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 544), "My film");
    // Only the title and its zero are written. "My film" is 7 characters, so byte 552 keeps the
    // fill.
    EXPECT_EQ(block[544 + 8], 0xAB);

    // The host's reader returns the same status, progress, text and title.
    auto read_back = host_->read_progress();
    ASSERT_TRUE(read_back.has_value());
    EXPECT_EQ(*read_back, (publish_host::ProgressRecord{4, 0.25, "Uploading poster.jpg", "My film"}));
}

TEST_F(ProgressTest, LongTextAndTitleAreCutWithinTheCommandRecord) {
    set_progress_title_source(long_title);
    std::string text(600, 'x');
    report_progress(100, text.c_str(), PUBLISH_STATUS_OK);
    const unsigned char* block = view();
    // 600 characters are cut to 519 plus a zero at 543. The title field, 544 to 4369, holds 3825
    // characters and its zero at 4369. Byte 4370, the first past the command record, is untouched.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 24)), std::string(519, 'x'));
    EXPECT_EQ(block[543], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 544)), std::string(3825, 'T'));
    EXPECT_EQ(block[4369], 0);
    EXPECT_EQ(block[4370], 0xAB);
}

TEST_F(ProgressTest, WithoutATitleOneZeroByteIsWritten) {
    EXPECT_TRUE(report_progress(0, "Validating server credentials", PUBLISH_STATUS_OK));
    // With no title source set, one zero byte is written at 544 and nothing after it.
    EXPECT_EQ(view()[544], 0);
    EXPECT_EQ(view()[545], 0xAB);
}

TEST_F(ProgressTest, NothingIsWrittenPastAShrunkBlock) {
    set_progress_title_source(long_title);
    // The object is cut to 100 bytes while the publisher's mapping still spans 8192.
    ASSERT_TRUE(host_->mapping().resize(100));
    // Past the first page a write would fault; the record is cut at the object's end.
    EXPECT_TRUE(report_progress(0.5, "half", PUBLISH_STATUS_OK));
    EXPECT_EQ(int32_at(view(), 0), PUBLISH_PROGRESS_MARKER);
    // The write stopped within the 100 bytes and did not grow the object back.
    EXPECT_EQ(host_->mapping().current_size(), 100u);
}

TEST_F(ProgressTest, WritersQueueBehindTheHolderOfTheWriteLock) {
    std::atomic<bool> written{false};
    std::thread writer;
    {
        // The test holds the write lock itself, so the writer thread's report_progress must wait
        // for it.
        ShMemWriteLock lock(publish_shmem());
        ASSERT_TRUE(lock.held());
        writer = std::thread([&] {
            report_progress(0.5, "queued", PUBLISH_STATUS_OK);
            written = true;
        });
        while (publish_shmem()->queue().users() < 2) std::this_thread::yield();
        EXPECT_FALSE(written);
    }
    // Leaving the scope released the lock; the writer then finished and the queue emptied.
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(publish_shmem()->queue().users(), 0);
    // A lock made on a null object is never held.
    EXPECT_FALSE(ShMemWriteLock(nullptr).held());
}

}  // namespace

/*
 * Tests qv_vector, a growable array whose items, end, count and capacity are public, through its
 * ensure-then-add protocol. ensure makes room and returns the number of free slots, or 0 when
 * growth fails, while push and insert write only into room already made and return false without
 * it. The cases cover the growth steps, insert positions and a growth that fails under an
 * address-space limit. That last case runs in a child process so the limit never touches the test
 * binary.
 */
#include "common/qv_vector.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <veltcore_testing.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct record {
    char tag;
    int value;
};

// Reads tags by count rather than by end, so both bookkeeping fields get used across the tests.
std::string tags_of(const qv_vector<record>& list) {
    std::string tags;
    for (uint32_t i = 0; i < list.count; ++i) tags += list.items[i].tag;
    return tags;
}

// Calls ensure before each push, as the array requires. An ASSERT inside this void helper leaves
// only the helper, so the caller carries on after a failure.
void fill(qv_vector<record>& list, const std::string& tags) {
    for (char tag : tags) {
        ASSERT_GT(list.ensure(), 0);
        ASSERT_TRUE(list.push(record{tag, 0}));
    }
}

TEST(QvVector, NewArrayHoldsNothing) {
    qv_vector<record> list;
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.end, nullptr);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.capacity, 0u);
}

// The first ensure on an empty array gives 16 slots. Capacity doubles up to 1024 and then grows by
// 128 (1152, 1280, 1408), so 1300 pushes end at 1408 with end still at items + count.
TEST(QvVector, CapacityGrowsGeometricallyThenBy128) {
    qv_vector<record> list;
    EXPECT_EQ(list.ensure(), 16);
    std::vector<uint32_t> capacities{list.capacity};
    for (int i = 0; i < 1300; ++i) {
        ASSERT_GT(list.ensure(), 0);
        ASSERT_TRUE(list.push(record{'x', i}));
        if (list.capacity != capacities.back()) capacities.push_back(list.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{16, 32, 64, 128, 256, 512, 1024, 1152, 1280, 1408}));
    EXPECT_EQ(list.end, list.items + list.count);
    for (int i = 0; i < 1300; ++i) ASSERT_EQ(list.items[i].value, i) << "item " << i;
}

// After three pushes, ensure reports 16 − 3 = 13 free slots and keeps both the storage and the
// capacity.
TEST(QvVector, EnsureWithRoomLeavesTheStorageAlone) {
    qv_vector<record> list;
    fill(list, "abc");
    record* storage = list.items;
    EXPECT_EQ(list.ensure(), 13);
    EXPECT_EQ(list.items, storage);
    EXPECT_EQ(list.capacity, 16u);
}

struct insert_case {
    const char* name;
    std::string before;
    uint32_t index;
    std::string after;
};

void PrintTo(const insert_case& c, std::ostream* out) {
    *out << c.name;
}

class QvVectorInsert : public ::testing::TestWithParam<insert_case> {};

TEST_P(QvVectorInsert, PlacesTheItem) {
    const insert_case& c = GetParam();
    qv_vector<record> list;
    fill(list, c.before);
    ASSERT_GT(list.ensure(), 0);
    EXPECT_TRUE(list.insert(record{'N', 0}, c.index));
    EXPECT_EQ(tags_of(list), c.after);
    EXPECT_EQ(list.end, list.items + list.count);
}

// An index past count appends, so 99 on "ABC" gives "ABCN".
INSTANTIATE_TEST_SUITE_P(Cases, QvVectorInsert,
                         ::testing::Values(insert_case{"IntoEmpty", "", 0, "N"},
                                           insert_case{"AtFront", "ABC", 0, "NABC"},
                                           insert_case{"InTheMiddle", "ABC", 1, "ANBC"},
                                           insert_case{"AtTheEnd", "ABC", 3, "ABCN"},
                                           insert_case{"PastTheEndAppends", "ABC", 99, "ABCN"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no storage, push and insert return false and leave items null and count zero.
TEST(QvVector, AddingWithoutRoomWritesNothing) {
    qv_vector<record> list;
    EXPECT_FALSE(list.push(record{'A', 0}));
    EXPECT_FALSE(list.insert(record{'A', 0}, 0));
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.items, nullptr);
}

// Items of one MiB, so that a small address-space limit makes the growth from 16 to 32
// items fail while everything else goes on working.
struct big_record {
    // Each item is 1 << 20 = 1048576 bytes.
    char bytes[1 << 20];
};

// The first field of /proc/self/statm is the total program size in pages, and multiplying by the
// page size gives bytes. Any open or read failure gives -1.
long address_space_in_use() {
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return -1;
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = -1;
    std::fclose(statm);
    return pages < 0 ? -1 : pages * sysconf(_SC_PAGESIZE);
}

// Runs in a child process: a failed growth reports the message and leaves the array usable.
int grow_under_a_limit() {
    auto* list = new qv_vector<big_record>;
    for (int i = 0; i < 16; ++i) {
        if (list->ensure() <= 0) return 10;
        big_record item;
        item.bytes[0] = static_cast<char>('a' + i);
        list->push(item);
    }
    big_record* storage = list->items;

    rlimit original{};
    getrlimit(RLIMIT_AS, &original);
    rlimit tight = original;
    // The limit is current use plus 8 MiB. Growing from 16 to 32 one-MiB items needs more than
    // that, so it fails, while the margin leaves room for the rest of the child's work.
    tight.rlim_cur = static_cast<rlim_t>(address_space_in_use()) + (8u << 20);
    if (setrlimit(RLIMIT_AS, &tight) != 0) return 11;
    // Capture brackets only the failing ensure, so the messages checked come from that call alone.
    veltcore_testing::start_capture();
    const int room = list->ensure();
    veltcore_testing::stop_capture();
    // The original limit is restored before the checks so that the final ensure can succeed.
    setrlimit(RLIMIT_AS, &original);

    // Each check returns its own exit code, so the EXPECT_EXIT failure shows which one broke.
    if (room != 0) return 12;
    if (list->count != 16 || list->capacity != 16 || list->items != storage) return 13;
    // 'a' + 15 is 'p', the last item pushed, which shows the storage survived the failed growth.
    if (list->items[15].bytes[0] != 'p') return 14;
    const auto errors = veltcore_testing::captured_texts(QV_MSG_ERROR);
    if (errors != std::vector<std::string>{"Vector ensure: Not enough memory..(16 + 1 * 1048576)"}) {
        for (const auto& text : errors) std::fprintf(stderr, "captured: %s\n", text.c_str());
        return 15;
    }
    // With the limit lifted, growth to 32 succeeds and reports 32 − 16 = 16 free slots.
    if (list->ensure() != 16) return 16;  // usable again once memory is there
    delete list;
    return 0;
}

TEST(QvVectorDeathTest, FailedGrowthIsReportedAndChangesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not live with an address-space limit";
#endif
    // EXPECT_EXIT runs the statement in a child process. _Exit ends that child with the function's
    // code and skips destructors and atexit handlers.
    EXPECT_EXIT(std::_Exit(grow_under_a_limit()), ::testing::ExitedWithCode(0), "");
}

}  // namespace

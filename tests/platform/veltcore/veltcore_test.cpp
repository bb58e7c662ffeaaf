/*
 * Tests for the veltcore platform layer: loading libraries, condition waits, folder listings, file
 * copies and message capture. Most tests run in a TempFolder fixture. It makes a private folder
 * with mkdtemp before each test and removes it, with everything the test left, afterwards. Tests
 * build paths with path(), create files with write() and check them with read(). The message tests
 * instead save the global message level, capture output for the test, and restore the level when
 * it ends.
 */
#include "veltcore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "veltcore_testing.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder for one test, removed afterwards.
class TempFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer; a
        // null result fails the test before any path is used.
        std::string pattern = (fs::temp_directory_path() / "veltcore_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string path(const std::string& name) const { return (folder_ / name).string(); }
    void write(const std::string& name, const std::string& content) const {
        // Parent folders are made first so that names such as "sub/d.mp4" can be written directly.
        fs::create_directories(fs::path(path(name)).parent_path());
        // The unnamed stream is flushed and closed at the end of this statement, so the file is
        // complete before the next call reads or lists it.
        std::ofstream(path(name), std::ios::binary) << content;
    }
    // Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
    static std::string read(const std::string& file) {
        std::ifstream input(file, std::ios::binary);
        std::stringstream content;
        content << input.rdbuf();
        return content.str();
    }
    fs::path folder_;
};

// ---- Dynamic libraries ----------------------------------------------------------------

using LibraryTest = TempFolder;

// Each copy gets its own file name. The first counter goes 1, 2, and the second starts again at 1.
// The first then goes on to 3, so the copies do not share the static in bump_counter.
TEST_F(LibraryTest, TwoCopiesUnderDifferentNamesKeepSeparateStaticState) {
    fs::copy_file(STATIC_STATE_LIBRARY, path("copy0.cod"));
    fs::copy_file(STATIC_STATE_LIBRARY, path("copy1.cod"));
    void* first = qv_open_library(path("copy0.cod").c_str(), 0);
    void* second = qv_open_library(path("copy1.cod").c_str(), 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Resolution yields an untyped pointer, which is cast to the int() signature that bump_counter
    // has.
    auto bump_first = reinterpret_cast<int (*)()>(qv_resolve_symbol(first, "bump_counter"));
    auto bump_second = reinterpret_cast<int (*)()>(qv_resolve_symbol(second, "bump_counter"));
    ASSERT_NE(bump_first, nullptr);
    ASSERT_NE(bump_second, nullptr);
    EXPECT_EQ(bump_first(), 1);
    EXPECT_EQ(bump_first(), 2);
    EXPECT_EQ(bump_second(), 1);
    EXPECT_EQ(bump_first(), 3);
    qv_close_library(first, false);
    qv_close_library(second, false);
}

// An unknown symbol in a loaded library and a file that does not exist both give null, not a
// failure elsewhere.
TEST_F(LibraryTest, MissingNamesAndFilesGiveNull) {
    void* library = qv_open_library(STATIC_STATE_LIBRARY, 0);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(qv_resolve_symbol(library, "no_such_function"), nullptr);
    qv_close_library(library, false);
    EXPECT_EQ(qv_open_library(path("absent.cod").c_str(), 0), nullptr);
}

// ---- Conditions -----------------------------------------------------------------------

TEST(ConditionTest, WaitReturnsOneWhenSignalled) {
    __mutex_str* mutex = mp_new_mutex(0, 0);
    __cond_str* cond = mp_new_cond();
    bool done = false;
    mp_get_mutex(mutex);
    // The signaller needs the mutex, which the wait releases: the signal cannot come early.
    std::thread signaller([&] {
        mp_get_mutex(mutex);
        done = true;
        mp_signal_cond(cond);
        mp_release_mutex(mutex);
    });
    int result = 0;
    while (!done) result = mp_cond_timedwait(cond, mutex, 10'000'000'000);
    mp_release_mutex(mutex);
    signaller.join();
    // result is what the last wait returned, the one after which done was seen true.
    EXPECT_EQ(result, 1);
    mp_delete_cond(cond);
    mp_delete_mutex(mutex);
}

TEST(ConditionTest, WaitWithoutSignalTimesOut) {
    __mutex_str* mutex = mp_new_mutex(0, 0);
    __cond_str* cond = mp_new_cond();
    mp_get_mutex(mutex);
    double before = mp_getclock();
    // Any result other than 1 counts as a timeout. 0.019 rather than 0.020 leaves a little room
    // for clock rounding.
    EXPECT_NE(mp_cond_timedwait(cond, mutex, 20'000'000), 1);
    EXPECT_GE(mp_getclock() - before, 0.019);
    mp_release_mutex(mutex);
    mp_delete_cond(cond);
    mp_delete_mutex(mutex);
}

// ---- Folder listings ------------------------------------------------------------------

struct ListingCase {
    // label names the instantiated test and is all that PrintTo shows.
    const char* label;
    const char* pattern;
    bool recursive;
    std::vector<std::string> expected;  // relative to the folder, in listing order
};

// gtest calls this to print a parameter, so failure messages show the label instead of raw bytes.
void PrintTo(const ListingCase& listing, std::ostream* out) {
    *out << listing.label;
}

class ListingTest : public TempFolder, public ::testing::WithParamInterface<ListingCase> {};

// folder.mp4 is a directory and link.mp4 a symbolic link to a.mp4; no case expects either, so only
// regular files count. Expected order is by bytes, so "B.MP4" (0x42) comes before "a.mp4" (0x61).
TEST_P(ListingTest, ListsMatchingRegularFilesSortedBytewise) {
    write("a.mp4", "a");
    write("B.MP4", "b");
    write("poster.jpg", "p");
    write("notes.txt", "n");
    write("sub/d.mp4", "d");
    fs::create_directory(path("folder.mp4"));
    fs::create_symlink(path("a.mp4"), path("link.mp4"));

    dir_list* list = flist_findfiles(folder_.c_str(), GetParam().pattern, GetParam().recursive);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> found;
    // The list holds count C strings, each a full path.
    for (int index = 0; index < list->count; ++index) found.push_back(list->files[index]);
    std::free(list);
    std::vector<std::string> expected;
    // Results are compared as full paths: the fixture folder joined with each relative name.
    for (const auto& name : GetParam().expected) expected.push_back(path(name));
    EXPECT_EQ(found, expected);
}

// The name generator uses each label, so a failing case is reported by name, such as
// Patterns/ListingTest.ListsMatchingRegularFilesSortedBytewise/Recursive.
INSTANTIATE_TEST_SUITE_P(
    Patterns, ListingTest,
    ::testing::Values(ListingCase{"Everything", "*", false, {"B.MP4", "a.mp4", "notes.txt", "poster.jpg"}},
                      ListingCase{"ExtensionIgnoresCase", "*.mp4", false, {"B.MP4", "a.mp4"}},
                      ListingCase{"UpperCasePattern", "*.MP4", false, {"B.MP4", "a.mp4"}},
                      ListingCase{"NameIgnoresCase", "POSTER.*", false, {"poster.jpg"}},
                      ListingCase{"Recursive", "*.mp4", true, {"B.MP4", "a.mp4", "sub/d.mp4"}},
                      ListingCase{"NoMatchIsAnEmptyList", "*.mov", false, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TempFolder, ListingOfAMissingFolderIsNull) {
    EXPECT_EQ(flist_findfiles(path("absent").c_str(), "*", false), nullptr);
}

// ---- Copies ---------------------------------------------------------------------------

using CopyTest = TempFolder;

TEST_F(CopyTest, CopiesContentAndTimesAndCountsBytes) {
    // 3 << 20 is 3,145,728 bytes, with one 'y' at offset 12345, so a dropped or shifted chunk
    // fails the comparison.
    std::string content(3 << 20, 'x');
    content[12345] = 'y';
    write("source.bin", content);
    uint64_t bytes = 0;
    // With the last argument true, the test expects the target's modified time to equal the
    // source's. bytes must come back as the full 3,145,728.
    EXPECT_GE(file_copy(path("source.bin").c_str(), path("target.bin").c_str(), true, bytes, nullptr, nullptr,
                        true),
              0);
    EXPECT_EQ(bytes, content.size());
    EXPECT_EQ(read(path("target.bin")), content);
    EXPECT_EQ(file_get_modified_ts(path("target.bin").c_str()),
              file_get_modified_ts(path("source.bin").c_str()));
}

TEST_F(CopyTest, OverwritesOnlyWhenAsked) {
    write("source.bin", "new");
    write("target.bin", "old");
    uint64_t bytes = 99;
    // With the third argument false the copy must fail with a negative result and leave "old" in
    // place. With it true the same copy succeeds.
    EXPECT_LT(file_copy(path("source.bin").c_str(), path("target.bin").c_str(), false, bytes, nullptr,
                        nullptr, false),
              0);
    EXPECT_EQ(read(path("target.bin")), "old");
    EXPECT_GE(file_copy(path("source.bin").c_str(), path("target.bin").c_str(), true, bytes, nullptr, nullptr,
                        false),
              0);
    EXPECT_EQ(read(path("target.bin")), "new");
}

// A missing source and a folder given as source both fail. Afterwards only "folder" is left in the
// temporary folder, so no partial target.bin remains.
TEST_F(CopyTest, AFailedCopyLeavesNothingBehind) {
    uint64_t bytes = 0;
    EXPECT_LT(file_copy(path("absent.bin").c_str(), path("target.bin").c_str(), true, bytes, nullptr, nullptr,
                        false),
              0);
    fs::create_directory(path("folder"));
    EXPECT_LT(
        file_copy(path("folder").c_str(), path("target.bin").c_str(), true, bytes, nullptr, nullptr, false),
        0);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder_))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"folder"});
}

// ---- Messages -------------------------------------------------------------------------

class MessageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The level is global state, so it is saved here and restored in TearDown for the tests
        // that follow.
        saved_level_ = msg_getlevel();
        veltcore_testing::start_capture();
    }
    void TearDown() override {
        veltcore_testing::stop_capture();
        msg_setlevel(saved_level_);
    }
    int saved_level_ = QV_MSG_INFO;
};

TEST_F(MessageTest, CapturesPerLevelWithContinuationsFollowingTheirMessage) {
    // At WARN, errors and warnings pass. The debug message is dropped, and so is the continuation
    // that follows it. The error's continuation is recorded under ERROR, the level of the message
    // it continues. That leaves three records: the error, its continuation and the warning.
    msg_setlevel(QV_MSG_WARN);
    msgerror("disk %d failed", 2);
    msgcont("while writing %s", "clip.mp4");
    msgdebug("not shown");
    msgcont("nor its continuation");
    msgwarn("slow");
    using veltcore_testing::captured_texts;
    EXPECT_EQ(captured_texts(QV_MSG_ERROR),
              (std::vector<std::string>{"disk 2 failed", "while writing clip.mp4"}));
    EXPECT_EQ(captured_texts(QV_MSG_WARN), std::vector<std::string>{"slow"});
    EXPECT_TRUE(captured_texts(QV_MSG_DEBUG).empty());
    auto all = veltcore_testing::captured();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(all[1].continuation);
}

TEST_F(MessageTest, DebugMessagesAppearAtDebugLevel) {
    msg_setlevel(QV_MSG_DEBUG);
    msgdebug("frame %d", 7);
    EXPECT_EQ(veltcore_testing::captured_texts(QV_MSG_DEBUG), std::vector<std::string>{"frame 7"});
}

}  // namespace

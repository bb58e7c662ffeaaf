/*
 * Drives the publish log through its public calls, with fake clocks installed by log_set_clocks
 * and a fresh mkstemp file from the fixture, then compares the exact text written. The expected
 * lines show the format: a time-of-day stamp with hundredths, a five-wide level name, ": " and the
 * text. Continuations from log_more replace the stamp and level with spaces so their text lines
 * up. Each call returns 1 when it wrote a line and 0 when it dropped it, and runs of identical
 * lines fold into a "Repeated N times" line. Without a log file, only errors, warnings and their
 * continuations reach standard error.
 */
#include "program/publish_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The stamp is the time of day taken at the first line plus the fake clock's advance since then,
// so 01:02:03 plus 1.25 s prints as 01:02:04.25.
double fake_clock = 100.0;
// 3723 s is 1·3600 + 2·60 + 3.
int fake_seconds_of_day = 3723;  // 01:02:03

double read_fake_clock() {
    return fake_clock;
}
int read_fake_seconds_of_day() {
    return fake_seconds_of_day;
}

std::string read_file(const std::string& path) {
    std::ifstream input(path, std::ios::binary);
    std::stringstream content;
    content << input.rdbuf();
    return content.str();
}

// A log file of its own per test, read back after the log is closed.
class LogTest : public ::testing::Test {
  protected:
    // Resets both fakes because tests change these globals. mkstemp creates a unique file, which
    // is closed at once because the log reopens it by name.
    void SetUp() override {
        fake_clock = 100.0;
        fake_seconds_of_day = 3723;
        log_set_clocks(read_fake_clock, read_fake_seconds_of_day);
        std::string pattern = (fs::temp_directory_path() / "publish_log_test_XXXXXX").string();
        int fd = mkstemp(pattern.data());
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = pattern;
    }
    void TearDown() override {
        // Hands null clocks to log_set_clocks, so this fixture's fakes are not left installed.
        log_set_clocks(nullptr, nullptr);
        fs::remove(path_);
    }
    void open_log() { log_init(std::fopen(path_.c_str(), "a")); }
    std::string close_and_read() {
        log_close();
        return read_file(path_);
    }
    std::string path_;
};

// Padding INFO to five letters puts its colon in ERROR's column. The continuation's 17 spaces
// match the 11-character stamp, one space and the five-wide level.
TEST_F(LogTest, LeveledAndContinuationLinesShareOneColumn) {
    open_log();
    EXPECT_EQ(log_info("Render directory: %s", "/renders/a"), 1);
    fake_clock += 1.25;
    EXPECT_EQ(log_error("Upload of %d files failed", 3), 1);
    EXPECT_EQ(log_more("%s", "server said no"), 1);
    EXPECT_EQ(close_and_read(),
              "01:02:03.00 INFO : Render directory: /renders/a\n"
              "01:02:04.25 ERROR: Upload of 3 files failed\n"
              "                 : server said no\n");
}

// A reader sees each line as soon as it is logged, and a process killed right after logging
// leaves it in the file.
TEST_F(LogTest, EachLineReachesTheFileWhenItIsLogged) {
    open_log();
    log_info("Uploading: a.mp4 (3 bytes)");
    // The file is read while the log is still open, which proves each line is flushed by the call
    // itself rather than at close.
    EXPECT_EQ(read_file(path_), "01:02:03.00 INFO : Uploading: a.mp4 (3 bytes)\n");
    log_more("OK. Transfer speed: 1.0MB/s");
    EXPECT_EQ(read_file(path_),
              "01:02:03.00 INFO : Uploading: a.mp4 (3 bytes)\n"
              "                 : OK. Transfer speed: 1.0MB/s\n");
    close_and_read();
}

TEST_F(LogTest, WarnLinesAreLeveledLinesOfTheirOwnName) {
    open_log();
    EXPECT_EQ(log_warn("Skipped (not a regular file): %s", "link.mp4"), 1);
    EXPECT_EQ(log_more("continued"), 1);
    EXPECT_EQ(close_and_read(),
              "01:02:03.00 WARN : Skipped (not a regular file): link.mp4\n"
              "                 : continued\n");
}

// 86399 s plus 2.5 s is 86401.5 s, which wraps past a day to 1.5 s and prints as 00:00:01.50.
TEST_F(LogTest, StampWrapsAtMidnight) {
    fake_seconds_of_day = 23 * 3600 + 59 * 60 + 59;
    open_log();
    log_info("before");
    fake_clock += 2.5;
    log_info("after");
    EXPECT_EQ(close_and_read(),
              "23:59:59.00 INFO : before\n"
              "00:00:01.50 INFO : after\n");
}

// When the clock falls from 100 to 50, the log takes the time of day again, so the second line
// shows 7200 s as 02:00:00.00.
TEST_F(LogTest, ClockBehindTheBaseTakesTheTimeOfDayAnew) {
    open_log();
    log_info("first");
    fake_clock = 50.0;
    fake_seconds_of_day = 7200;
    log_info("second");
    EXPECT_EQ(close_and_read(),
              "01:02:03.00 INFO : first\n"
              "02:00:00.00 INFO : second\n");
}

TEST_F(LogTest, NothingIsLoggedBeforeInitOrAfterClose) {
    EXPECT_EQ(log_info("early"), 0);
    EXPECT_EQ(log_error("early"), 0);
    EXPECT_EQ(log_more("early"), 0);
    open_log();
    log_info("inside");
    std::string content = close_and_read();
    EXPECT_EQ(log_info("late"), 0);
    EXPECT_EQ(log_more("late"), 0);
    EXPECT_EQ(content, "01:02:03.00 INFO : inside\n");
}

TEST_F(LogTest, ContinuationBeforeAnyLeveledLineIsDropped) {
    open_log();
    EXPECT_EQ(log_more("orphan"), 0);
    EXPECT_EQ(close_and_read(), "");
}

// 9000 characters are cut to 8190, and the newline still follows.
TEST_F(LogTest, OverlongTextIsCutTo8190Characters) {
    open_log();
    std::string text(9000, 'x');
    log_info("%s", text.c_str());
    EXPECT_EQ(close_and_read(), "01:02:03.00 INFO : " + std::string(8190, 'x') + "\n");
}

// ---- Folding of repeated lines --------------------------------------------------------

struct FoldCase {
    const char* label;
    // The first member picks the call: 'I' goes to log_info, anything else to log_more.
    std::vector<std::pair<char, std::string>> lines;  // 'I' info, 'C' continuation
    std::string expected;
};

void PrintTo(const FoldCase& fold, std::ostream* out) {
    *out << fold.label;
}

class FoldTest : public LogTest, public ::testing::WithParamInterface<FoldCase> {};

TEST_P(FoldTest, RepeatsAreFoldedAsWritten) {
    open_log();
    for (const auto& [kind, text] : GetParam().lines) {
        if (kind == 'I') {
            log_info("%s", text.c_str());
        } else {
            log_more("%s", text.c_str());
        }
    }
    EXPECT_EQ(close_and_read(), GetParam().expected);
}

// Long enough that the log writes it twice rather than folding it, as the LongLinesAreNeverFolded
// case expects.
const std::string long_text(300, 'L');

// A line is compared with the text of the previous line whatever its level. The first repeat is
// dropped silently, and the count line appears only for two or more repeats once a different line
// arrives. Repeats still pending at close leave no line, a text's own trailing newline is not
// doubled and still matches, and empty text writes nothing and does not break a run.
INSTANTIATE_TEST_SUITE_P(
    Repeats, FoldTest,
    ::testing::Values(FoldCase{"ThreeThenOther",
                               {{'I', "same"}, {'I', "same"}, {'I', "same"}, {'I', "other"}},
                               "01:02:03.00 INFO : same\n"
                               "               # : Repeated 2 times\n"
                               "01:02:03.00 INFO : other\n"},
                      FoldCase{"TwoThenOther",
                               {{'I', "same"}, {'I', "same"}, {'I', "other"}},
                               "01:02:03.00 INFO : same\n"
                               "01:02:03.00 INFO : other\n"},
                      FoldCase{"ContinuationEqualToItsLine",
                               {{'I', "same"}, {'C', "same"}, {'C', "next"}},
                               "01:02:03.00 INFO : same\n"
                               "                 : next\n"},
                      FoldCase{"LeveledEqualToTheContinuationBefore",
                               {{'I', "head"}, {'C', "same"}, {'I', "same"}, {'I', "same"}, {'I', "tail"}},
                               "01:02:03.00 INFO : head\n"
                               "                 : same\n"
                               "               # : Repeated 2 times\n"
                               "01:02:03.00 INFO : tail\n"},
                      FoldCase{"LongLinesAreNeverFolded",
                               {{'I', long_text}, {'I', long_text}},
                               "01:02:03.00 INFO : " + long_text + "\n" + "01:02:03.00 INFO : " + long_text +
                                   "\n"},
                      FoldCase{"OwnNewlineIsKeptAndStillMatches",
                               {{'I', "done\n"}, {'I', "done\n"}, {'I', "done\n"}, {'I', "end"}},
                               "01:02:03.00 INFO : done\n"
                               "               # : Repeated 2 times\n"
                               "01:02:03.00 INFO : end\n"},
                      FoldCase{"PendingRepeatsAtCloseLeaveNoLine",
                               {{'I', "same"}, {'I', "same"}, {'I', "same"}},
                               "01:02:03.00 INFO : same\n"},
                      FoldCase{"EmptyTextWritesNothing",
                               {{'I', "a"}, {'I', ""}, {'I', "a"}, {'I', "a"}, {'I', "b"}},
                               "01:02:03.00 INFO : a\n"
                               "               # : Repeated 2 times\n"
                               "01:02:03.00 INFO : b\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Standard error when there is no log file -----------------------------------------

// Sends file descriptor 2 into a file while it lives.
class StderrCapture {
  public:
    // Flushes first so earlier buffered output goes to the real stream, then keeps a duplicate of
    // descriptor 2. Once dup2 has pointed 2 at the file, the FILE can be closed because descriptor
    // 2 keeps the file open.
    explicit StderrCapture(const std::string& path) {
        std::fflush(stderr);
        saved_ = dup(2);
        FILE* target = std::fopen(path.c_str(), "w");
        dup2(fileno(target), 2);
        std::fclose(target);
    }
    // Flushes so all the log wrote to stderr lands in the file before descriptor 2 is restored and
    // the duplicate closed.
    ~StderrCapture() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
    }

  private:
    int saved_;
};

// With log_init(nullptr), info lines and their continuations return 0 and vanish. Error and warn
// lines and their continuations return 1, so a continuation follows the level of the last leveled
// line. The capture reuses path_, so the file holds only what reached standard error.
TEST_F(LogTest, StandardErrorCarriesOnlyErrorsAndTheirContinuations) {
    {
        StderrCapture capture(path_);
        log_init(nullptr);
        EXPECT_EQ(log_info("progress"), 0);
        EXPECT_EQ(log_more("detail of progress"), 0);
        EXPECT_EQ(log_error("failed"), 1);
        EXPECT_EQ(log_more("because"), 1);
        EXPECT_EQ(log_info("more progress"), 0);
        EXPECT_EQ(log_more("dropped again"), 0);
        EXPECT_EQ(log_warn("skipped"), 1);
        log_close();
    }
    EXPECT_EQ(read_file(path_),
              "01:02:03.00 ERROR: failed\n"
              "                 : because\n"
              "01:02:03.00 WARN : skipped\n");
}

}  // namespace

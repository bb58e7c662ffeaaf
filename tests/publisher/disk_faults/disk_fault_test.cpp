// Disk faults (injected by libfiu's POSIX preload library into the C library's calls) while the
// publisher writes publish.log, saves sync.xml during a publication and saves post.xml after a
// video upload: a clear error line, the run's result as it would be without the fault (these
// files never decide it), and no file left cut short under its name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "disk_faults.h"
#include "path_run.h"
#include "program/publication_paths.h"
#include "program/publish_log.h"
#include "publication_peers.h"
#include "render_folder.h"
#include "vimeo_peer.h"

namespace {

using disk_faults::DiskFault;
using disk_faults::InjectedFault;
using namespace std::chrono_literals;
using publisher_test::PathOutcome;
using publisher_test::pattern_bytes;
using publisher_test::RenderFolder;

// Every line of the log is whole: it ends in a newline and starts with a stamp, the
// continuation prefix or the fold line's.
void expect_whole_lines(const std::string& log) {
    // A write cut off partway would leave the last line without its newline; an empty log is
    // accepted as whole.
    ASSERT_TRUE(log.empty() || log.back() == '\n') << log;
    std::istringstream lines(log);
    // The three accepted forms: a stamp line such as "12:03:44.07 INFO : text", with levels padded
    // to five characters; a continuation indented by 17 spaces, the width of "12:03:44.07 ERROR",
    // so its colon lines up; and the fold line, indented by 15 spaces.
    const std::regex whole(
        R"(\d\d:\d\d:\d\d\.\d\d (ERROR|WARN |INFO ): .*| {17}: .*| {15}# : Repeated \d+ times)");
    // regex_match must cover the whole line, so a line cut short or two lines run together fail.
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

// ---- publish.log ------------------------------------------------------------------------------

class LogFaultTest : public disk_faults::FaultTest, public testing::WithParamInterface<DiskFault> {};

TEST_P(LogFaultTest, ALineTheFileDoesNotTakeIsTakenOutAndTheLogGoesOnOnStandardError) {
    RenderFolder folder;
    // The file is opened before any fault is injected, so only the later writes, flushes and
    // closes can fail.
    log_init(std::fopen(folder.file("publish.log").c_str(), "a"));
    log_info("first");
    // Only what reaches standard error from here on is compared; "first" is an INFO line and is
    // written to the file only.
    testing::internal::CaptureStderr();
    {
        // The fault is active only while this scope lasts, so just the second line and its
        // continuation meet it.
        InjectedFault fault(GetParam().point, GetParam().error);
        log_info("second, a line long enough to be written in more than one piece %s",
                 std::string(300, 'x').c_str());
        log_more("its continuation");
    }
    log_error("third");
    log_more("its continuation");
    log_info("fourth");
    log_close();
    const std::string errors = testing::internal::GetCapturedStderr();

    const std::string log = folder.read("publish.log");
    expect_whole_lines(log);
    // Only "first" remains: the failed line leaves nothing in the file, and after the failure the
    // file takes no further lines, not even the INFO line "fourth".
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("INFO : first\n"), std::string::npos) << log;
    // The message carries the text of the injected errno, so each row checks its own error.
    EXPECT_NE(errors.find("ERROR: Failed to write the log file (" +
                          std::string(std::strerror(GetParam().error)) + "); the log goes on here\n"),
              std::string::npos)
        << errors;
    // Standard error carries ERROR and WARN lines and their continuations, as without a log file.
    EXPECT_NE(errors.find("ERROR: third\n                 : its continuation\n"), std::string::npos)
        << errors;
    // INFO lines go to the log file only, so once the file is out of use "fourth" appears nowhere.
    EXPECT_EQ(errors.find("fourth"), std::string::npos) << errors;
    // The line whose write failed is not repeated on standard error.
    EXPECT_EQ(errors.find("second"), std::string::npos) << errors;
}

// Two faults at the flush, with different errno values, and one at the write of the text itself,
// named by the points of libfiu's POSIX preload library.
INSTANTIATE_TEST_SUITE_P(Faults, LogFaultTest,
                         testing::Values(DiskFault{"DiskIsFull", "posix/stdio/fflush", ENOSPC},
                                         DiskFault{"FlushFails", "posix/stdio/fflush", EIO},
                                         DiskFault{"WriteFails", "posix/stdio/gp/fputs", EIO}),
                         disk_faults::fault_name);

using LogCloseFaultTest = disk_faults::FaultTest;

TEST_F(LogCloseFaultTest, AFailedCloseIsSaidOnStandardError) {
    RenderFolder folder;
    log_init(std::fopen(folder.file("publish.log").c_str(), "a"));
    log_info("first");
    testing::internal::CaptureStderr();
    {
        // Only the close fails; "first" was already written before the fault begins.
        InjectedFault fault("posix/stdio/oc/fclose", EIO);
        log_close();
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    // "Input/output error" is the C library's text for EIO.
    EXPECT_NE(errors.find("ERROR: Failed to close the log file (Input/output error)\n"), std::string::npos)
        << errors;
    // Whatever reached the file before the failed close is still made of whole lines.
    expect_whole_lines(folder.read("publish.log"));
}

// ---- A Vimeo publication: the log and post.xml ------------------------------------------------

class VideoPathDiskFaultTest : public vimeo_test::VimeoStandInTest {
  protected:
    void SetUp() override {
        // Without the preload library the faults would not reach the C library's calls, so the
        // test is skipped instead of passing vacuously.
        if (!disk_faults::can_be_injected()) GTEST_SKIP() << "libfiu's POSIX preload library is not loaded";
        fiu_init(0);
        vimeo_test::VimeoStandInTest::SetUp();
        // A 300000-byte clip is the only file besides post.xml, so the upload being checked is
        // this one.
        folder_.write("clip.mp4", pattern_bytes(300000, 5));
    }
    PathOutcome publish() {
        return publisher_test::run_publication_path(run_vimeo_path, folder_,
                                                    vimeo_test::vimeo_settings(*peer_), vimeo_test::token,
                                                    vimeo_test::token_secret);
    }
    // The video reached the service whole.
    void expect_uploaded() {
        const nlohmann::json state = peer_->state();
        ASSERT_TRUE(state.contains("completed")) << state.dump();
        EXPECT_TRUE(publisher_test::VideoStandIn::stored_bytes(state["uploads"].back()) ==
                    folder_.read("clip.mp4"));
    }

    RenderFolder folder_;
    // post.xml holds no video id at first; a successful upload adds vvid to it.
    const std::string post_xml_ = "<publish publishto=\"vimeo\"/>";
};

TEST_F(VideoPathDiskFaultTest, ALogThatCannotBeWrittenLeavesTheUploadAndItsResultAsTheyAre) {
    folder_.write("post.xml", post_xml_);
    testing::internal::CaptureStderr();
    PathOutcome outcome;
    {
        // Every flush fails for the whole publication, so the log file fails on its first line and
        // the rest of the log goes to standard error.
        InjectedFault fault("posix/stdio/fflush", ENOSPC);
        outcome = publish();
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    // The log's failure changes neither the exit code nor the reported progress of 100 with status
    // 0.
    EXPECT_EQ(outcome.result, 0);
    expect_uploaded();
    ASSERT_TRUE(outcome.progress.has_value());
    EXPECT_EQ(outcome.progress->status, 0);
    EXPECT_EQ(outcome.progress->progress, 100);
    // The log file takes nothing, because even its first line failed to flush.
    EXPECT_TRUE(outcome.log.empty()) << outcome.log;
    EXPECT_NE(
        errors.find("ERROR: Failed to write the log file (No space left on device); the log goes on here\n"),
        std::string::npos)
        << errors;
    // post.xml is still saved with the video id.
    EXPECT_NE(outcome.post_after.find("vvid=\""), std::string::npos) << "the saved id " << outcome.post_after;
}

TEST_F(VideoPathDiskFaultTest, AFailedSaveOfPostXmlAfterTheUploadIsLoggedAndKeepsTheFile) {
    // The folder is shared by both iterations; post.xml is rewritten each time so each run starts
    // without an id.
    for (const DiskFault& fault : {DiskFault{"DiskIsFull", "posix/io/rw/write", ENOSPC},
                                   DiskFault{"RenameFails", "posix/io/dir/rename", EIO}}) {
        SCOPED_TRACE(fault.name);
        folder_.write("post.xml", post_xml_);
        PathOutcome outcome;
        {
            InjectedFault injected(fault.point, fault.error);
            outcome = publish();
        }
        EXPECT_EQ(outcome.result, 0);
        expect_uploaded();
        EXPECT_NE(outcome.log.find("INFO : Upload OK\n"), std::string::npos) << outcome.log;
        // The error line names the full path of post.xml inside angle brackets.
        EXPECT_NE(outcome.log.find("ERROR: Failed to save file <" + folder_.file("post.xml") + ">\n"),
                  std::string::npos)
            << outcome.log;
        // A failed save leaves the earlier post.xml unchanged under its name, neither cut short
        // nor replaced.
        EXPECT_EQ(outcome.post_after, post_xml_);
        expect_whole_lines(outcome.log);
    }
}

// ---- sync.xml during a web publication --------------------------------------------------------

class SyncListDiskFaultTest : public publisher_test::PublicationPeersTest<DiskFault> {
  protected:
    void SetUp() override {
        // Skipped for the same reason as the video test: without the preload library no fault
        // would take effect.
        if (!disk_faults::can_be_injected()) GTEST_SKIP() << "libfiu's POSIX preload library is not loaded";
        fiu_init(0);
        PublicationPeersTest::SetUp();
    }
    PathOutcome publish(bool new_publication) {
        return publisher_test::run_web_publication_path(
            folder_, "web_service_url = " + peers_->web_service_url(), publisher_test::PublicationPeers::user,
            publisher_test::PublicationPeers::password, new_publication);
    }
    // The names in the order of their "Uploading:" lines; the size in parentheses is not part of
    // the capture.
    static std::vector<std::string> uploaded(const std::string& log) {
        std::vector<std::string> names;
        const std::regex line("INFO : Uploading: (.*) \\(\\d+ bytes\\)");
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
            names.push_back((*it)[1]);
        return names;
    }

    RenderFolder folder_;
};

// From the first Put Block on, every save fails: the uploads and the activation go on, each
// failed save is logged, and sync.xml is never left cut short; the next run, which no sync.xml
// vouches for, uploads the files again.
TEST_P(SyncListDiskFaultTest, FailedSavesAreLoggedAndTheRunGoesOn) {
    folder_.write("post.xml", "<publish publishto=\"lumenraweb\"/>");
    folder_.write("poster.jpg", pattern_bytes(3000, 1));
    folder_.write("a.mp4", pattern_bytes(5000, 2));
    folder_.write("b.mp4", pattern_bytes(6000, 3));
    auto& relay = peers_->storage_relay();
    // The first Put Block is held before the storage sees it, so the fault can be switched on at
    // exactly that point, while any save before it runs without faults.
    ASSERT_TRUE(relay.hold(publisher_test::storage_request("PUT", "block"), 1, "before"));
    PathOutcome outcome;
    // The run is on its own thread because the hold blocks it until release.
    std::thread run([&] { outcome = publish(true); });
    const bool held = relay.wait_until_held(60s);
    {
        InjectedFault fault(GetParam().point, GetParam().error);
        // Releasing inside the fault's scope and joining there keeps the fault active for the rest
        // of the run, including every later save and the activation.
        relay.release(false);
        run.join();
    }
    // Checked only after join: returning earlier would destroy a joinable std::thread and end the
    // process.
    ASSERT_TRUE(held) << outcome.log;
    EXPECT_EQ(outcome.result, 0) << outcome.log;
    EXPECT_NE(outcome.log.find("ERROR: Failed to save file <" + folder_.file("sync.xml") + ">\n"),
              std::string::npos)
        << outcome.log;
    EXPECT_NE(outcome.log.find("INFO : Publication was activated successfully\n"), std::string::npos);
    // The folder started without sync.xml and every save failed, so no sync.xml exists, not even a
    // cut-short one.
    EXPECT_FALSE(folder_.exists("sync.xml"));
    expect_whole_lines(outcome.log);

    // With no sync.xml to vouch for them, the run without faults uploads all three files again,
    // with poster.jpg first and the rest by name.
    PathOutcome next = publish(false);
    EXPECT_EQ(next.result, 0) << next.log;
    EXPECT_EQ(uploaded(next.log), (std::vector<std::string>{"poster.jpg", "a.mp4", "b.mp4"}));
    EXPECT_TRUE(folder_.exists("sync.xml"));
}

// The save fails at the write, at the close or at the rename.
INSTANTIATE_TEST_SUITE_P(Faults, SyncListDiskFaultTest,
                         testing::Values(DiskFault{"DiskIsFull", "posix/io/rw/write", ENOSPC},
                                         DiskFault{"CloseFails", "posix/io/oc/close", EIO},
                                         DiskFault{"RenameFails", "posix/io/dir/rename", EIO}),
                         disk_faults::fault_name);

}  // namespace

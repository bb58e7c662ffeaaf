// The YouTube path in process against the YouTube stand-in: each fault ends with an ERROR
// line, a progress record with status 4 and the client's text, result 0 and post.xml
// untouched; and the path's own rules (defaults, "." for absent texts, the cleared video id).
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "path_run.h"
#include "program/publication_paths.h"
#include "program/publisher_settings.h"
#include "render_folder.h"
#include "veltservices.h"
#include "youtube_peer.h"

namespace {

using namespace std::string_literals;
using nlohmann::json;
using publisher_test::Listener;
using publisher_test::pattern_bytes;
using publisher_test::RenderFolder;
using publisher_test::replaced;
using youtube_test::expectation;
using youtube_test::youtube_settings;

// The fault rows all run on this post. It carries a category, a privacy setting, a saved vvid and
// all three texts, so each fault is reached with a complete post rather than through the defaults.
const char* post_with_texts = R"(<?xml version="1.0" encoding="UTF-8"?>
<publish publishto="youtube" ycatid="22" ypriv="unlisted" vvid="70000001"><title><![CDATA[Harbour at dusk]]></title><description><![CDATA[Boats & gulls]]></description><tags><![CDATA[sea,boats]]></tags></publish>
)";

class YoutubePathTest : public youtube_test::YoutubeStandInTest {
  protected:
    void SetUp() override {
        youtube_test::YoutubeStandInTest::SetUp();
        // The stall is set back to 0 in both SetUp and TearDown, so a stall armed by one fault row
        // cannot carry into the next test.
        qv_http_set_stall_seconds(0);
    }
    void TearDown() override { qv_http_set_stall_seconds(0); }

    struct PathRun : publisher_test::PathOutcome {
        json state;  // what the stand-in received
    };
    PathRun run(const std::string& post_xml, const char* token = youtube_test::access_token) {
        PathRun outcome{
            publisher_test::run_publication_path(run_youtube_path, folder_, post_xml,
                                                 youtube_settings(*peer_), token, youtube_test::token_type),
            {}};
        // The state is read only after the path returns, so it holds every announcement and upload
        // the path made.
        outcome.state = peer_->state();
        return outcome;
    }

    // Each test writes clip.mp4 here, and post.xml is written into it by the run helper.
    RenderFolder folder_;
};

struct FaultCase {
    const char* label;
    std::string switches;  // JSON; "{dir}" is the render folder, "{port}" a port nobody serves
    // Sizes up to 1,000,000 are written as pattern bytes; larger ones become a sparse file, so 64u
    // << 20 (67,108,864 bytes) costs no real disk space.
    size_t file_size;
    std::string text;  // "{file}" is the video's path, "{url}" the upload service's address
    // Only UploadPeerGoesSilent sets this (2), together with the 64 MiB file, so the upload is
    // still sending when the peer goes quiet.
    long stall_seconds = 0;
    const char* token = youtube_test::access_token;
};
// Makes gtest print a failing row by its label instead of dumping its fields.
void PrintTo(const FaultCase& row, std::ostream* out) {
    *out << row.label;
}

class YoutubeFaultTest : public YoutubePathTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(YoutubeFaultTest, EndsWithTheClientsText) {
    const FaultCase& row = GetParam();
    Listener listener;
    // The placeholders are filled in before parsing. {dir} becomes the render folder and {port}
    // the listener's port, which the test then requires to stay uncontacted.
    ASSERT_TRUE(peer_->set(json::parse(replaced(replaced(row.switches, "{dir}", folder_.path()), "{port}",
                                                std::to_string(listener.port())))));
    // At most 1,000,000 bytes: the file is written in full with pattern bytes.
    if (row.file_size <= 1000000)
        folder_.write("clip.mp4", pattern_bytes(row.file_size, 4));
    else
        ASSERT_TRUE(
            publisher_test::write_sparse_file(folder_.file("clip.mp4"), static_cast<int64_t>(row.file_size)));
    // The stall is armed only after the switches and the file are in place, so it governs just the
    // run below.
    if (row.stall_seconds > 0) qv_http_set_stall_seconds(row.stall_seconds);

    // The token comes from the row; only EmptyToken passes "".
    PathRun outcome = run(post_with_texts, row.token);
    // Where a text starts with a transport message ("Timeout was reached.", "Unsupported
    // protocol."), the client's context follows it. Rows judged from the reply alone carry only
    // the context.
    publisher_test::expect_failure_reported(
        outcome,
        {replaced(replaced(row.text, "{file}", folder_.file("clip.mp4")), "{url}", peer_->base_url())});
    // The FtpLocation row points the upload at the listener's port. Its expected "Unsupported
    // protocol" text, together with this check, shows the client refused the address without
    // connecting.
    EXPECT_FALSE(listener.was_contacted());
    EXPECT_FALSE(std::filesystem::exists(folder_.file("stolen.mp4")));
}

// The label doubles as the test name, e.g.
// Cases/YoutubeFaultTest.EndsWithTheClientsText/NoLocation.
INSTANTIATE_TEST_SUITE_P(
    Cases, YoutubeFaultTest,
    testing::Values(FaultCase{"ErrorJsonAnsweringTheAnnouncement", R"({"announce_fault": "error_json"})",
                              5000, "Failed to post upload initiation request."},
                    FaultCase{"ServerErrorWithEmptyBodyAfterTheUpload", R"({"upload_fault": "empty_5xx"})",
                              5000, "Failed to upload file: {file}"},
                    FaultCase{"ErrorJsonAfterTheUpload", R"({"upload_fault": "error_json"})", 5000,
                              "Failed to upload file: {file}"},
                    FaultCase{"NoLocation", R"({"location_header": null})", 5000,
                              "URL using bad/illegal format or missing URL. Failed to upload file: {file}"},
                    FaultCase{"FileLocation", R"({"location": "file://{dir}/stolen.mp4"})", 5000,
                              "Unsupported protocol. Failed to upload file: {file}"},
                    FaultCase{"FtpLocation", R"({"location": "ftp://127.0.0.1:{port}/stolen.mp4"})", 5000,
                              "Unsupported protocol. Failed to upload file: {file}"},
                    FaultCase{"AnnouncementStalls", R"({"announce_fault": "stall"})", 5000,
                              "Timeout was reached. URL: {url}/upload/youtube/v3/videos"},
                    FaultCase{"UploadPeerGoesSilent", R"({"upload_fault": "silent"})", 64u << 20,
                              "Timeout was reached. Failed to upload file: {file}", 2},
                    FaultCase{"EmptyToken", "{}", 5000,
                              "No OAuth2 access token available. Failed to upload file: {file}", 0, ""}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.label; });

// With no texts, no ycatid and no ypriv, the announcement must carry "." for title and description
// and a single tag "." It must also carry category "1" and privacy "private", and both defaults
// must be logged.
TEST_F(YoutubePathTest, AbsentTextsGoAsDotsAndTheDefaultsAreLoggedAndSent) {
    folder_.write("clip.mp4", pattern_bytes(3000, 1));
    ASSERT_TRUE(peer_->set(
        {{"expect",
          expectation({"Bearer "s + youtube_test::access_token, 3000, ".", ".", {"."}, "1", "private"})}}));
    // Only publishto and vvid are set, so every text and setting falls back to its default.
    PathRun outcome = run(R"(<publish publishto="youtube" vvid="555"/>)");
    EXPECT_EQ(outcome.result, 0);
    // An empty mismatch list means every expected field arrived exactly as given.
    EXPECT_EQ(outcome.state["announcements"].at(0)["mismatches"], json::array())
        << outcome.state["announcements"][0].dump(2);
    for (const char* line : {"INFO : New publication\n", "INFO : YouTube video category ID: 1\n",
                             "INFO : YouTube video privacy setting: private\n", "INFO : Upload OK\n"})
        EXPECT_NE(outcome.log.find(line), std::string::npos) << line << outcome.log;
    // No "Uploading:" line appears in this run's log.
    EXPECT_EQ(outcome.log.find("Uploading:"), std::string::npos);
    ASSERT_TRUE(outcome.progress.has_value());
    // A successful run leaves a record at 100 with status 0 whose text is the video's path.
    EXPECT_EQ(outcome.progress->progress, 100);
    EXPECT_EQ(outcome.progress->status, 0);
    EXPECT_EQ(outcome.progress->text, folder_.file("clip.mp4"));
    // No id comes back: the saved one is cleared.
    EXPECT_NE(outcome.post_after.find("vvid=\"\""), std::string::npos) << outcome.post_after;
}

// A saved yvid is only reported in the log: the run still announces a new video and uploads it
// once, with the post's texts, category and privacy.
TEST_F(YoutubePathTest, TheSavedIdIsOnlyLoggedAndTheTextsAndSettingsAreSent) {
    folder_.write("clip.mp4", pattern_bytes(3000, 2));
    ASSERT_TRUE(peer_->set({{"expect", expectation({"Bearer "s + youtube_test::access_token,
                                                    3000,
                                                    "Harbour at dusk",
                                                    "Boats & gulls",
                                                    {"sea", "boats"},
                                                    "22",
                                                    "unlisted"})}}));
    // Besides the texts, the post carries yvid, ycatid and ypriv, and each should show up in the
    // log.
    PathRun outcome = run(
        R"(<publish publishto="youtube" yvid="dQw4w9WgXcQ" ycatid="22" ypriv="unlisted"><title><![CDATA[Harbour at dusk]]></title><description><![CDATA[Boats & gulls]]></description><tags><![CDATA[sea,boats]]></tags></publish>)");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.state["announcements"].at(0)["mismatches"], json::array());
    for (const char* line :
         {"INFO : Updating publication with video ID: dQw4w9WgXcQ\n",
          "INFO : YouTube video category ID: 22\n", "INFO : YouTube video privacy setting: unlisted\n",
          "INFO : LUMENRA Publication Tags: sea,boats\n"})
        EXPECT_NE(outcome.log.find(line), std::string::npos) << line << outcome.log;
    // A single upload shows the saved id did not lead to a second or different transfer.
    EXPECT_EQ(outcome.state["uploads"].size(), 1u);
}

TEST_F(YoutubePathTest, AMissingSettingIsLoggedAndReportedAndNothingIsSent) {
    folder_.write("clip.mp4", pattern_bytes(3000, 3));
    publisher_test::PathOutcome outcome = publisher_test::run_publication_path(
        run_youtube_path, folder_, post_with_texts, "", youtube_test::access_token, youtube_test::token_type);
    // "test settings" is the settings-file name as it appears in the error text.
    std::string text = "Setting \"youtube_upload_url\" is missing from the settings file test settings";
    publisher_test::expect_failure_reported(outcome, {text});
    EXPECT_FALSE(peer_->state().contains("announcements"));
}

}  // namespace

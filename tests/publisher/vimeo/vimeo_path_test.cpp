// The Vimeo path in process against the Vimeo stand-in: each fault ends with an ERROR line,
// a progress record with status 4 and the client's text, result 0, nothing set on the video
// and post.xml untouched; and the path's own rules (the saved id, absent texts, long texts).
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "path_run.h"
#include "program/publication_paths.h"
#include "program/publication_xml.h"
#include "program/publisher_settings.h"
#include "publisher_harness.h"
#include "render_folder.h"
#include "veltservices.h"
#include "vimeo_peer.h"

namespace {

using nlohmann::json;
using publisher_test::Listener;
using publisher_test::pattern_bytes;
using publisher_test::PublisherHarness;
using publisher_test::RenderFolder;
using publisher_test::replaced;
using vimeo_test::calls_of;
using vimeo_test::methods_called;
using vimeo_test::query_value;
using vimeo_test::vimeo_api_url;
using vimeo_test::vimeo_settings;

// The four calls that give a video its texts and privacy; each fault case checks that none of them
// reached the peer.
const std::vector<std::string> video_settings = {"vimeo.videos.setTitle", "vimeo.videos.setPrivacy",
                                                 "vimeo.videos.setDescription", "vimeo.videos.addTags"};

// Asks for all four settings, so an empty call list in a fault case shows that the path stopped
// early, not that it had nothing to set.
const char* post_with_texts = R"(<?xml version="1.0" encoding="UTF-8"?>
<publish publishto="vimeo" vpriv="anybody"><title><![CDATA[Harbour at dusk]]></title><description><![CDATA[Boats & gulls]]></description><tags><![CDATA[sea,boats]]></tags></publish>
)";

// Runs run_vimeo_path in this process against the shared peer; cases change the peer's behaviour
// with peer_->set before calling run.
class VimeoPathTest : public vimeo_test::VimeoStandInTest {
  protected:
    void SetUp() override {
        // Runs first, since vimeo_settings below reads peer_.
        vimeo_test::VimeoStandInTest::SetUp();
        settings_ = vimeo_settings(*peer_);
        qv_http_set_stall_seconds(0);
    }
    void TearDown() override {
        // Undoes what single cases install: a fault row's shortened stall limit, and the settings
        // the long-text case installs with set_publisher_settings.
        qv_http_set_stall_seconds(0);
        set_publisher_settings(PublisherSettings{});
    }

    // A file of `size` bytes; large ones are sparse, so that they cost no disk writes.
    void write_video(const std::string& name, size_t size) {
        // Up to 1000000 bytes the file holds pattern bytes (seed 7), for example the 300000 bytes
        // of most fault rows; the 16 MiB and 64 MiB rows go sparse. An ASSERT here returns from
        // this helper only, so the caller carries on after a failed sparse write.
        if (size <= 1000000)
            folder_.write(name, pattern_bytes(size, 7));
        else
            ASSERT_TRUE(publisher_test::write_sparse_file(folder_.file(name), static_cast<int64_t>(size)));
    }

    struct PathRun : publisher_test::PathOutcome {
        json state;  // what the stand-in received
    };
    PathRun run(const std::string& post_xml) {
        // Reads settings_ as it stands at call time, so a case that rewrites it first gets its own
        // text; state starts empty and is filled below.
        PathRun outcome{publisher_test::run_publication_path(run_vimeo_path, folder_, post_xml, settings_,
                                                             vimeo_test::token, vimeo_test::token_secret),
                        {}};
        // Read after the path returns, so it includes every request this run made.
        outcome.state = peer_->state();
        return outcome;
    }

    RenderFolder folder_;
    std::string settings_;
};

struct FaultCase {
    const char* label;
    std::string switches;  // JSON; "{dir}" is the render folder, "{port}" a port nobody serves
    // Size of clip.mp4; 300000 is one byte above the 299999 that the quota and maximum-size rows
    // allow.
    size_t file_size;
    std::vector<std::string> texts;  // the reported text, one of these; "{file}" is the video's path
    long stall_seconds = 0;          // the installation's stall limit, shortened
};
// Lets gtest name a failing row by its label instead of dumping the whole struct.
void PrintTo(const FaultCase& row, std::ostream* out) {
    *out << row.label;
}

class VimeoFaultTest : public VimeoPathTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(VimeoFaultTest, EndsWithTheClientsTextAndNothingSet) {
    const FaultCase& row = GetParam();
    // Its port fills {port}; the check below that it was never contacted shows that the ftp and
    // dict endpoints were refused before any connection.
    Listener listener;
    // {dir} is filled first, then {port}; the FileEndpoint row thus points at stolen.mp4 inside
    // the render folder.
    json switches = json::parse(
        replaced(replaced(row.switches, "{dir}", folder_.path()), "{port}", std::to_string(listener.port())));
    ASSERT_TRUE(peer_->set(switches));
    write_video("clip.mp4", row.file_size);
    // Only the silent-upload row sets a limit (2 seconds); 0 leaves the limit as SetUp put it.
    if (row.stall_seconds > 0) qv_http_set_stall_seconds(row.stall_seconds);

    PathRun outcome = run(post_with_texts);
    std::vector<std::string> texts;
    for (const std::string& text : row.texts)
        texts.push_back(replaced(text, "{file}", folder_.file("clip.mp4")));
    // Any one of the row's texts passes; the reset row lists two because the reset may strike
    // while sending or while receiving.
    publisher_test::expect_failure_reported(outcome, texts);
    for (const std::string& method : video_settings)
        EXPECT_TRUE(calls_of(outcome.state, method).empty()) << method;
    // No completed entry, which is where the success cases read a new id from.
    EXPECT_FALSE(outcome.state.contains("completed")) << outcome.state.dump();
    EXPECT_FALSE(listener.was_contacted());
    EXPECT_FALSE(std::filesystem::exists(folder_.file("stolen.mp4")));
}

// 300000 bytes against 299999 gives Vimeo error 707 or 710; file, ftp and dict endpoints give
// Unsupported protocol; a non-numeric code on getTicket and HTML from verifyChunks give only that
// step's context text; the 13-second getQuota stall names the method, while the silent and reset
// uploads name the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, VimeoFaultTest,
    testing::Values(
        FaultCase{"QuotaOneByteShort",
                  R"({"quota_free": "299999"})",
                  300000,
                  {"The file to upload is larger than the user's remaining quota. (Vimeo error 707). File: "
                   "{file}"}},
        FaultCase{
            "MaximumSizeOneByteShort",
            R"({"max_file_size": "299999"})",
            300000,
            {"The file to upload exceeds maximum allowed size (Vimeo error 710). Maximum size=299999. File: "
             "{file}"}},
        FaultCase{"TicketWithoutEndpoint",
                  R"({"ticket_omit": ["endpoint"]})",
                  300000,
                  {"Failed to parse JSON response, unexpected content."}},
        FaultCase{"FileEndpoint",
                  R"({"endpoint": "file://{dir}/stolen.mp4"})",
                  300000,
                  {"Unsupported protocol. File failed to upload: {file}"}},
        FaultCase{"FtpEndpoint",
                  R"({"endpoint": "ftp://127.0.0.1:{port}/stolen.mp4"})",
                  300000,
                  {"Unsupported protocol. File failed to upload: {file}"}},
        FaultCase{"DictEndpoint",
                  R"({"endpoint": "dict://127.0.0.1:{port}/d"})",
                  300000,
                  {"Unsupported protocol. File failed to upload: {file}"}},
        FaultCase{
            "ErrorCodeNotANumber",
            R"({"faults": {"vimeo.videos.upload.getTicket": {"kind": "error", "code": "abc", "expl": "Odd"}}})",
            300000,
            {"Failed to get a Vimeo upload ticket."}},
        FaultCase{"HtmlReply",
                  R"({"faults": {"vimeo.videos.upload.verifyChunks": {"kind": "html"}}})",
                  300000,
                  {"Failed to verify the file that was uploaded."}},
        FaultCase{"ApiCallStalls",
                  R"({"faults": {"vimeo.videos.upload.getQuota": {"kind": "stall", "seconds": 13}}})",
                  300000,
                  {"Timeout was reached. Method: vimeo.videos.upload.getQuota"}},
        FaultCase{"UploadPeerGoesSilent",
                  R"({"put_fault": "silent"})",
                  64u << 20,
                  {"Timeout was reached. File failed to upload: {file}"},
                  2},
        FaultCase{"ResetDuringUpload",
                  R"({"put_fault": "reset"})",
                  16u << 20,
                  {"Failed sending data to the peer. File failed to upload: {file}",
                   "Failure when receiving data from the peer. File failed to upload: {file}"}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.label; });

// A vvid of -5 is logged as an update, yet the ticket carries no video_id, so the clip goes up as
// a new video; no Vimeo video ID line is logged, though post.xml is given the new id.
TEST_F(VimeoPathTest, ANegativeSavedIdIsLoggedAndTheVideoPublishedAsNew) {
    write_video("clip.mp4", 2000);
    PathRun outcome = run(R"(<publish publishto="vimeo" vvid="-5"/>)");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_NE(outcome.log.find("INFO : Updating publication with video ID: -5\n"), std::string::npos)
        << outcome.log;
    auto tickets = calls_of(outcome.state, "vimeo.videos.upload.getTicket");
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_FALSE(query_value(tickets[0], "video_id").has_value());
    EXPECT_NE(outcome.log.find("INFO : Upload OK"), std::string::npos);
    EXPECT_EQ(outcome.log.find("Vimeo video ID:"), std::string::npos);
    std::string new_id = outcome.state["completed"][0]["video_id"];
    EXPECT_NE(outcome.post_after.find("vvid=\"" + new_id + "\""), std::string::npos) << outcome.post_after;
}

// With no vpriv the privacy is set to nobody, and no title, description or tag call is made.
TEST_F(VimeoPathTest, WithoutTextsOnlyThePrivacyIsSet) {
    write_video("clip.mp4", 2000);
    PathRun outcome = run(R"(<publish publishto="vimeo"/>)");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.log.find("LUMENRA Publication"), std::string::npos) << outcome.log;
    EXPECT_NE(outcome.log.find("INFO : New publication\n"), std::string::npos);
    std::string new_id = outcome.state["completed"][0]["video_id"];
    EXPECT_NE(outcome.log.find("INFO : Vimeo video ID: " + new_id + "\n"), std::string::npos);
    auto privacy = calls_of(outcome.state, "vimeo.videos.setPrivacy");
    ASSERT_EQ(privacy.size(), 1u);
    // The whole query is compared, so parameter order and the absence of any other parameter are
    // checked too.
    EXPECT_EQ(privacy[0]["raw_query"],
              "format=json&method=vimeo.videos.setPrivacy&video_id=" + new_id + "&privacy=nobody");
    for (const char* method :
         {"vimeo.videos.setTitle", "vimeo.videos.setDescription", "vimeo.videos.addTags"})
        EXPECT_TRUE(calls_of(outcome.state, method).empty()) << method;
}

TEST_F(VimeoPathTest, ALongErrorTextIsCutTo519CharactersAndNeverUsedAsAFormat) {
    // A render folder deep enough for the quota refusal, which names the file, to pass 700 characters.
    std::string deep = folder_.path();
    // Each folder name holds printf conversions; the three levels add 198, 196 and 194 characters,
    // 588 in all, and any use of the text as a format would change the expected literal.
    for (const char* part : {"%s%n%d-", "%p%x-", "%%-"}) {
        deep += "/" + std::string(part) + std::string(190, 'q');
        ASSERT_TRUE(std::filesystem::create_directory(deep));
    }
    std::string file = deep + "/clip.mp4";
    // 5000 bytes against the quota_free of 10 set below makes the path end in the 707 refusal,
    // which ends with this path.
    std::ofstream(file, std::ios::binary) << pattern_bytes(5000, 3);
    // Written by hand because this case calls run_vimeo_path directly rather than through run.
    std::ofstream(deep + "/post.xml") << R"(<publish publishto="vimeo"/>)";
    ASSERT_TRUE(peer_->set({{"quota_free", "10"}}));
    // The name given here is the one that messages about the settings file show; TearDown restores
    // default settings.
    set_publisher_settings(PublisherSettings::parse(settings_, "test settings"));
    std::string full =
        "The file to upload is larger than the user's remaining quota. (Vimeo error 707). File: " + file;
    // Guards the case itself: the text must be longer than the cut for the cut to show.
    ASSERT_GT(full.size(), 700u);

    PublisherHarness harness(deep);
    // The document and its texts are read before the path runs and released after it returns.
    xmlDocPtr document = xml_read_post_file(deep + "/post.xml");
    ASSERT_NE(document, nullptr);
    xml_read_texts(document);
    EXPECT_EQ(run_vimeo_path(document, deep.c_str(), vimeo_test::token, vimeo_test::token_secret,
                             (deep + "/post.xml").c_str()),
              0);
    xmlFreeDoc(document);
    xml_release_texts();
    // The log line and the progress text both hold exactly the first 519 characters of the full
    // text.
    EXPECT_NE(harness.log().find("ERROR: " + full.substr(0, 519) + "\n"), std::string::npos) << harness.log();
    ASSERT_TRUE(harness.progress().has_value());
    EXPECT_EQ(harness.progress()->text, full.substr(0, 519));
    EXPECT_EQ(harness.progress()->status, 4);
}

// A clip whose name holds line breaks: the lines that name it show them as \\xHH, so that the name
// starts no line of its own; the host's record keeps the text as it is.
TEST_F(VimeoPathTest, ControlCharactersInTheClipsNameAreEscapedInTheLog) {
    // CR LF followed by text shaped like a log line; written raw, the name would start a forged
    // Upload OK line.
    const std::string name = "take\r\n00:00:00.00 INFO : Upload OK.mp4";
    write_video(name, 5000);
    // A quota of 10 refuses the 5000-byte clip, so the name also appears in the ERROR line.
    ASSERT_TRUE(peer_->set({{"quota_free", "10"}}));
    PathRun outcome = run(post_with_texts);
    EXPECT_EQ(outcome.result, 0);
    const std::string shown = folder_.file("take\\x0D\\x0A00:00:00.00 INFO : Upload OK.mp4");
    const std::string refusal =
        "The file to upload is larger than the user's remaining quota. (Vimeo error 707). File: ";
    for (const std::string& line :
         {"INFO : Uploading: " + shown + "\n", "ERROR: " + refusal + shown + "\n"}) {
        EXPECT_NE(outcome.log.find(line), std::string::npos) << line << "\n" << outcome.log;
    }
    EXPECT_EQ(outcome.log.find(name), std::string::npos) << outcome.log;
    ASSERT_TRUE(outcome.progress.has_value());
    // The progress record keeps the raw name.
    EXPECT_EQ(outcome.progress->text, refusal + folder_.file(name));
}

TEST_F(VimeoPathTest, AMissingSettingIsLoggedAndReportedAndNothingIsSent) {
    write_video("clip.mp4", 2000);
    // Lacks vimeo_consumer_secret; run reads settings_ at call time, so this text replaces the one
    // from SetUp.
    settings_ = "vimeo_api_url = " + vimeo_api_url(*peer_) +
                "\nvimeo_consumer_key = " + vimeo_test::consumer_key + "\n";
    PathRun outcome = run(post_with_texts);
    EXPECT_EQ(outcome.result, 0);
    std::string text = "Setting \"vimeo_consumer_secret\" is missing from the settings file test settings";
    EXPECT_NE(outcome.log.find("ERROR: " + text + "\n"), std::string::npos) << outcome.log;
    ASSERT_TRUE(outcome.progress.has_value());
    EXPECT_EQ(outcome.progress->status, 4);
    EXPECT_EQ(outcome.progress->text, text);
    EXPECT_TRUE(methods_called(outcome.state).empty());
}

// Neither .jpg nor .mov counts as a clip, so the run counts 0, reports status 0 with an empty text
// and changes nothing.
TEST_F(VimeoPathTest, AFolderWithoutMp4FilesSendsNothing) {
    folder_.write("poster.jpg", "jpeg");
    folder_.write("clip.mov", "mov");
    PathRun outcome = run(post_with_texts);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_NE(outcome.log.find("INFO : Files to update/upload: 0\n"), std::string::npos) << outcome.log;
    ASSERT_TRUE(outcome.progress.has_value());
    EXPECT_EQ(outcome.progress->status, 0);
    EXPECT_EQ(outcome.progress->text, "");
    EXPECT_TRUE(methods_called(outcome.state).empty());
    EXPECT_EQ(outcome.post_after, outcome.post_before);
}

}  // namespace

// YouTube publications from end to end: the real LumenraPublish, started by publish_host,
// publishes render folders to the YouTube stand-in over HTTP and over HTTPS with a
// throw-away authority; the stand-in checks each announcement field by field.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "path_run.h"
#include "publication_run.h"
#include "render_folder.h"
#include "veltservices.h"
#include "youtube_peer.h"

namespace {

using namespace std::string_literals;
using nlohmann::json;
using publisher_test::files_holding;
using publisher_test::last_progress_line;
using publisher_test::pattern_bytes;
using publisher_test::PublicationResult;
using publisher_test::PublicationRun;
using publisher_test::RenderFolder;
using publisher_test::VideoStandIn;
using youtube_test::Announcement;
using youtube_test::expectation;
using youtube_test::youtube_settings;

class YoutubePublicationTest
    : public publisher_test::BothSchemesStandInTest<youtube_test::start_youtube_stand_in> {
  protected:
    // Starts a run against the stand-in of the scheme.
    void prepare(bool https) {
        peer_ = peers_[https];
        ASSERT_NE(peer_, nullptr);
        run_ = std::make_unique<PublicationRun>(youtube_settings(*peer_), youtube_test::access_token,
                                                youtube_test::token_type);
        // The test reads the stand-in's records over HTTPS with the same authority.
        qv_http_set_ca_file(peer_->ca_file().c_str());
        ASSERT_TRUE(peer_->reset());
    }
    // Clears the authority again so it is not used by tests that follow.
    void TearDown() override { qv_http_set_ca_file(nullptr); }

    // The access token went to the service only: not into the log, the output or a file.
    void expect_token_kept(const PublicationResult& result) {
        EXPECT_EQ(result.output.find(youtube_test::access_token), std::string::npos) << result.output;
        EXPECT_EQ(result.log.find(youtube_test::access_token), std::string::npos) << result.log;
        // Scans both the render folder and the run's temporary folder for the token's text.
        EXPECT_TRUE(files_holding({folder_.path(), run_->temp_folder()}, youtube_test::access_token).empty());
    }

    VideoStandIn* peer_ = nullptr;
    std::unique_ptr<PublicationRun> run_;
    RenderFolder folder_;
};

// One set of post.xml texts, and the title, description and tags the announcement must then carry.
struct TextsCase {
    const char* label;
    std::string elements;  // the text elements of post.xml
    std::string title;
    std::string description;
    std::vector<std::string> tags;
};
void PrintTo(const TextsCase& row, std::ostream* out) {
    *out << row.label;
}

class YoutubeTextsTest : public YoutubePublicationTest,
                         public testing::WithParamInterface<std::tuple<bool, TextsCase>> {};

// Of the two videos, a.mp4 must be the one announced and stored; poster.jpg is not uploaded.
TEST_P(YoutubeTextsTest, TheAnnouncementCarriesThemAndTheFirstMp4IsStored) {
    const auto& [https, row] = GetParam();
    prepare(https);
    folder_.write("b.mp4", pattern_bytes(2000, 1));
    // a.mp4 is written after b.mp4 yet is expected to upload, so the choice does not follow the
    // order of writing. Its 700001 bytes are the size the announcement must give.
    folder_.write("a.mp4", pattern_bytes(700001, 2));
    folder_.write("poster.jpg", pattern_bytes(100, 3));
    // The post fixes category 10 and privacy public; each row supplies only the text elements.
    folder_.write("post.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<publish publishto=\"youtube\" ycatid=\"10\" "
                  "ypriv=\"public\">" +
                      row.elements + "</publish>\n");
    ASSERT_TRUE(
        peer_->set({{"expect", expectation({"Bearer "s + youtube_test::access_token, 700001, row.title,
                                            row.description, row.tags, "10", "public"})}}));

    PublicationResult result = run_->publish(folder_);
    ASSERT_EQ(result.exit_code, 0) << result.output << result.log;
    json state = peer_->state();
    ASSERT_EQ(state["announcements"].size(), 1u) << state.dump();
    EXPECT_EQ(state["announcements"][0]["mismatches"], json::array()) << state["announcements"][0].dump(2);
    ASSERT_EQ(state["uploads"].size(), 1u) << result.log;
    // The stored upload must equal a.mp4 byte for byte.
    EXPECT_TRUE(VideoStandIn::stored_bytes(state["uploads"][0]) == folder_.read("a.mp4"));
    EXPECT_EQ(state["uploads"][0]["mismatches"], json::array()) << state["uploads"][0].dump(2);
    EXPECT_NE(result.log.find("INFO : Upload OK\n"), std::string::npos) << result.log;
    EXPECT_NE(result.log.find("INFO : Ready"), std::string::npos);
    // The last progress line must report 100, status 0 and the uploaded file's path.
    EXPECT_EQ(last_progress_line(result.output), "progress 100 status 0 " + folder_.file("a.mp4"));
    // The reply carries no video id, so vvid is left empty in post.xml.
    EXPECT_NE(folder_.read("post.xml").find("vvid=\"\""), std::string::npos) << folder_.read("post.xml");
    expect_token_kept(result);
}

// Every texts row runs over both HTTP and HTTPS.
INSTANTIATE_TEST_SUITE_P(
    Cases, YoutubeTextsTest,
    testing::Combine(
        testing::Bool(),
        testing::Values(
            TextsCase{
                "QuotesAndBackslashes",
                R"(<title><![CDATA[He said "hi" \ bye]]></title><description><![CDATA[C:\clips\"final"]]></description><tags><![CDATA[x"y,\z]]></tags>)",
                "He said \"hi\" \\ bye",
                "C:\\clips\\\"final\"",
                {"x\"y", "\\z"}},
            TextsCase{"LineBreaksTabsAndMarkup",
                      "<title><![CDATA[a\tb]]></title><description><![CDATA[line 1\nline 2\n\tindented "
                      "<b>&amp;</b>]]>"
                      "</description><tags><![CDATA[one]]></tags>",
                      "a\tb",
                      "line 1\nline 2\n\tindented <b>&amp;</b>",
                      {"one"}},
            TextsCase{
                "NonAscii",
                "<title><![CDATA[Z\xC3\xBCrich \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC "
                "\xF0\x9F\x8E\xAC]]></title>"
                "<description><![CDATA[\xC3\xA9t\xC3\xA9]]></description><tags><![CDATA[m\xC3\xA9t\xC3\xA9o,"
                "\xE6\xB5\xB7]]></tags>",
                "Z\xC3\xBCrich \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\xAC",
                "\xC3\xA9t\xC3\xA9",
                {"m\xC3\xA9t\xC3\xA9o", "\xE6\xB5\xB7"}},
            TextsCase{
                "TagLists",
                "<title><![CDATA[T]]></title><description><![CDATA[D]]></description><tags><![CDATA[,a,,b, "
                "c,]]></tags>",
                "T",
                "D",
                {"a", "b", " c"}},
            TextsCase{"AbsentTexts", "", ".", ".", {"."}})),
    [](const testing::TestParamInfo<std::tuple<bool, TextsCase>>& info) {
        // Names join scheme and label, e.g. HttpsQuotesAndBackslashes.
        return std::string(std::get<0>(info.param) ? "Https" : "Http") + std::get<1>(info.param).label;
    });

class YoutubeStreamingTest : public YoutubePublicationTest, public testing::WithParamInterface<bool> {};

// The file is streamed: the publisher's resident memory stays far below the file's size.
TEST_P(YoutubeStreamingTest, AHalfGibibyteFileIsStreamedInLittleMemory) {
    // The post sets nothing but publishto, so the file is announced with the default texts and
    // settings.
    prepare(GetParam());
    publisher_test::expect_large_file_streamed(*run_, folder_, R"(<publish publishto="youtube"/>)", *peer_);
}

INSTANTIATE_TEST_SUITE_P(Schemes, YoutubeStreamingTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Rows are named only by scheme, since the flag is the whole
                             // parameter.
                             return info.param ? "Https" : "Http";
                         });

}  // namespace

// YoutubeApiV3 against the YouTube stand-in, which parses each announcement with Python's
// json module and compares it field by field (and byte by byte) with what the test expects.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "program/publisher_settings.h"
#include "render_folder.h"
#include "veltservices.h"
#include "video/youtube_api.h"
#include "youtube_peer.h"

namespace {

using namespace std::string_literals;
using nlohmann::json;
using publisher_test::pattern_bytes;
using publisher_test::RenderFolder;
using publisher_test::VideoStandIn;
using youtube_test::Announcement;
using youtube_test::expectation;
using youtube_test::youtube_settings;

class YoutubeClientTest : public youtube_test::YoutubeStandInTest {
  protected:
    void SetUp() override {
        youtube_test::YoutubeStandInTest::SetUp();
        set_publisher_settings(PublisherSettings::parse(youtube_settings(*peer_), "test settings"));
        // Clears any CA file left set process-wide, so the plain-HTTP server is reached without
        // one.
        qv_http_set_ca_file(nullptr);
        // The upload check later compares the bytes the server stored with this file.
        folder_.write("clip.mp4", pattern_bytes(size_, 9));
    }
    void TearDown() override { set_publisher_settings(PublisherSettings{}); }

    static constexpr int64_t size_ = 250001;
    RenderFolder folder_;
};

struct TextsCase {
    const char* label;
    // A field left as std::nullopt is never assigned on the client. For such fields the expected
    // text is an empty string, and the expected tag list is empty.
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> tags;
    std::optional<std::string> category;
    std::optional<std::string> privacy;
    // The tags the server must receive after the client splits the tags text.
    std::vector<std::string> tag_list;
};
void PrintTo(const TextsCase& row, std::ostream* out) {
    *out << row.label;
}

class YoutubeAnnouncementTest : public YoutubeClientTest, public testing::WithParamInterface<TextsCase> {};

TEST_P(YoutubeAnnouncementTest, CarriesTheTextsExactly) {
    const TextsCase& row = GetParam();
    // The expectation is built from the same row the client is given. The server records each
    // difference it finds as a mismatch, and both lists must come back empty.
    ASSERT_TRUE(peer_->set(
        {{"expect", expectation({"Bearer "s + youtube_test::access_token, size_, row.title.value_or(""),
                                 row.description.value_or(""), row.tag_list, row.category.value_or(""),
                                 row.privacy.value_or("")})}}));
    YoutubeApiV3 client(youtube_test::access_token, youtube_test::token_type);
    client.title = row.title;
    client.description = row.description;
    client.tags = row.tags;
    client.category_id = row.category;
    client.privacy_status = row.privacy;
    client.UploadVideo(folder_.file("clip.mp4"));

    json state = peer_->state();
    ASSERT_EQ(state["announcements"].size(), 1u) << state.dump();
    EXPECT_EQ(state["announcements"][0]["mismatches"], json::array()) << state["announcements"][0].dump(2);
    EXPECT_FALSE(client.error.is_set()) << client.error.context_message << ": " << client.error.explanation;
    ASSERT_EQ(state["uploads"].size(), 1u);
    EXPECT_TRUE(VideoStandIn::stored_bytes(state["uploads"][0]) == folder_.read("clip.mp4"));
    EXPECT_EQ(state["uploads"][0]["mismatches"], json::array()) << state["uploads"][0].dump(2);
}

// For "TagsWithEmptyItemsAndBlanks", ",a,,b, c," is split at commas into a, b and " c": empty
// items are dropped, and leading blanks are kept. The invalid-UTF-8 row expects its bytes to
// arrive unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, YoutubeAnnouncementTest,
    testing::Values(
        TextsCase{"Plain", "Harbour at dusk", "Boats", "sea,boats", "22", "public", {"sea", "boats"}},
        TextsCase{"QuotesAndBackslashes",
                  "He said \"hi\" \\ bye",
                  "C:\\clips\\\"final\"",
                  "x\"y,\\z",
                  "1",
                  "private",
                  {"x\"y", "\\z"}},
        TextsCase{"ControlCharactersAndLineBreaks",
                  "tab\there",
                  "line 1\nline 2\r\n\x01\x08\x0c\x1f\x7f end"s,
                  "a\x02"s,
                  "1",
                  "unlisted",
                  {"a\x02"s}},
        TextsCase{"NonAscii",
                  "Z\xC3\xBCrich \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\xAC",
                  "\xC3\xA9t\xC3\xA9",
                  "m\xC3\xA9t\xC3\xA9o,\xE6\xB5\xB7"s,
                  "1",
                  "public",
                  {"m\xC3\xA9t\xC3\xA9o", "\xE6\xB5\xB7"s}},
        TextsCase{"InvalidUtf8CopiedUnchanged",
                  "bad \xff\xfe byte",
                  "cut \xC3",
                  "\xC3,ok",
                  "1",
                  "private",
                  {"\xC3", "ok"}},
        TextsCase{"TagsWithEmptyItemsAndBlanks", "T", "D", ",a,,b, c,", "1", "private", {"a", "b", " c"}},
        TextsCase{"DotsAsThePathSendsThem", ".", ".", ".", "1", "private", {"."}},
        TextsCase{"NothingSet", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}}),
    [](const testing::TestParamInfo<TextsCase>& info) { return info.param.label; });

// The host's texts make the Authorization header: a line break in them cannot add a header.
TEST_F(YoutubeClientTest, LineBreaksInTheTokenCannotInjectAHeader) {
    ASSERT_TRUE(
        peer_->set({{"expect", expectation({"Bearer tokX-Injected: yes", size_, "", "", {}, "", ""})}}));
    // The token holds CR LF and the token type ends in a line feed. The expected header "Bearer
    // tokX-Injected: yes" shows the line-break characters removed and one space placed between the
    // type and the token.
    YoutubeApiV3 client("tok\r\nX-Injected: yes", "Bearer\n");
    client.UploadVideo(folder_.file("clip.mp4"));
    EXPECT_FALSE(client.error.is_set()) << client.error.context_message << ": " << client.error.explanation;
    json announcement = peer_->state()["announcements"].at(0);
    EXPECT_EQ(announcement["mismatches"], json::array()) << announcement.dump(2);
    // Each header is a pair whose first element is the name, and none may be named X-Injected.
    for (const json& header : announcement["headers"])
        EXPECT_NE(header[0], "X-Injected") << announcement.dump();
}

TEST_F(YoutubeClientTest, ALowerCaseLocationIsFollowed) {
    // The server names its Location header in lowercase; the client must still find the upload
    // address and send exactly one upload.
    ASSERT_TRUE(peer_->set({{"location_header", "location"}}));
    YoutubeApiV3 client(youtube_test::access_token, youtube_test::token_type);
    client.UploadVideo(folder_.file("clip.mp4"));
    EXPECT_FALSE(client.error.is_set()) << client.error.transport_message;
    EXPECT_EQ(peer_->state()["uploads"].size(), 1u);
}

// The client keeps its connection: the announcement and the upload travel over one.
TEST_F(YoutubeClientTest, TheAnnouncementAndTheUploadShareOneConnection) {
    YoutubeApiV3 client(youtube_test::access_token, youtube_test::token_type);
    client.UploadVideo(folder_.file("clip.mp4"));
    ASSERT_FALSE(client.error.is_set()) << client.error.transport_message << client.error.context_message;
    const json state = peer_->state();
    ASSERT_EQ(state["announcements"].size(), 1u);
    ASSERT_EQ(state["uploads"].size(), 1u);
    // Equal client ports mean the announcement and the upload went over the same TCP connection.
    EXPECT_EQ(state["announcements"][0]["client_port"], state["uploads"][0]["client_port"]);
}

TEST_F(YoutubeClientTest, AMissingFileStopsBeforeAnyRequest) {
    YoutubeApiV3 client(youtube_test::access_token, youtube_test::token_type);
    client.UploadVideo(folder_.file("gone.mp4"));
    // Opening the file fails first, so api_code is -1, and the state having no "announcements" key
    // shows that no request was sent.
    EXPECT_EQ(client.error.api_code, -1);
    EXPECT_EQ(client.error.context_message, "Failed to open file: " + folder_.file("gone.mp4"));
    EXPECT_FALSE(peer_->state().contains("announcements"));
}

// Over HTTPS the stand-in's authority is trusted only through ca_file.
TEST(YoutubeHttpsTest, TheAuthorityOfCaFileIsTrustedAndNoOtherIs) {
    std::string error;
    auto peer = youtube_test::start_youtube_stand_in(true, error);
    ASSERT_NE(peer, nullptr) << error;
    set_publisher_settings(PublisherSettings::parse(youtube_test::youtube_settings(*peer), "test settings"));
    RenderFolder folder;
    folder.write("clip.mp4", pattern_bytes(1000, 2));

    // With no CA file set, the HTTPS connection fails at the transport level, which is reported
    // through transport_code.
    qv_http_set_ca_file(nullptr);
    YoutubeApiV3 untrusting(youtube_test::access_token, youtube_test::token_type);
    untrusting.UploadVideo(folder.file("clip.mp4"));
    EXPECT_EQ(untrusting.error.transport_code, 60) << untrusting.error.transport_message;

    qv_http_set_ca_file(peer->ca_file().c_str());
    // Confirms that the failed attempt sent no announcement before the trusted attempt runs.
    EXPECT_FALSE(peer->state().contains("announcements"));
    YoutubeApiV3 client(youtube_test::access_token, youtube_test::token_type);
    client.UploadVideo(folder.file("clip.mp4"));
    EXPECT_FALSE(client.error.is_set()) << client.error.transport_message;
    EXPECT_TRUE(VideoStandIn::stored_bytes(peer->state()["uploads"].at(0)) == folder.read("clip.mp4"));
    // The CA file and the settings are process-wide and this test has no fixture TearDown, so both
    // are reset here.
    qv_http_set_ca_file(nullptr);
    set_publisher_settings(PublisherSettings{});
}

}  // namespace

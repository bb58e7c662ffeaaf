// Vimeo publications from end to end: the real LumenraPublish, started by publish_host,
// publishes render folders to the Vimeo stand-in (which checks every signature with
// oauthlib), over HTTP and over HTTPS with a throw-away authority.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "publication_run.h"
#include "render_folder.h"
#include "veltservices.h"
#include "vimeo_peer.h"

namespace {

using nlohmann::json;
using publisher_test::files_holding;
using publisher_test::last_progress_line;
using publisher_test::pattern_bytes;
using publisher_test::PublicationResult;
using publisher_test::PublicationRun;
using publisher_test::RenderFolder;
using publisher_test::VideoStandIn;
using vimeo_test::calls_of;
using vimeo_test::methods_called;
using vimeo_test::query_value;
using vimeo_test::vimeo_settings;

// The %s slot takes extra attributes of the publish element; the description holds an ampersand
// and a percent sign, which must reach the peer unchanged.
constexpr const char* post_with_texts = R"(<?xml version="1.0" encoding="UTF-8"?>
<publish publishto="vimeo" vpriv="anybody"%s><title><![CDATA[Harbour at dusk]]></title><description><![CDATA[Boats & gulls, 100%]]></description><tags><![CDATA[sea,boats]]></tags></publish>
)";

std::string post_xml(const std::string& attributes = "") {
    std::string text = post_with_texts;
    // Replaces only the first %s, the one in the publish tag; the 100% in the description has no s
    // after it and is left alone.
    return text.replace(text.find("%s"), 2, attributes);
}

// Each case runs twice, false for HTTP and true for HTTPS; peers_ holds one peer per scheme,
// indexed by the parameter.
class VimeoPublicationTest : public publisher_test::BothSchemesStandInTest<vimeo_test::start_vimeo_stand_in>,
                             public testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        ASSERT_NE(peer(), nullptr);
        // The run gets the settings for this scheme's peer and the user's token and secret.
        run_ = std::make_unique<PublicationRun>(vimeo_settings(*peer()), vimeo_test::token,
                                                vimeo_test::token_secret);
        // The test reads the stand-in's records over HTTPS with the same authority.
        qv_http_set_ca_file(peer()->ca_file().c_str());
        // Resets the peer, so the state read later holds this case only.
        ASSERT_TRUE(peer()->reset());
    }
    // Drops the CA file so that it does not stay set for later cases.
    void TearDown() override { qv_http_set_ca_file(nullptr); }

    static VideoStandIn* peer() { return peers_[GetParam()]; }

    // No secret in what the run wrote or showed, nor in any request.
    void expect_no_secret(const PublicationResult& result, const json& state) {
        // Both the token secret and the consumer secret are looked for in the output, the log and
        // every file of the render and temp folders.
        for (const char* secret : {vimeo_test::token_secret, vimeo_test::consumer_secret}) {
            EXPECT_EQ(result.output.find(secret), std::string::npos) << result.output;
            EXPECT_EQ(result.log.find(secret), std::string::npos) << result.log;
            EXPECT_TRUE(files_holding({folder_.path(), run_->temp_folder()}, secret).empty());
        }
        // secrets_seen in the peer's state would mean that a request held a secret.
        EXPECT_FALSE(state.contains("secrets_seen")) << state["secrets_seen"].dump();
    }

    std::unique_ptr<PublicationRun> run_;
    RenderFolder folder_;
};

// A new video: poster.jpg is ignored, while clip.mp4 is uploaded and described, and its new id is
// logged and saved.
TEST_P(VimeoPublicationTest, ANewVideoIsUploadedSavedAndDescribed) {
    folder_.write("poster.jpg", pattern_bytes(40000, 1));
    // 3 MiB plus 17 bytes, 3145745 in all, compared byte for byte with what the peer stored.
    folder_.write("clip.mp4", pattern_bytes(3 * 1048576 + 17, 2));
    folder_.write("post.xml", post_xml());

    PublicationResult result = run_->publish(folder_);
    ASSERT_EQ(result.exit_code, 0) << result.output << result.log;
    // Read after the run, so it holds every request of this case.
    json state = peer()->state();
    ASSERT_TRUE(state.contains("completed")) << state.dump();
    std::string id = state["completed"][0]["video_id"];
    EXPECT_NE(result.log.find("INFO : Uploading: " + folder_.file("clip.mp4") + "\n"), std::string::npos);
    EXPECT_NE(result.log.find("INFO : Upload OK\n"), std::string::npos) << result.log;
    EXPECT_NE(result.log.find("INFO : Vimeo video ID: " + id + "\n"), std::string::npos) << result.log;
    EXPECT_NE(result.log.find("INFO : Ready"), std::string::npos);
    EXPECT_EQ(last_progress_line(result.output), "progress 100 status 0 " + folder_.file("clip.mp4"));

    ASSERT_EQ(state["uploads"].size(), 1u);
    EXPECT_TRUE(VideoStandIn::stored_bytes(state["uploads"][0]) == folder_.read("clip.mp4"));
    // Exact order: quota, ticket, verify and complete, then the four settings in the order title,
    // privacy, description, tags.
    EXPECT_EQ(methods_called(state),
              (std::vector<std::string>{"vimeo.videos.upload.getQuota", "vimeo.videos.upload.getTicket",
                                        "vimeo.videos.upload.verifyChunks", "vimeo.videos.upload.complete",
                                        "vimeo.videos.setTitle", "vimeo.videos.setPrivacy",
                                        "vimeo.videos.setDescription", "vimeo.videos.addTags"}));
    // Every request must carry a valid OAuth signature.
    for (const json& call : state["calls"]) EXPECT_TRUE(call["signature_valid"].get<bool>()) << call.dump();
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> settings = {
        {"vimeo.videos.setTitle", {"title", "Harbour at dusk"}},
        {"vimeo.videos.setPrivacy", {"privacy", "anybody"}},
        {"vimeo.videos.setDescription", {"description", "Boats & gulls, 100%"}},
        {"vimeo.videos.addTags", {"tags", "sea,boats"}}};
    // Each setting call carries its value decoded as it stands in the post (the description with
    // its & and %) and the id of the new video.
    for (const auto& [method, pair] : settings) {
        json call = calls_of(state, method).at(0);
        EXPECT_EQ(query_value(call, pair.first), pair.second) << method;
        EXPECT_EQ(query_value(call, "video_id"), id) << method;
    }
    // The new id is saved as vvid in post.xml.
    EXPECT_NE(folder_.read("post.xml").find("vvid=\"" + id + "\""), std::string::npos)
        << folder_.read("post.xml");
    expect_no_secret(result, state);
}

// With vvid 4711 the ticket and the setting calls use 4711, no new-id line is logged, and vvid
// stays as it was.
TEST_P(VimeoPublicationTest, TheSavedVideoIsReplaced) {
    folder_.write("clip.mp4", pattern_bytes(200000, 3));
    folder_.write("post.xml", post_xml(" vvid=\"4711\""));

    PublicationResult result = run_->publish(folder_);
    ASSERT_EQ(result.exit_code, 0) << result.log;
    json state = peer()->state();
    EXPECT_NE(result.log.find("INFO : Updating publication with video ID: 4711\n"), std::string::npos);
    EXPECT_EQ(result.log.find("Vimeo video ID:"), std::string::npos) << result.log;
    auto tickets = calls_of(state, "vimeo.videos.upload.getTicket");
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(query_value(tickets[0], "video_id"), "4711");
    EXPECT_EQ(query_value(calls_of(state, "vimeo.videos.setTitle").at(0), "video_id"), "4711");
    EXPECT_TRUE(VideoStandIn::stored_bytes(state["uploads"][0]) == folder_.read("clip.mp4"));
    EXPECT_NE(folder_.read("post.xml").find("vvid=\"4711\""), std::string::npos);
}

// replace_error 1 makes the replacement of 123 fail; the path asks for a second ticket without
// video_id, publishes the clip as new, and saves the new id in place of 123.
TEST_P(VimeoPublicationTest, AReplacementAnsweredWithErrorOneIsPublishedAsNew) {
    ASSERT_TRUE(peer()->set({{"replace_error", "1"}}));
    folder_.write("clip.mp4", pattern_bytes(200000, 4));
    folder_.write("post.xml", post_xml(" vvid=\"123\""));

    PublicationResult result = run_->publish(folder_);
    ASSERT_EQ(result.exit_code, 0) << result.log;
    json state = peer()->state();
    auto tickets = calls_of(state, "vimeo.videos.upload.getTicket");
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_EQ(query_value(tickets[0], "video_id"), "123");
    EXPECT_FALSE(query_value(tickets[1], "video_id").has_value());
    std::string id = state["completed"][0]["video_id"];
    EXPECT_NE(id, "123");
    EXPECT_NE(result.log.find("INFO : Upload OK\n"), std::string::npos);
    EXPECT_EQ(result.log.find("Vimeo video ID:"), std::string::npos) << result.log;
    EXPECT_NE(folder_.read("post.xml").find("vvid=\"" + id + "\""), std::string::npos);
    EXPECT_EQ(query_value(calls_of(state, "vimeo.videos.setTitle").at(0), "video_id"), id);
}

// All three files are counted, but only C.MP4 is sent: in byte order C (0x43) comes before a
// (0x61) and b (0x62), and an upper-case .MP4 counts as an mp4.
TEST_P(VimeoPublicationTest, OfThreeMp4FilesOnlyTheFirstInBytewiseOrderIsSent) {
    folder_.write("b.mp4", pattern_bytes(1000, 5));
    folder_.write("a.mp4", pattern_bytes(1000, 6));
    folder_.write("C.MP4", pattern_bytes(1000, 7));
    folder_.write("post.xml", post_xml());

    PublicationResult result = run_->publish(folder_);
    ASSERT_EQ(result.exit_code, 0) << result.log;
    EXPECT_NE(result.log.find("INFO : Files to update/upload: 3\n"), std::string::npos) << result.log;
    EXPECT_NE(result.log.find("INFO : Uploading: " + folder_.file("C.MP4") + "\n"), std::string::npos);
    json state = peer()->state();
    ASSERT_EQ(state["uploads"].size(), 1u);
    EXPECT_TRUE(VideoStandIn::stored_bytes(state["uploads"][0]) == folder_.read("C.MP4"));
    // The completion call names the file by its base name.
    EXPECT_EQ(query_value(calls_of(state, "vimeo.videos.upload.complete").at(0), "filename"), "C.MP4");
}

// The file is streamed: the publisher's resident memory stays far below the file's size.
TEST_P(VimeoPublicationTest, AHalfGibibyteFileIsStreamedInLittleMemory) {
    publisher_test::expect_large_file_streamed(*run_, folder_, post_xml(), *peer());
}

// Names the two runs Http and Https after the parameter.
INSTANTIATE_TEST_SUITE_P(Schemes, VimeoPublicationTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Https" : "Http";
                         });

}  // namespace

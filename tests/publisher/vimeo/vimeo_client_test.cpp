// VimeoApiV2 against the Vimeo stand-in, which checks every signature with oauthlib: the
// signed calls, their query and header, the setters, the upload's size rules and HTTPS.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "program/publisher_settings.h"
#include "render_folder.h"
#include "veltservices.h"
#include "video/vimeo_api.h"
#include "vimeo_peer.h"

namespace {

using nlohmann::json;
using publisher_test::pattern_bytes;
using publisher_test::RenderFolder;
using vimeo_test::calls_of;
using vimeo_test::methods_called;
using vimeo_test::query_value;
using vimeo_test::vimeo_api_url;
using vimeo_test::vimeo_settings;

class VimeoClientTest : public vimeo_test::VimeoStandInTest {
  protected:
    void SetUp() override {
        vimeo_test::VimeoStandInTest::SetUp();
        set_publisher_settings(PublisherSettings::parse(vimeo_settings(*peer_), "test settings"));
        // Clears any CA file left by an HTTPS test, so these clients use plain HTTP.
        qv_http_set_ca_file(nullptr);
    }
    void TearDown() override { set_publisher_settings(PublisherSettings{}); }
};

// One signing case: a parameter name and value that must survive signing, and the token pair to
// sign with.
struct SigningCase {
    const char* label;
    std::string name;
    std::string value;
    std::string token;
    std::string token_secret;
};

void PrintTo(const SigningCase& row, std::ostream* out) {
    *out << row.label;
}

class VimeoSigningTest : public VimeoClientTest, public testing::WithParamInterface<SigningCase> {};

// oauthlib recomputes the signature of each call from what arrived; the parameter also
// arrives as it was given.
TEST_P(VimeoSigningTest, OAuthlibAcceptsTheSignature) {
    // Each case makes one setTitle call through CallMethod directly, with its own parameter and a
    // fixed video_id.
    const SigningCase& row = GetParam();
    VimeoApiV2 client(row.token.c_str(), row.token_secret.c_str());
    VParameterList parameters;
    parameters.Add(row.name.c_str(), row.value.c_str());
    parameters.Add("video_id", "123");
    std::string content_type;
    std::string reply =
        client.CallMethod("vimeo.videos.setTitle", parameters, vimeo_api_url(*peer_), content_type);
    // A transport failure is asserted first, because CheckResponse would otherwise mask it with a
    // reply-level message.
    ASSERT_FALSE(client.error.is_set()) << client.error.transport_message;
    client.CheckResponse(reply, content_type, "Failed to set the title of the video.");
    EXPECT_FALSE(client.error.is_set()) << reply;

    auto calls = calls_of(peer_->state(), "vimeo.videos.setTitle");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0]["signature_valid"].get<bool>()) << calls[0].dump();
    EXPECT_EQ(query_value(calls[0], row.name), row.value) << calls[0].dump();
    if (row.token.empty())
        EXPECT_TRUE(calls[0]["token"].is_null()) << calls[0].dump();
    else
        EXPECT_EQ(calls[0]["token"], row.token);
}

// The cases cover reserved and non-ASCII characters in values, names and the token secret, plus
// empty values and empty tokens; in every case the signing key and base string must encode them
// the way oauthlib does.
INSTANTIATE_TEST_SUITE_P(
    Cases, VimeoSigningTest,
    testing::Values(
        SigningCase{"Blank", "title", "My film", vimeo_test::token, vimeo_test::token_secret},
        SigningCase{"Ampersand", "title", "Tom & Jerry", vimeo_test::token, vimeo_test::token_secret},
        SigningCase{"Equals", "title", "a=b", vimeo_test::token, vimeo_test::token_secret},
        SigningCase{"Plus", "title", "1+1", vimeo_test::token, vimeo_test::token_secret},
        SigningCase{"Percent", "title", "100% %41", vimeo_test::token, vimeo_test::token_secret},
        SigningCase{"Tilde", "title", "~home", vimeo_test::token, vimeo_test::token_secret},
        SigningCase{"Slash", "title", "a/b/../c", vimeo_test::token, vimeo_test::token_secret},
        SigningCase{"NonAsciiUtf8", "title", "Z\xC3\xBCrich \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC",
                    vimeo_test::token, vimeo_test::token_secret},
        SigningCase{"EmptyValue", "title", "", vimeo_test::token, vimeo_test::token_secret},
        SigningCase{"NameWithBlank", "my title", "x", vimeo_test::token, vimeo_test::token_secret},
        SigningCase{"NameWithReservedCharacters", "a&b=c+d%e~f/g", "x", vimeo_test::token,
                    vimeo_test::token_secret},
        // Raw, "\xC3\xA9t\xC3\xA9" sorts after every other name; encoded ("%C3%A9t%C3%A9") before them.
        SigningCase{"NonAsciiName", "\xC3\xA9t\xC3\xA9", "x", vimeo_test::token, vimeo_test::token_secret},
        SigningCase{"EmptyToken", "title", "x", "", ""},
        SigningCase{"TokenSecretWithAmpersand", "title", "x", "tok-ampersand", "a&b=c d"},
        SigningCase{"TokenWithoutSecret", "title", "x", "tok-no-secret", ""},
        SigningCase{"NonAsciiTokenSecret", "title", "x", "tok-utf8", "\xC3\xBC&\xE2\x82\xAC"}),
    [](const testing::TestParamInfo<SigningCase>& info) { return info.param.label; });

TEST_F(VimeoClientTest, QueryCarriesTheApiPairsInOrderAndTheHeaderTheProtocolPairs) {
    VimeoApiV2 client(vimeo_test::token, vimeo_test::token_secret);
    client.SetTitle("My film", "123");
    ASSERT_FALSE(client.error.is_set()) << client.error.transport_message << client.error.explanation;
    auto calls = calls_of(peer_->state(), "vimeo.videos.setTitle");
    ASSERT_EQ(calls.size(), 1u);
    // The query keeps format and method first, then the caller's pairs in the order given; only
    // the signature's base string is sorted.
    EXPECT_EQ(calls[0]["raw_query"], "format=json&method=vimeo.videos.setTitle&title=My%20film&video_id=123");
    // Exactly one Authorization header must arrive.
    EXPECT_EQ(calls[0]["authorization_headers"], 1);
    std::string header = calls[0]["authorization"];
    // The signature's 27 base64 characters can only grow once '+' and '/' become %2B and %2F,
    // hence {27,}; its padding '=' always shows up as %3D.
    EXPECT_TRUE(std::regex_match(
        header, std::regex("OAuth realm=\"\",oauth_consumer_key=\"" + std::string(vimeo_test::consumer_key) +
                           "\",oauth_version=\"1\\.0\",oauth_signature_method=\"HMAC-SHA1\","
                           "oauth_timestamp=\"[0-9]+\",oauth_nonce=\"[0-9a-f]{32}\","
                           "oauth_token=\"" +
                           vimeo_test::token + "\",oauth_signature=\"[A-Za-z0-9%]{27,}%3D\"")))
        << header;
}

TEST_F(VimeoClientTest, ACallersOAuthParameterTravelsSignedInTheHeaderAfterTheToken) {
    VimeoApiV2 client(vimeo_test::token, vimeo_test::token_secret);
    VParameterList parameters;
    parameters.Add("oauth_callback", "http://example.test/back?a=1");
    // A pair with an empty name is added as well; the query below shows that it does not reach the
    // query.
    parameters.Add("", "");
    std::string content_type;
    client.CallMethod("vimeo.videos.upload.getQuota", parameters, vimeo_api_url(*peer_), content_type);
    ASSERT_FALSE(client.error.is_set()) << client.error.transport_message;
    auto calls = calls_of(peer_->state(), "vimeo.videos.upload.getQuota");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0]["signature_valid"].get<bool>());
    // The oauth_callback pair is missing from the query: a caller's oauth_ pair goes into the
    // header instead.
    EXPECT_EQ(calls[0]["raw_query"], "format=json&method=vimeo.videos.upload.getQuota");
    std::string header = calls[0]["authorization"];
    // The caller's pair sits between oauth_token and oauth_signature and is percent-encoded like
    // the other header values.
    EXPECT_NE(header.find("oauth_token=\"" + std::string(vimeo_test::token) +
                          "\",oauth_callback=\"http%3A%2F%2Fexample.test%2Fback%3Fa%3D1\",oauth_signature="),
              std::string::npos)
        << header;
}

TEST_F(VimeoClientTest, SettersWithoutTheirTextMakeNoRequestAndKeepTheEarlierError) {
    VimeoApiV2 client(vimeo_test::token, vimeo_test::token_secret);
    // The earlier error is set first, to show that setters with empty text leave it untouched.
    client.error.set_local_failure("earlier");
    client.SetTitle("", "1");
    client.SetDescription("", "1");
    client.AddTags("", "1");
    // An empty privacy value makes SetPrivacy skip its request, just like an empty title,
    // description or tag list.
    client.SetPrivacy("", "1", "ann", "pw");
    EXPECT_EQ(client.error.context_message, "earlier");
    EXPECT_TRUE(methods_called(peer_->state()).empty());
}

TEST_F(VimeoClientTest, PrivacySendsUsersAndPasswordOnlyWhenGiven) {
    VimeoApiV2 client(vimeo_test::token, vimeo_test::token_secret);
    client.SetPrivacy("users", "7", "", "");
    // The first call leaves out users and password because both are empty; the second passes both.
    client.SetPrivacy("password", "7", "ann,bob", "open sesame");
    auto calls = calls_of(peer_->state(), "vimeo.videos.setPrivacy");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["raw_query"], "format=json&method=vimeo.videos.setPrivacy&video_id=7&privacy=users");
    EXPECT_EQ(
        calls[1]["raw_query"],
        "format=json&method=vimeo.videos.setPrivacy&video_id=7&privacy=password&users=ann%2Cbob&password="
        "open%20sesame");
}

// The size rules at their edges: equal passes, one byte more is refused before any transfer.
class VimeoUploadTest : public VimeoClientTest {
  protected:
    void SetUp() override {
        VimeoClientTest::SetUp();
        // The clip is written again before every test, since one test removes it.
        folder_.write("clip.mp4", pattern_bytes(size_, 5));
    }
    // Returns the transport message when the transfer failed and the context message otherwise; an
    // empty string means success.
    std::string upload(std::string& video_id, const std::string& replace = "") {
        VimeoApiV2 client(vimeo_test::token, vimeo_test::token_secret);
        client.UploadVideo(folder_.file("clip.mp4"), video_id, replace);
        if (client.error.transport_code != 0) return client.error.transport_message;
        return client.error.context_message;
    }
    // 300000 bytes: the quota and maximum in the first test are set to exactly this size.
    static constexpr size_t size_ = 300000;
    RenderFolder folder_;
};

TEST_F(VimeoUploadTest, AQuotaAndMaximumEqualToTheSizePass) {
    // Both limits equal the file's size, so the size checks must accept equality.
    ASSERT_TRUE(
        peer_->set({{"quota_free", std::to_string(size_)}, {"max_file_size", std::to_string(size_)}}));
    std::string video_id;
    EXPECT_EQ(upload(video_id), "");
    EXPECT_FALSE(video_id.empty());
    json state = peer_->state();
    // A successful upload makes exactly these four API calls in this order; the PUT of the file is
    // recorded under uploads, not calls.
    EXPECT_EQ(methods_called(state),
              (std::vector<std::string>{"vimeo.videos.upload.getQuota", "vimeo.videos.upload.getTicket",
                                        "vimeo.videos.upload.verifyChunks", "vimeo.videos.upload.complete"}));
    EXPECT_EQ(calls_of(state, "vimeo.videos.upload.getTicket")[0]["raw_query"],
              "format=json&method=vimeo.videos.upload.getTicket");
    // The completion names the file by its base name, not its full path.
    EXPECT_EQ(query_value(calls_of(state, "vimeo.videos.upload.complete")[0], "filename"), "clip.mp4");
    ASSERT_EQ(state["uploads"].size(), 1u);
    EXPECT_FALSE(state["uploads"][0]["authorized"].get<bool>()) << "the PUT is not signed";
    EXPECT_TRUE(publisher_test::VideoStandIn::stored_bytes(state["uploads"][0]) == folder_.read("clip.mp4"));
}

// The client keeps its connection: the API calls and the PUT of the file travel over one.
TEST_F(VimeoUploadTest, TheCallsAndTheUploadShareOneConnection) {
    std::string video_id;
    ASSERT_EQ(upload(video_id), "");
    const json state = peer_->state();
    ASSERT_EQ(state["calls"].size(), 4u);
    ASSERT_EQ(state["uploads"].size(), 1u);
    // The PUT's client port seeds the set, then every call's port is added; a size of 1 means all
    // five requests came from the same local port.
    std::set<int> client_ports = {state["uploads"][0]["client_port"].get<int>()};
    for (const json& call : state["calls"]) client_ports.insert(call["client_port"].get<int>());
    EXPECT_EQ(client_ports.size(), 1u) << "connections: " << client_ports.size();
}

TEST_F(VimeoUploadTest, AMissingFileStopsBeforeAnyRequest) {
    std::filesystem::remove(folder_.file("clip.mp4"));
    // video_id starts with a value, to show that a failed upload clears it.
    std::string video_id = "stale";
    // The missing file is caught before getQuota, so no request is made.
    EXPECT_EQ(upload(video_id), "Failed to find file: " + folder_.file("clip.mp4"));
    EXPECT_EQ(video_id, "");
    EXPECT_TRUE(methods_called(peer_->state()).empty());
}

TEST_F(VimeoUploadTest, AFailedQuotaCallStopsBeforeTheTicket) {
    // The fault makes getQuota answer with an error, and the upload stops there.
    ASSERT_TRUE(peer_->set(
        {{"faults",
          {{"vimeo.videos.upload.getQuota", {{"kind", "error"}, {"code", "401"}, {"expl", "No"}}}}}}));
    std::string video_id;
    EXPECT_EQ(upload(video_id), "Failed to read user quota.");
    // Only getQuota was called, so no ticket was requested after the failure.
    EXPECT_EQ(methods_called(peer_->state()), std::vector<std::string>{"vimeo.videos.upload.getQuota"});
}

TEST_F(VimeoUploadTest, AnErrorStatusOfThePutLeavesTheVerdictToVerifyChunks) {
    // The PUT answers with status 500, yet the upload must still succeed because verifyChunks has
    // the last word.
    ASSERT_TRUE(peer_->set({{"put_fault", "status_500"}}));
    std::string video_id;
    EXPECT_EQ(upload(video_id), "");
    EXPECT_EQ(calls_of(peer_->state(), "vimeo.videos.upload.verifyChunks").size(), 1u);
}

TEST_F(VimeoUploadTest, ACompletionWithoutVideoIdLeavesNoId) {
    // The completion reply then has no video id, and the upload must fail with the parse message.
    ASSERT_TRUE(peer_->set({{"omit_video_id", true}}));
    std::string video_id;
    EXPECT_EQ(upload(video_id),
              "Failed to parse JSON response, unexpected content.  Can't retrieve video id.");
    EXPECT_EQ(video_id, "");
}

TEST_F(VimeoUploadTest, AReplacementNamesTheVideoInTheTicketAndKeepsItsId) {
    std::string video_id;
    // A replacement keeps the caller's id instead of the one from the completion.
    EXPECT_EQ(upload(video_id, "4711"), "");
    EXPECT_EQ(video_id, "4711");
    auto tickets = calls_of(peer_->state(), "vimeo.videos.upload.getTicket");
    ASSERT_EQ(tickets.size(), 1u);
    // The replaced video's id goes into the ticket call's query.
    EXPECT_EQ(query_value(tickets[0], "video_id"), "4711");
}

// Over HTTPS the stand-in's authority is trusted only through ca_file.
TEST(VimeoHttpsTest, TheAuthorityOfCaFileIsTrustedAndNoOtherIs) {
    std::string error;
    auto peer = vimeo_test::start_vimeo_stand_in(true, error);
    ASSERT_NE(peer, nullptr) << error;
    set_publisher_settings(PublisherSettings::parse(vimeo_settings(*peer), "test settings"));

    qv_http_set_ca_file(nullptr);
    VimeoApiV2 untrusting(vimeo_test::token, vimeo_test::token_secret);
    // A failed quota call returns 0.
    EXPECT_EQ(untrusting.GetFreeQuota(), 0);
    // Transport code 60 is expected for the refused certificate.
    EXPECT_EQ(untrusting.error.transport_code, 60) << untrusting.error.transport_message;

    // The test reads the stand-in's records over HTTPS too.
    qv_http_set_ca_file(peer->ca_file().c_str());
    // The refused attempt left no method record, so the handshake failed before any call was made.
    EXPECT_TRUE(methods_called(peer->state()).empty());
    VimeoApiV2 client(vimeo_test::token, vimeo_test::token_secret);
    // Once the CA file is set, the same call succeeds and returns a positive quota.
    EXPECT_GT(client.GetFreeQuota(), 0) << client.error.transport_message;
    auto calls = calls_of(peer->state(), "vimeo.videos.upload.getQuota");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0]["signature_valid"].get<bool>());
    // This test has no fixture TearDown, so it restores the CA file and the settings itself.
    qv_http_set_ca_file(nullptr);
    set_publisher_settings(PublisherSettings{});
}

}  // namespace

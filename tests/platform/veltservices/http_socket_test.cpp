// qv_http_socket against the scripted HTTP stand-in, over HTTP and HTTPS.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "http_peers.h"
#include "veltservices.h"

namespace {

using nlohmann::json;

// The peers are shared through a static pointer and fetched in each SetUp. TearDown clears the CA
// file and resets the stall seconds, which are global settings, so each test starts from the
// defaults.
class HttpSocketTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        peers_ = peers::shared_http_peers(error);
        ASSERT_NE(peers_, nullptr) << error;
    }
    void TearDown() override {
        qv_http_set_ca_file(nullptr);
        qv_http_set_stall_seconds(0);
    }
    static std::string http(const std::string& path) { return peers_->http->url() + path; }
    // length starts at 12345 so that a call which never writes it is caught. With no reply it must
    // be 0; with a reply it must equal strlen, so the reply is NUL-terminated with no NUL inside.
    // received tells apart no reply from an empty one.
    static std::string post(qv_http_socket& socket, const std::string& url, const std::string& body,
                            bool* received = nullptr) {
        uint64_t length = 12345;
        char* reply =
            socket.GetHttpData(url.c_str(), true, body.data(), static_cast<int>(body.size()), &length);
        if (received) *received = reply != nullptr;
        if (!reply) {
            EXPECT_EQ(length, 0u);
            return {};
        }
        EXPECT_EQ(length, std::char_traits<char>::length(reply));
        return std::string(reply, length);
    }

    // An inline static, so one pointer serves every test of the fixture.
    static inline peers::HttpPeers* peers_ = nullptr;
};

TEST_F(HttpSocketTest, PostsExactlyTheBodyAsXmlOverHttp11) {
    qv_http_socket socket;
    std::string body = "<?xml version=\"1.0\"?>\n<publish publishto=\"lumenraweb\" uid=\"u\" pwd=\"p\"/>";
    // Parsing with exceptions off turns malformed text into a discarded value, which the next line
    // checks, rather than a thrown exception.
    json echo = json::parse(post(socket, http("/echo"), body), nullptr, false);
    ASSERT_FALSE(echo.is_discarded());
    EXPECT_EQ(socket.GetStatusCode(), 200);
    EXPECT_STREQ(socket.LastErrorString(), "");
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["version"], "HTTP/1.1");
    EXPECT_EQ(echo["body"], body);
    bool xml = false;
    // The echo lists headers as name and value pairs, so the Content-Type is searched for among
    // them.
    for (const auto& pair : echo["headers"])
        xml |= pair[0] == "Content-Type" && pair[1] == "text/xml; charset=utf-8";
    EXPECT_TRUE(xml) << echo["headers"].dump();
}

TEST_F(HttpSocketTest, AnErrorStatusStillGivesItsReply) {
    qv_http_socket socket;
    // An error status is not a transport failure: the body "status 500" still comes back, along
    // with code 500.
    EXPECT_EQ(post(socket, http("/status/500"), "<publish/>"), "status 500");
    EXPECT_EQ(socket.GetStatusCode(), 500);
}

TEST_F(HttpSocketTest, AReplyWithoutBodyIsAnEmptyText) {
    qv_http_socket socket;
    bool received = false;
    // A reply with no body gives a non-null empty string, unlike the cases where nothing was
    // received.
    EXPECT_EQ(post(socket, http("/empty"), "<publish/>", &received), "");
    EXPECT_TRUE(received);
    EXPECT_EQ(socket.GetStatusCode(), 200);
}

TEST_F(HttpSocketTest, RedirectsAreNotFollowed) {
    qv_http_socket socket;
    bool received = false;
    // The 302 and its empty body are returned as they are; following the redirect would have
    // returned /echo's JSON instead.
    EXPECT_EQ(post(socket, http("/redirect?to=/echo"), "<publish/>", &received), "");
    EXPECT_TRUE(received);
    EXPECT_EQ(socket.GetStatusCode(), 302);
}

TEST_F(HttpSocketTest, NoReplyGivesNullAndTheTransportError) {
    struct Case {
        const char* label;
        std::string url;
    };
    // The silent server never answers, so a stall limit of 2 is set for these cases; TearDown sets
    // it back to 0.
    qv_http_set_stall_seconds(2);
    // Four ways of getting no reply: a port with nothing listening, a reset connection, a server
    // that stays silent, and a file URL. Each must give null, status 0 and a non-empty error text.
    for (const Case& item :
         {Case{"refused", "http://127.0.0.1:" + std::to_string(peers::free_loopback_port()) + "/"},
          Case{"reset", http("/reset")}, Case{"silent", http("/silent")},
          Case{"file scheme", "file:///etc/passwd"}}) {
        qv_http_socket socket;
        bool received = true;
        post(socket, item.url, "<publish/>", &received);
        EXPECT_FALSE(received) << item.label;
        EXPECT_EQ(socket.GetStatusCode(), 0) << item.label;
        EXPECT_STRNE(socket.LastErrorString(), "") << item.label;
    }
}

// libcurl takes an answer whose head the connection cut short for a whole one without body; the
// body the caller judges never came.
TEST_F(HttpSocketTest, AnAnswerWhoseHeadIsCutShortGivesNullAndTheTransportError) {
    qv_http_socket socket;
    bool received = true;
    post(socket, http("/head-cut"), "<publish/>", &received);
    EXPECT_FALSE(received);
    // The exact libcurl text is compared, so a different cause of failure would show here.
    EXPECT_STREQ(socket.LastErrorString(), "Transferred a partial file");
}

TEST_F(HttpSocketTest, HttpsNeedsAnAuthorityItTrusts) {
    std::string url = peers_->https->url(true) + "/echo";
    {
        qv_http_socket socket;
        bool received = true;
        post(socket, url, "<publish/>", &received);
        EXPECT_FALSE(received);
        EXPECT_NE(std::string(socket.LastErrorString()).find("certificate"), std::string::npos)
            << socket.LastErrorString();
    }
    qv_http_set_ca_file(peers_->certificates.ca_certificate.c_str());
    qv_http_socket socket;
    json echo = json::parse(post(socket, url, "<publish/>"), nullptr, false);
    EXPECT_EQ(socket.GetStatusCode(), 200) << socket.LastErrorString();
    EXPECT_EQ(echo["body"], "<publish/>");
}

TEST_F(HttpSocketTest, TheReplyLastsUntilTheNextRequest) {
    qv_http_socket socket;
    uint64_t length = 0;
    char* first = socket.GetHttpData(http("/status/404").c_str(), true, "a", 1, &length);
    ASSERT_NE(first, nullptr);
    // The first reply is copied before the next request; the test then only reads the second
    // reply.
    std::string kept = first;
    EXPECT_EQ(kept, "status 404");
    char* second = socket.GetHttpData(http("/status/201").c_str(), true, "b", 1, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second, "status 201");
    EXPECT_EQ(socket.GetStatusCode(), 201);
    // A null URL and a negative body length are both refused with null.
    EXPECT_EQ(socket.GetHttpData(nullptr, true, "b", 1, nullptr), nullptr);
    EXPECT_EQ(socket.GetHttpData(http("/echo").c_str(), true, "b", -1, nullptr), nullptr);
}

}  // namespace

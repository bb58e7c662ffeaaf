// RequestObj against the scripted HTTP stand-in, over HTTP and HTTPS.
#include "http/request_obj.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "http_peers.h"
#include "veltservices.h"

namespace {

using nlohmann::json;

// Fixture for the RequestObj tests. Every test shares one set of scripted peers through the static
// pointer. The CA file and stall seconds are process-wide settings, so they are reset both before
// and after each test; otherwise a test that changes them would leak into the next one.
class RequestObjTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // shared_http_peers fills error when it fails, and the ASSERT prints that text; a failed
        // ASSERT in SetUp skips the test body.
        peers_ = peers::shared_http_peers(error);
        ASSERT_NE(peers_, nullptr) << error;
        qv_http_set_ca_file(nullptr);
        qv_http_set_stall_seconds(0);
    }
    void TearDown() override {
        qv_http_set_ca_file(nullptr);
        qv_http_set_stall_seconds(0);
    }
    // Joins the path, query included, onto the plain peer's base URL, e.g.
    // http("/echo?comp=list").
    static std::string http(const std::string& path) { return peers_->http->url() + path; }
    static std::string https(const std::string& path) { return peers_->https->url(true) + path; }

    // Runs a request whose set-up is done; the echoed request, when the reply is one.
    static bool perform(RequestObj& request, const std::string& url, std::string& content_type) {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions
        // returning void, and this helper returns Perform's result.
        EXPECT_TRUE(request.SetUrl(url));
        return request.Perform(content_type);
    }
    // Returns a null json when nothing came back. Passing false as allow_exceptions makes a reply
    // that is not JSON parse to a discarded value rather than throw, so the later field checks
    // simply fail.
    static json echoed(const RequestObj& request) {
        if (!request.body.data) return json();
        return json::parse(std::string(request.body.data, request.body.size), nullptr, false);
    }
    // The echo lists headers as [name, value] pairs. The name is compared case-sensitively and the
    // first match wins. "(absent)" tells a missing header apart from one sent with an empty value.
    static std::string echoed_header(const json& echo, const std::string& name) {
        for (const auto& pair : echo["headers"]) {
            if (pair[0].get<std::string>() == name) return pair[1].get<std::string>();
        }
        return "(absent)";
    }

    // Static inline, so the pointer is defined in the class; SetUp assigns it each time.
    static inline peers::HttpPeers* peers_ = nullptr;
};

// A file with distinct bytes at every offset, removed at the end.
class PatternFile {
  public:
    // Byte i is 'a' + i % 23, so the pattern repeats every 23 bytes and neighbouring offsets
    // differ. For example, offset 1234 is 'a' + 15 = 'p'. The ofstream closes when the constructor
    // returns, so the bytes are on disk before the file is used.
    PatternFile(size_t size) {
        path_ = folder_.file("pattern.bin");
        std::ofstream out(path_, std::ios::binary);
        for (size_t index = 0; index < size; ++index) out.put(static_cast<char>('a' + index % 23));
    }
    const std::string& path() const { return path_; }
    // Reads at most length bytes from offset. Resizing to gcount makes a read past the end return
    // a shorter string instead of trailing NULs.
    std::string bytes(size_t offset, size_t length) const {
        std::ifstream in(path_, std::ios::binary);
        std::string text(length, '\0');
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(text.data(), static_cast<std::streamsize>(length));
        text.resize(static_cast<size_t>(in.gcount()));
        return text;
    }

  private:
    // Declared before path_, so it is constructed before the constructor body asks it for the
    // file's path.
    peers::TempFolder folder_;
    std::string path_;
};

// Deleter for unique_ptr. unique_ptr never calls it on a null pointer, so a failed fopen yields an
// empty File that the tests can ASSERT on.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

TEST_F(RequestObjTest, AGetCarriesItsHeadersOverHttp11) {
    RequestObj request;
    ASSERT_EQ(request.error.code, 0);
    EXPECT_EQ(request.SetVerb(HTTP_VERB_GET), "GET");
    EXPECT_TRUE(request.AddHeader("x-ms-version", "2013-08-15"));
    EXPECT_TRUE(request.AddHeader("Accept", nullptr));  // keeps libcurl's own Accept away
    // The CR and LF are stripped from the value, so the echo shows "TitleX-Injected: yes" inside
    // the same header, and no X-Injected header of its own appears.
    EXPECT_TRUE(request.AddHeader("x-ms-meta-pubtitle", "Title\r\nX-Injected: yes"));
    std::string content_type;
    ASSERT_TRUE(perform(request, http("/echo?comp=list"), content_type)) << request.error.message;
    EXPECT_EQ(content_type, "application/json");
    EXPECT_EQ(request.header.status, 200);
    ASSERT_NE(request.header.data, nullptr);
    // header.data holds the raw head of the reply, starting with its status line.
    EXPECT_TRUE(std::string(request.header.data).starts_with("HTTP/1.1 200 OK\r\n")) << request.header.data;
    json echo = echoed(request);
    EXPECT_EQ(echo["method"], "GET");
    EXPECT_EQ(echo["path"], "/echo?comp=list");
    EXPECT_EQ(echo["version"], "HTTP/1.1");
    EXPECT_EQ(echoed_header(echo, "x-ms-version"), "2013-08-15");
    EXPECT_EQ(echoed_header(echo, "Accept"), "(absent)");
    EXPECT_EQ(echoed_header(echo, "x-ms-meta-pubtitle"), "TitleX-Injected: yes");
    EXPECT_EQ(echoed_header(echo, "X-Injected"), "(absent)");
}

TEST_F(RequestObjTest, BodiesGoOutExactlyUnderTheirVerb) {
    // The body holds an embedded NUL, a control byte and two bytes above 0x7F. Taking sizeof minus
    // 1 drops only the literal's closing NUL and keeps the embedded one.
    static constexpr char kBody[] = "<a>\0\x01 b\xC3\xA9</a>";
    const std::string body(kBody, sizeof kBody - 1);
    for (int verb : {HTTP_VERB_POST, HTTP_VERB_PUT}) {
        RequestObj request;
        std::string name = request.SetVerb(verb);
        ASSERT_TRUE(request.SetPostData(body));
        std::string content_type;
        ASSERT_TRUE(perform(request, http("/echo"), content_type)) << request.error.message;
        json echo = echoed(request);
        EXPECT_EQ(echo["method"], name);
        EXPECT_EQ(echo["body_length"], body.size());
        std::string received = echo["body"].get<std::string>();
        // The stand-in echoes the bytes as Latin-1 text, so compare byte values.
        std::string bytes;
        // Undoes the UTF-8 encoding of the Latin-1 echo. Each byte from 0x80 upward arrives as two
        // bytes. For example, 0xC3 arrives as C3 83, and ((0xC3 & 0x1F) << 6) | (0x83 & 0x3F)
        // gives 0xC0 | 0x03 = 0xC3.
        for (size_t at = 0; at < received.size();) {
            auto lead = static_cast<unsigned char>(received[at]);
            if (lead < 0x80) {
                bytes += received[at++];
            } else {
                bytes += static_cast<char>(((lead & 0x1F) << 6) | (received[at + 1] & 0x3F));
                at += 2;
            }
        }
        EXPECT_EQ(bytes, body) << name;
    }
}

// With no SetPostData call, the echo reports a body length of 0.
TEST_F(RequestObjTest, ADeleteHasNoBody) {
    RequestObj request;
    EXPECT_EQ(request.SetVerb(HTTP_VERB_DELETE), "DELETE");
    std::string content_type;
    ASSERT_TRUE(perform(request, http("/echo"), content_type));
    EXPECT_EQ(echoed(request)["method"], "DELETE");
    EXPECT_EQ(echoed(request)["body_length"], 0);
}

// The file is positioned at 1234 before SetUploadFile, so the upload takes 2000 bytes from there:
// offsets 1234 to 3233, ending at position 3234.
TEST_F(RequestObjTest, AnUploadSendsExactlyItsBlockAndReportsProgress) {
    PatternFile source(5000);
    File file(std::fopen(source.path().c_str(), "rb"));
    ASSERT_TRUE(file);
    std::fseek(file.get(), 1234, SEEK_SET);
    RequestObj request;
    request.SetVerb(HTTP_VERB_PUT);
    ASSERT_TRUE(request.SetUploadFile(file.get(), 2000));
    double last_upload_total = 0, last_upload_now = 0;
    // The lambda captures nothing, so it reaches the test's variables through the pointer passed
    // as progress_data.
    struct Seen {
        double* total;
        double* now;
    } seen{&last_upload_total, &last_upload_now};
    request.progress_data = &seen;
    request.progress_fn = [](void* data, double, double, double upload_total, double upload_now) {
        auto* seen = static_cast<Seen*>(data);
        *seen->total = upload_total;
        *seen->now = upload_now;
        // Returning 0 lets the transfer go on; the abort case further down returns 1 instead.
        return 0;
    };
    std::string content_type;
    ASSERT_TRUE(perform(request, http("/echo"), content_type)) << request.error.message;
    json echo = echoed(request);
    EXPECT_EQ(echo["method"], "PUT");
    EXPECT_EQ(echo["body"], source.bytes(1234, 2000));
    EXPECT_EQ(request.upload.sent, 2000);
    EXPECT_EQ(std::ftell(file.get()), 3234);  // never read past the block
    EXPECT_EQ(last_upload_total, 2000);
    EXPECT_EQ(last_upload_now, 2000);
}

// Each scope opens its own File and RequestObj, so one case's failure cannot affect the next. Code
// 42 is checked in every case; in the read-error case its text is also matched against
// CURLE_ABORTED_BY_CALLBACK.
TEST_F(RequestObjTest, UploadFailuresEndTheTransfer) {
    PatternFile source(100);
    {
        SCOPED_TRACE("a file shorter than the block");
        // The file ends before the length announced: the transfer ends at once rather than leave
        // the peer waiting for the rest of the body, and the file shows where it ended.
        qv_http_set_stall_seconds(2);  // bounds the test, should the transfer wait after all
        File file(std::fopen(source.path().c_str(), "rb"));
        RequestObj request;
        request.SetVerb(HTTP_VERB_PUT);
        request.SetUploadFile(file.get(), 500);
        std::string content_type;
        EXPECT_FALSE(perform(request, http("/echo"), content_type));
        EXPECT_EQ(request.error.code, 42);
        // 100 is the whole file, five times less than the 500 announced.
        EXPECT_EQ(request.upload.sent, 100);
        EXPECT_TRUE(std::feof(file.get()));
    }
    {
        SCOPED_TRACE("a read error");
        File file(std::fopen(source.path().c_str(), "ab"));  // not readable: fread sets the error
        RequestObj request;
        request.SetVerb(HTTP_VERB_PUT);
        request.SetUploadFile(file.get(), 50);
        std::string content_type;
        EXPECT_FALSE(perform(request, http("/echo"), content_type));
        EXPECT_EQ(request.error.code, 42);
        EXPECT_EQ(request.error.message, curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
    }
    {
        SCOPED_TRACE("the progress function aborts");
        File file(std::fopen(source.path().c_str(), "rb"));
        RequestObj request;
        request.SetVerb(HTTP_VERB_PUT);
        request.SetUploadFile(file.get(), 100);
        // Any nonzero return from the progress function ends the transfer with the same code 42.
        request.progress_fn = [](void*, double, double, double, double) { return 1; };
        std::string content_type;
        EXPECT_FALSE(perform(request, http("/echo"), content_type));
        EXPECT_EQ(request.error.code, 42);
    }
}

// SetUploadFile checks the verb at call time. With no verb it fails with code 2, and the empty
// verb leaves two spaces in the message; POST fails the same way, and only PUT is accepted. No
// Perform follows, so stdin is never read.
TEST_F(RequestObjTest, AnUploadNeedsThePutVerb) {
    RequestObj request;
    EXPECT_FALSE(request.SetUploadFile(stdin, 10));
    EXPECT_EQ(request.error.code, 2);
    EXPECT_EQ(request.error.message,
              "Failed to initialize upload (HTTP): can't upload by using  method/verb!");
    request.SetVerb(HTTP_VERB_POST);
    EXPECT_FALSE(request.SetUploadFile(stdin, 10));
    EXPECT_EQ(request.error.message,
              "Failed to initialize upload (HTTP): can't upload by using POST method/verb!");
    request.SetVerb(HTTP_VERB_PUT);
    EXPECT_TRUE(request.SetUploadFile(stdin, 10));
    EXPECT_EQ(request.error.code, 0);
    // SetVerb returns the current verb's name, so an unknown code returns "PUT" unchanged.
    EXPECT_EQ(request.SetVerb(7), "PUT");  // an unknown code changes nothing
}

// A null or empty name adds no line at all. A null value gives "Name:" with nothing after the
// colon, while an empty value gives "Name: " with a trailing space. Lines keep the order in which
// they were added.
TEST_F(RequestObjTest, HeaderLinesWithoutNameOrValue) {
    RequestObj request;
    EXPECT_TRUE(request.AddHeader(nullptr, "x"));
    EXPECT_TRUE(request.AddHeader("", "x"));
    EXPECT_EQ(request.header_list, nullptr);
    EXPECT_TRUE(request.AddHeader("Accept-Encoding", nullptr));
    EXPECT_TRUE(request.AddHeader("x-empty", ""));
    ASSERT_NE(request.header_list, nullptr);
    EXPECT_STREQ(request.header_list->data, "Accept-Encoding:");
    ASSERT_NE(request.header_list->next, nullptr);
    EXPECT_STREQ(request.header_list->next->data, "x-empty: ");
    // Reset empties the header list and puts content_type back to "none" and verb back to "".
    request.Reset();
    EXPECT_EQ(request.header_list, nullptr);
    EXPECT_EQ(request.content_type, "none");
    EXPECT_EQ(request.verb, "");
}

// How each kind of reply is read.
struct ReplyCase {
    const char* label;
    const char* path;
    bool completes;
    int status;
    const char* content_type;
    const char* body;  // null: no body at all
};

// Inherits RequestObjTest's SetUp and TearDown, so the peers exist for every row.
class RequestReplyTest : public RequestObjTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(RequestReplyTest, IsReadFromItsStatusLineAndBody) {
    const ReplyCase& expected = GetParam();
    RequestObj request;
    request.SetVerb(HTTP_VERB_PUT);
    request.SetPostData("<BlockList/>");
    // Preset to "unset" to show that Perform overwrites it even when the transfer fails: the reset
    // row expects "none".
    std::string content_type = "unset";
    EXPECT_EQ(perform(request, http(expected.path), content_type), expected.completes)
        << request.error.message;
    EXPECT_EQ(request.header.status, expected.status);
    EXPECT_EQ(content_type, expected.content_type);
    if (expected.body) {
        ASSERT_NE(request.body.data, nullptr);
        EXPECT_EQ(std::string(request.body.data, request.body.size), expected.body);
    } else {
        EXPECT_EQ(request.body.data, nullptr);
        EXPECT_EQ(request.body.size, 0u);
    }
    if (!expected.completes) {
        EXPECT_NE(request.error.code, 0);
        EXPECT_FALSE(request.error.message.empty());
    }
}

// Rows 404 and 500 complete: Perform returns true for any reply that arrives whole. A connection
// reset fails with no status and no body.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestReplyTest,
    testing::Values(ReplyCase{"NotFoundIsAReply", "/status/404", true, 404, "text/plain", "status 404"},
                    ReplyCase{"ServerErrorIsAReply", "/status/500", true, 500, "text/plain", "status 500"},
                    ReplyCase{"Xml", "/xml", true, 200, "application/xml",
                              "<?xml version=\"1.0\"?><Reply>fine</Reply>"},
                    ReplyCase{"NoBodyNoContentType", "/empty", true, 200, "none", nullptr},
                    ReplyCase{"Http10StatusIsNotRead", "/http10", true, 0, "text/plain", "old"},
                    ReplyCase{"StatusWithoutReasonIsNotRead", "/no-reason", true, 0, "text/plain", "ok"},
                    ReplyCase{"ResetConnection", "/reset", false, 0, "none", nullptr},
                    // libcurl itself takes it for a whole answer without body.
                    ReplyCase{"HeadCutShort", "/head-cut", false, 200, "none", nullptr}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.label; });

// header.data keeps the interim 100 Continue head followed by the final head, while status comes
// from the final reply, 201.
TEST_F(RequestObjTest, AnInterimResponseIsFollowedByTheFinalOne) {
    RequestObj request;
    request.SetVerb(HTTP_VERB_PUT);
    request.SetPostData("block");
    std::string content_type;
    ASSERT_TRUE(perform(request, http("/interim"), content_type)) << request.error.message;
    EXPECT_EQ(request.header.status, 201);
    std::string headers = request.header.data;
    EXPECT_NE(headers.find("HTTP/1.1 100 Continue\r\n\r\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("HTTP/1.1 201 Created\r\n"), std::string::npos) << headers;
}

// A 302 to an http path is followed, and both heads end up in header.data. Each non-HTTP target
// must fail with CURLE_UNSUPPORTED_PROTOCOL before anything from that target reaches the body, and
// so must a file URL given directly.
TEST_F(RequestObjTest, RedirectsAreFollowedOnlyToHttpAndHttps) {
    {
        RequestObj request;
        request.SetVerb(HTTP_VERB_GET);
        std::string content_type;
        ASSERT_TRUE(perform(request, http("/redirect?to=/echo"), content_type)) << request.error.message;
        EXPECT_EQ(request.header.status, 200);
        EXPECT_NE(std::string(request.header.data).find("HTTP/1.1 302 Found"), std::string::npos);
    }
    for (const char* target : {"file:///etc/passwd", "ftp://127.0.0.1/x", "dict://127.0.0.1:1/"}) {
        RequestObj request;
        request.SetVerb(HTTP_VERB_GET);
        std::string content_type;
        EXPECT_FALSE(perform(request, http(std::string("/redirect?to=") + target), content_type)) << target;
        EXPECT_EQ(request.error.code, CURLE_UNSUPPORTED_PROTOCOL) << target;
        // A null body counts as empty text.
        std::string received = request.body.data ? request.body.data : "";
        EXPECT_EQ(received.find("root:"), std::string::npos);
    }
    RequestObj direct;
    direct.SetVerb(HTTP_VERB_PUT);
    std::string content_type;
    EXPECT_FALSE(perform(direct, "file:///tmp/lumenra-must-not-exist", content_type));
    EXPECT_EQ(direct.error.code, CURLE_UNSUPPORTED_PROTOCOL);
}

// Without a CA file the peer's certificate fails verification. Once the test authority is set,
// both the peer's own URL and the localhost name must verify. The setting stays until TearDown
// clears it.
TEST_F(RequestObjTest, HttpsIsVerifiedAgainstTheConfiguredAuthorityOnly) {
    {
        RequestObj request;
        request.SetVerb(HTTP_VERB_GET);
        std::string content_type;
        EXPECT_FALSE(perform(request, https("/echo"), content_type));
        EXPECT_EQ(request.error.code, CURLE_PEER_FAILED_VERIFICATION) << request.error.message;
    }
    qv_http_set_ca_file(peers_->certificates.ca_certificate.c_str());
    for (const std::string& url :
         {https("/echo"), "https://localhost:" + std::to_string(peers_->https->port()) + "/echo"}) {
        RequestObj request;
        request.SetVerb(HTTP_VERB_GET);
        std::string content_type;
        ASSERT_TRUE(perform(request, url, content_type)) << url << ": " << request.error.message;
        EXPECT_EQ(request.header.status, 200);
        EXPECT_EQ(echoed(request)["version"], "HTTP/1.1");
    }
}

// free_loopback_port supplies a port with nothing listening, so the connect fails and no head is
// ever recorded.
TEST_F(RequestObjTest, AConnectionThatCannotBeMadeIsATransportFailure) {
    RequestObj request;
    request.SetVerb(HTTP_VERB_GET);
    std::string content_type;
    EXPECT_FALSE(perform(request, "http://127.0.0.1:" + std::to_string(peers::free_loopback_port()) + "/",
                         content_type));
    EXPECT_EQ(request.error.code, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(request.header.data, nullptr);
}

// With the stall limit at 2 seconds, an upload the peer stops reading ends in
// CURLE_OPERATION_TIMEDOUT. The file is 16 << 20 = 16,777,216 bytes, and sent staying below that
// shows the timeout struck mid-body.
TEST_F(RequestObjTest, AStalledTransferEndsWithATimeOut) {
    qv_http_set_stall_seconds(2);
    {
        SCOPED_TRACE("an upload the peer stops reading");
        PatternFile source(16 << 20);
        File file(std::fopen(source.path().c_str(), "rb"));
        RequestObj request;
        request.SetVerb(HTTP_VERB_PUT);
        request.SetUploadFile(file.get(), 16 << 20);
        std::string content_type;
        EXPECT_FALSE(perform(request, http("/silent"), content_type));
        EXPECT_EQ(request.error.code, CURLE_OPERATION_TIMEDOUT) << request.error.message;
        EXPECT_LT(request.upload.sent, 16 << 20);
    }
    {
        // A POST whose reply never comes times out in the same way, once its short body has gone
        // out.
        SCOPED_TRACE("a post the peer never answers");
        RequestObj request;
        request.SetVerb(HTTP_VERB_POST);
        request.SetPostData("<BlockList/>");
        std::string content_type;
        EXPECT_FALSE(perform(request, http("/silent"), content_type));
        EXPECT_EQ(request.error.code, CURLE_OPERATION_TIMEDOUT) << request.error.message;
    }
}

}  // namespace

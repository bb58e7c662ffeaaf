// Request objects that keep their connections in a ConnectionCache, against the scripted HTTP
// stand-in over HTTP and HTTPS: one connection for a run of requests, the transport rules kept,
// and a kept connection that the peer closed or reset never turning into a failure.
#include "http/connection_cache.h"

#include <gtest/gtest.h>
#include <mbedtls/md5.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "http/request_obj.h"
#include "http_peers.h"
#include "veltservices.h"

namespace {

using nlohmann::json;

// Lets a unique_ptr close the FILE it owns.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

std::string md5_hex(const std::string& bytes) {
    unsigned char digest[16];
    mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    char pair[3];
    for (unsigned char byte : digest) {
        // "%02x" writes two digits and a terminating zero, which fills pair exactly.
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

// The body each kind of request sends.
enum class Body { None, Text, File };

class ConnectionCacheTest : public testing::Test {
  protected:
    // The 3 MiB source file is built once for the whole suite, and every test reads from it.
    static void SetUpTestSuite() {
        // Three blocks with distinct bytes; requests upload the middle one, as a Put Block does.
        source_ = new peers::TempFolder();
        std::string bytes(3 * block_, '\0');
        // Each byte comes from its offset; for example offset 1 gives 7919 >> 5 = 247. Uploading a
        // wrong range would therefore change the digest.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
        std::ofstream(source_->file("blocks.bin"), std::ios::binary) << bytes;
        // The bytes at offsets 1048576 to 2097151, the middle block.
        block_bytes_ = bytes.substr(block_, block_);
    }
    static void TearDownTestSuite() { delete source_; }
    void SetUp() override {
        std::string error;
        peers_ = peers::shared_http_peers(error);
        ASSERT_NE(peers_, nullptr) << error;
        qv_http_set_ca_file(peers_->certificates.ca_certificate.c_str());
    }
    void TearDown() override { qv_http_set_ca_file(nullptr); }

    std::string url(bool https, const std::string& path) const {
        return (https ? peers_->https->url(true) : peers_->http->url()) + path;
    }

    // One request of the kind; the echoed request, or null when the transfer failed.
    struct Outcome {
        // Stays null when Perform fails, because run returns before parsing.
        json echo;
        RequestObj request;
        std::vector<double> upload_counts;  // as the progress function saw them
    };
    static void run(Outcome& outcome, Body body, const std::string& url, File& file) {
        RequestObj& request = outcome.request;
        // An ASSERT here returns from run only; callers then find echo null.
        ASSERT_EQ(request.error.code, 0);
        if (body == Body::None) {
            request.SetVerb(HTTP_VERB_GET);
        } else {
            request.SetVerb(HTTP_VERB_PUT);
        }
        if (body == Body::Text) {
            // A text body: the first 3000 bytes of the middle block.
            ASSERT_TRUE(request.SetPostData(block_bytes_.substr(0, 3000)));
        }
        if (body == Body::File) {
            // The file is stored in the caller's File so that it outlives run; the caller can then
            // check where reading stopped.
            file.reset(std::fopen(source_->file("blocks.bin").c_str(), "rb"));
            ASSERT_TRUE(file);
            // Reading starts at the middle block, and SetUploadFile limits the body to one block,
            // so after a complete upload the file position is 2 * block_.
            std::fseek(file.get(), block_, SEEK_SET);
            ASSERT_TRUE(request.SetUploadFile(file.get(), block_));
            request.progress_data = &outcome.upload_counts;
            // Records each upload count the request reports, so the test can check the last value
            // and that the counts never go down.
            request.progress_fn = [](void* data, double, double, double, double upload_now) {
                static_cast<std::vector<double>*>(data)->push_back(upload_now);
                return 0;
            };
        }
        std::string content_type;
        ASSERT_TRUE(request.SetUrl(url));
        if (!request.Perform(content_type)) return;
        // With exceptions off, a body that is not JSON gives a discarded value instead of
        // throwing, so is_object() fails and the error message is printed.
        outcome.echo = json::parse(std::string(request.body.data, request.body.size), nullptr, false);
    }
    // Matches, for each kind, the bytes that run sends.
    static std::string expected_md5(Body body) {
        if (body == Body::None) return md5_hex("");
        if (body == Body::Text) return md5_hex(block_bytes_.substr(0, 3000));
        return md5_hex(block_bytes_);
    }

    static constexpr size_t block_ = 1048576;
    static inline peers::TempFolder* source_ = nullptr;
    static inline std::string block_bytes_;
    static inline peers::HttpPeers* peers_ = nullptr;
};

class KeptConnectionTest : public ConnectionCacheTest, public testing::WithParamInterface<bool> {};

TEST_P(KeptConnectionTest, RequestsOfOneCacheShareOneConnection) {
    const bool https = GetParam();
    ConnectionCache connections;
    std::vector<int> ports;
    // A GET, a text PUT, a file PUT and another GET all go over one cache; the final GET shows the
    // connection stays usable after an upload.
    for (Body body : {Body::None, Body::Text, Body::File, Body::None}) {
        Outcome outcome{json(), RequestObj(connections), {}};
        File file;
        run(outcome, body, url(https, "/echo"), file);
        ASSERT_TRUE(outcome.echo.is_object()) << outcome.request.error.message;
        EXPECT_EQ(outcome.echo["body_md5"], expected_md5(body));
        ports.push_back(outcome.echo["client_port"].get<int>());
    }
    EXPECT_EQ(ports, std::vector<int>(4, ports.front()));

    // Without a cache every request has a connection of its own, as before.
    std::vector<int> own_ports;
    // A default-constructed request has no cache, so each one opens its own connection.
    for (int i = 0; i < 2; ++i) {
        Outcome outcome;
        File file;
        run(outcome, Body::None, url(https, "/echo"), file);
        ASSERT_TRUE(outcome.echo.is_object()) << outcome.request.error.message;
        own_ports.push_back(outcome.echo["client_port"].get<int>());
    }
    EXPECT_NE(own_ports[0], own_ports[1]);
}

INSTANTIATE_TEST_SUITE_P(Schemes, KeptConnectionTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

TEST_F(ConnectionCacheTest, AKeptConnectionIsNotTakenByARequestThatTrustsLess) {
    ConnectionCache connections;
    {
        Outcome outcome{json(), RequestObj(connections), {}};
        File file;
        run(outcome, Body::None, url(true, "/echo"), file);
        ASSERT_TRUE(outcome.echo.is_object()) << outcome.request.error.message;
    }
    // The authority the kept connection was verified against is no longer trusted.
    qv_http_set_ca_file(nullptr);
    Outcome outcome{json(), RequestObj(connections), {}};
    File file;
    run(outcome, Body::None, url(true, "/echo"), file);
    EXPECT_EQ(outcome.request.error.code, CURLE_PEER_FAILED_VERIFICATION) << outcome.request.error.message;
}

TEST_F(ConnectionCacheTest, AllowedProtocolsAndLimitsStayOnEveryRequest) {
    ConnectionCache connections;
    {
        Outcome outcome{json(), RequestObj(connections), {}};
        File file;
        run(outcome, Body::None, url(false, "/echo"), file);
        ASSERT_TRUE(outcome.echo.is_object()) << outcome.request.error.message;
        // The request stays on HTTP/1.1 even with a cache.
        EXPECT_EQ(outcome.echo["version"], "HTTP/1.1");
    }
    {
        Outcome outcome{json(), RequestObj(connections), {}};
        File file;
        // A redirect to a file: URL is still refused when the request shares a cache.
        run(outcome, Body::None, url(false, "/redirect?to=file:///etc/passwd"), file);
        EXPECT_EQ(outcome.request.error.code, CURLE_UNSUPPORTED_PROTOCOL);
    }
    // With a 2-second stall limit, a /silent request must time out; the limit is reset before the
    // check so the limit does not carry into later tests.
    qv_http_set_stall_seconds(2);
    Outcome outcome{json(), RequestObj(connections), {}};
    File file;
    run(outcome, Body::Text, url(false, "/silent"), file);
    qv_http_set_stall_seconds(0);
    EXPECT_EQ(outcome.request.error.code, CURLE_OPERATION_TIMEDOUT) << outcome.request.error.message;
}

// What the peer does with the kept connection after its first answer (http_peer.py's /echo?then=).
struct PeerEnd {
    const char* name;
    const char* then;
};

class ClosedConnectionTest : public ConnectionCacheTest,
                             public testing::WithParamInterface<std::tuple<bool, PeerEnd, Body>> {};

TEST_P(ClosedConnectionTest, TheNextRequestStillGoesThroughWhole) {
    // Each case combines a scheme, what the peer does with the kept connection, and the body of
    // the next request.
    const auto& [https, end, body] = GetParam();
    ConnectionCache connections;
    {
        Outcome first{json(), RequestObj(connections), {}};
        File file;
        // The first request tells the peer what to do with the connection after it answers.
        run(first, Body::None, url(https, std::string("/echo?then=") + end.then), file);
        ASSERT_TRUE(first.echo.is_object()) << first.request.error.message;
    }
    Outcome next{json(), RequestObj(connections), {}};
    File file;
    run(next, body, url(https, "/echo"), file);
    ASSERT_TRUE(next.echo.is_object()) << next.request.error.code << " " << next.request.error.message;
    EXPECT_EQ(next.request.header.status, 200);
    EXPECT_EQ(next.echo["body_md5"], expected_md5(body));
    // The reply of the attempt that went through, and nothing of the one that died.
    const std::string header = next.request.header.data;
    // find and rfind agree only when the status line appears at most once, so the header of an
    // attempt that died was not kept.
    EXPECT_EQ(header.find("HTTP/1.1 200 OK\r\n"), header.rfind("HTTP/1.1 200 OK\r\n")) << header;
    if (body == Body::File) {
        // After a retry, exactly one block was counted as sent, and the file ends at the end of
        // the block, so it was sought back and read once more without overrunning.
        EXPECT_EQ(next.request.upload.sent, static_cast<int64_t>(block_));
        EXPECT_EQ(std::ftell(file.get()), static_cast<long>(2 * block_));
        ASSERT_FALSE(next.upload_counts.empty());
        EXPECT_EQ(next.upload_counts.back(), static_cast<double>(block_));
        EXPECT_TRUE(std::is_sorted(next.upload_counts.begin(), next.upload_counts.end()))
            << "the byte count went back";
    }
}

std::string end_case_name(const testing::TestParamInfo<std::tuple<bool, PeerEnd, Body>>& info) {
    // Indexed by the Body enumerators in their declared order.
    static const char* const bodies[] = {"Get", "PutText", "PutFile"};
    return std::string(std::get<0>(info.param) ? "Https" : "Http") + std::get<1>(info.param).name +
           bodies[static_cast<int>(std::get<2>(info.param))];
}

// 2 schemes × 4 peer ends × 3 bodies give 24 cases.
INSTANTIATE_TEST_SUITE_P(Ends, ClosedConnectionTest,
                         testing::Combine(testing::Values(false, true),
                                          testing::Values(PeerEnd{"ClosedWhileIdle", "close"},
                                                          PeerEnd{"ResetAtTheNextRequest", "reset-next"},
                                                          PeerEnd{"DroppedAfterTheNextHead", "drop-next"},
                                                          PeerEnd{"ClosedAfterTheNextRequest",
                                                                  "ignore-next"}),
                                          testing::Values(Body::None, Body::Text, Body::File)),
                         end_case_name);

}  // namespace

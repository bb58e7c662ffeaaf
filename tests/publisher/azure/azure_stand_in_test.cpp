// The client on the wire, against the small XML stand-in of blob storage: what each request
// carries, listings of several pages and odd contents, and failures at chosen requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "azure/azure_blob_list.h"
#include "azure/azure_publish_api.h"
#include "blob_peers.h"
#include "http/parameter_list.h"
#include "http/text_codecs.h"
#include "veltservices.h"

namespace {

using blob_peers::BlobStandIn;
using nlohmann::json;

const std::string issued_query = "sv=2013-08-15&sr=c&sp=rwdl&sig=a%2Bb%2Fc%3D";

// Builds the service's XML error body. The DeleteReplies cases show the client taking Code as
// error.code, Message as error.message and AuthenticationErrorDetail as error.explanation. An
// empty detail leaves that element out rather than sending it empty.
std::string error_document(const std::string& code, const std::string& message,
                           const std::string& detail = "") {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>" + code + "</Code><Message>" +
                       message + "</Message>";
    if (!detail.empty()) body += "<AuthenticationErrorDetail>" + detail + "</AuthenticationErrorDetail>";
    return body + "</Error>";
}

// Wraps ready-made Blob elements in one page of a container listing. An empty next_marker gives an
// empty NextMarker, which the listing tests use to end the chain of pages. A non-empty one names
// the key under which the scenario keeps the next page.
std::string listing_page(const std::string& blobs, const std::string& next_marker) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults "
           "ContainerName=\"pubs\"><MaxResults>5000"
           "</MaxResults><Blobs>" +
           blobs + "</Blobs><NextMarker>" + next_marker + "</NextMarker></EnumerationResults>";
}

// The name goes in without XML escaping, so callers pass names free of markup characters. The size
// becomes the Content-Length that the client reads into the entry's size.
std::string listed_blob(const std::string& name, int size) {
    return "<Blob><Name>" + name + "</Name><Properties><Content-Length>" + std::to_string(size) +
           "</Content-Length><BlobType>BlockBlob</BlobType></Properties></Blob>";
}

// A null name is shown as "(null)", so an entry without a Name element still keeps its place and
// the whole list can be compared in order with EXPECT_EQ.
std::vector<std::string> names_of(const AzBlobList& list) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < list.blobs.count; ++i) {
        const char* name = list.blobs.items[i].name;
        names.push_back(name ? name : "(null)");
    }
    return names;
}

// Returns the value of the first pair with this name in the request's recorded "params" array of
// [name, value] pairs. "(absent)" tells a missing parameter apart from one sent with an empty
// value.
std::string param(const json& request, const std::string& name) {
    for (const auto& pair : request["params"]) {
        if (pair[0] == name) return pair[1];
    }
    return "(absent)";
}

// Returns the names in the order the request carried them, so tests can pin the order of query
// parameters and not just their presence.
std::vector<std::string> param_names(const json& request) {
    std::vector<std::string> names;
    for (const auto& pair : request["params"]) names.push_back(pair[0]);
    return names;
}

class StandInTest : public ::testing::Test {
  protected:
    void start(const json& scenario, const peers::TestCertificates* tls = nullptr) {
        std::string error;
        // A failed start fills the error text, and the assertion below shows it.
        stand_in_ = BlobStandIn::start(scenario, error, tls);
        ASSERT_TRUE(stand_in_) << error;
        api_ = std::make_unique<AzurePublishAPI>(blob_peers::as_handed_over(stand_in_->sas_url()));
        // Expects the constructor to have chosen auth_mode 2 for this URL; otherwise the
        // constructor's error code is shown.
        ASSERT_EQ(api_->auth_mode, 2) << api_->error.code;
    }
    // Always writes to the same name, upload.bin, so a later call replaces the earlier file, and a
    // blob uploaded under an empty name takes that name. The bytes follow a pattern seeded with 7.
    std::string file_of(size_t size) {
        const std::string path = folder_.file("upload.bin");
        blob_peers::write_file(path, blob_peers::patterned_bytes(size, 7));
        return path;
    }
    // The client turns these two entries into the x-ms-meta-pubid and x-ms-meta-pubtitle headers
    // of the Put Block List request.
    static void metadata_of(VParameterList& metadata, const char* id, const char* title) {
        metadata.Add("pubid", id);
        metadata.Add("pubtitle", title);
    }

    peers::TempFolder folder_;
    std::unique_ptr<BlobStandIn> stand_in_;
    std::unique_ptr<AzurePublishAPI> api_;
};

// ---- Requests on the wire ----------------------------------------------------------------

TEST_F(StandInTest, BlockUploadSendsEachBlockThenTheListWithTypeAndMetadata) {
    // 1048577 bytes is one byte past 1048576, so the file splits into a full block of 1048576
    // bytes and a second block of 1 byte, followed by one block list.
    start(json::object());
    VParameterList metadata;
    metadata_of(metadata, "4711", "Summer");
    ASSERT_TRUE(api_->UploadFile(file_of(1048577), "pub/42/clip.mp4", metadata)) << api_->error.code;

    const auto blocks = stand_in_->requests("PUT", "block");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0]["body_length"], 1048576);
    EXPECT_EQ(blocks[1]["body_length"], 1);
    // The block id rides in the query after the SAS parameters and comp, with its base64 padding
    // percent-encoded as %3D.
    EXPECT_EQ(blocks[0]["query"], issued_query + "&comp=block&blockid=MDAwMDAwMDAwMDAwMDAwMA%3D%3D");
    EXPECT_EQ(blocks[1]["block"], 1);
    for (const auto& block : blocks) {
        EXPECT_EQ(block["path"], "/pubs/pub/42/clip.mp4");
        // Each block declares exactly the length of its own body, so the short last block carries
        // Content-Length 1.
        EXPECT_EQ(blob_peers::header_value(block, "Content-Length"),
                  std::to_string(block["body_length"].get<int>()));
    }

    const auto lists = stand_in_->requests("PUT", "blocklist");
    ASSERT_EQ(lists.size(), 1u);
    const json& list = lists[0];
    // The block list adds only comp to the query. Its body names the ids in the order the blocks
    // were sent, with the padding left as plain "=" inside the XML.
    EXPECT_EQ(list["query"], issued_query + "&comp=blocklist");
    EXPECT_EQ(list["body"],
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList><Latest>MDAwMDAwMDAwMDAwMDAwMA==</Latest>"
              "<Latest>MDAwMDAwMDAwMDAwMDAwMQ==</Latest></BlockList>");
    // The caller's headers sorted by name, then the layer's own, in this order.
    const std::vector<std::string> ours = {
        "x-ms-blob-content-type", "x-ms-meta-pubid", "x-ms-meta-pubtitle", "x-ms-date",   "x-ms-version",
        "Accept-Charset",         "Content-Length",  "Connection",         "Content-Type"};
    // Only these nine names are kept, so any other header the transfer adds does not matter; what
    // is checked is their relative order.
    std::vector<std::string> seen;
    for (const auto& [name, value] : blob_peers::headers_of(list)) {
        if (std::find(ours.begin(), ours.end(), name) != ours.end()) seen.push_back(name);
    }
    EXPECT_EQ(seen, ours);
    // The content type comes from the .mp4 extension of the blob name.
    EXPECT_EQ(blob_peers::header_value(list, "x-ms-blob-content-type"), "video/mp4");
    EXPECT_EQ(blob_peers::header_value(list, "x-ms-meta-pubid"), "4711");
    EXPECT_EQ(blob_peers::header_value(list, "x-ms-version"), "2013-08-15");
    EXPECT_EQ(blob_peers::header_value(list, "Content-Type"), "application/x-www-form-urlencoded");
    // Content-Length matches the byte size of the XML body.
    EXPECT_EQ(blob_peers::header_value(list, "Content-Length"),
              std::to_string(list["body"].get<std::string>().size()));
    // x-ms-date is checked by its shape only, the day-month-year GMT form, because its value
    // depends on the clock.
    EXPECT_TRUE(
        std::regex_match(blob_peers::header_value(list, "x-ms-date"),
                         std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|"
                                    "Sep|Oct|Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d GMT")));
    // Empty Accept and Accept-Encoding lines keep libcurl's own away.
    EXPECT_FALSE(blob_peers::has_header(list, "Accept"));
    EXPECT_FALSE(blob_peers::has_header(list, "Accept-Encoding"));
}

// Every Put Block and Put Block List of a client, over one upload and the next, goes over the
// one connection the client keeps: no TCP connect and no TLS handshake per request.
class KeptConnectionTest : public StandInTest, public ::testing::WithParamInterface<bool> {
  protected:
    // The CA file is set through a free function and outlives the fixture, so it is cleared after
    // every case to keep the Https case from reaching the next test.
    void TearDown() override { qv_http_set_ca_file(nullptr); }
};

TEST_P(KeptConnectionTest, BlocksAndTheirListsShareOneConnection) {
    // false runs the case over plain HTTP; true runs it over HTTPS with certificates made for this
    // test.
    const bool https = GetParam();
    std::optional<peers::TestCertificates> certificates;
    if (https) {
        std::string error;
        certificates = peers::make_test_certificates(folder_.path(), error);
        ASSERT_TRUE(certificates) << error;
        qv_http_set_ca_file(certificates->ca_certificate.c_str());
    }
    start(json::object(), certificates ? &*certificates : nullptr);
    // rfind with position 0 is a starts-with test, confirming the scheme the case asked for.
    ASSERT_EQ(stand_in_->sas_url().rfind(https ? "https://" : "http://", 0), 0u) << stand_in_->sas_url();
    VParameterList metadata;
    metadata_of(metadata, "4711", "Summer");
    // 3 * 1048576 + 17 bytes make three full blocks and one block of 17 bytes. Two uploads
    // therefore send 8 blocks and 2 block lists, ten requests in all.
    const std::string path = file_of(3 * 1048576 + 17);
    for (const char* name : {"pub/a.mp4", "pub/b.mp4"}) {
        ASSERT_TRUE(api_->UploadFile(path, name, metadata)) << api_->error.code << " " << api_->error.message;
    }

    EXPECT_EQ(stand_in_->requests("PUT", "block").size(), 8u);
    EXPECT_EQ(stand_in_->requests("PUT", "blocklist").size(), 2u);
    std::set<int> client_ports;
    for (const json& request : stand_in_->requests()) client_ports.insert(request["client_port"].get<int>());
    EXPECT_EQ(client_ports.size(), 1u) << "connections: " << client_ports.size();
}

// The generator names the cases Http and Https in the test output.
INSTANTIATE_TEST_SUITE_P(Schemes, KeptConnectionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

TEST_F(StandInTest, NamesAreEncodedKeepingTheirSlashes) {
    start(json::object());
    // The name holds a space, '#', '&', '%', '+', two UTF-8 bytes and '?'. Sent raw, each of these
    // would change the meaning of a URL.
    ASSERT_TRUE(api_->DeleteBlob("pub/my clip #1 & 50% +\xC3\xA9?.mp4", "")) << api_->error.code;
    const auto deletes = stand_in_->requests("DELETE", "");
    ASSERT_EQ(deletes.size(), 1u);
    // Every such byte is percent-encoded, the UTF-8 ones included, while the slashes stay as they
    // are, so folders remain path segments.
    EXPECT_EQ(deletes[0]["path"], "/pubs/pub/my%20clip%20%231%20%26%2050%25%20%2B%C3%A9%3F.mp4");
    // A deletion adds nothing to the SAS query.
    EXPECT_EQ(deletes[0]["query"], issued_query);
}

// A dot segment stays in the path as the name has it: collapsed, it would address a blob of
// another folder.
TEST_F(StandInTest, DotSegmentsAreSentAsTheNameHasThem) {
    start(json::object());
    ASSERT_TRUE(api_->DeleteBlob("pub/1/../2/a.mp4", "")) << api_->error.code;
    VParameterList metadata;
    // Three bytes fit in one block, so this upload makes exactly one Put Block and one Put Block
    // List, both checked below.
    ASSERT_TRUE(api_->UploadFile(file_of(3), "pub/1/./b.mp4", metadata)) << api_->error.code;
    const auto deletes = stand_in_->requests("DELETE", "");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["path"], "/pubs/pub/1/../2/a.mp4");
    for (const char* comp : {"block", "blocklist"}) {
        const auto puts = stand_in_->requests("PUT", comp);
        ASSERT_EQ(puts.size(), 1u) << comp;
        EXPECT_EQ(puts[0]["path"], "/pubs/pub/1/./b.mp4") << comp;
    }
}

TEST_F(StandInTest, TitleWithLineBreakCannotAddHeaders) {
    start(json::object());
    VParameterList metadata;
    // The title carries CR LF, a line shaped like a header and a final LF.
    metadata_of(metadata, "1", "Title\r\nx-ms-meta-injected: yes\n");
    ASSERT_TRUE(api_->UploadFile(file_of(10), "pub/a.txt", metadata)) << api_->error.code;
    const auto lists = stand_in_->requests("PUT", "blocklist");
    ASSERT_EQ(lists.size(), 1u);
    // Carriage returns and line feeds are dropped and the pieces joined, so the whole text stays
    // the value of one header.
    EXPECT_EQ(blob_peers::header_value(lists[0], "x-ms-meta-pubtitle"), "Titlex-ms-meta-injected: yes");
    EXPECT_FALSE(blob_peers::has_header(lists[0], "x-ms-meta-injected"));
    EXPECT_FALSE(blob_peers::has_header(lists[0], "x-ms-blob-content-type"));  // .txt has none
}

TEST_F(StandInTest, DeletionTakesSnapshotsAlongUnlessOneIsNamed) {
    start(json::object());
    ASSERT_TRUE(api_->DeleteBlob("pub\\42\\a.mp4", "")) << api_->error.code;
    ASSERT_TRUE(api_->DeleteBlob("pub/42/b.mp4", "2026-12-17T02:00:28.9800000Z")) << api_->error.code;
    const auto deletes = stand_in_->requests("DELETE", "");
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(deletes[0]["path"], "/pubs/a.mp4");  // the name after its last backslash
    // Without a snapshot, the deletion sends x-ms-delete-snapshots: include and takes the blob's
    // snapshots along. With a snapshot, the snapshot goes into the query and that header is left
    // out.
    EXPECT_EQ(blob_peers::header_value(deletes[0], "x-ms-delete-snapshots"), "include");
    EXPECT_EQ(param(deletes[0], "snapshot"), "(absent)");
    EXPECT_EQ(param(deletes[1], "snapshot"), "2026-12-17T02:00:28.9800000Z");
    EXPECT_FALSE(blob_peers::has_header(deletes[1], "x-ms-delete-snapshots"));
}

TEST_F(StandInTest, SasWithoutContainerPutsTheResourceRightAfterTheHost) {
    std::string error;
    stand_in_ = BlobStandIn::start(json::object(), error);
    ASSERT_TRUE(stand_in_) << error;
    const std::string url = stand_in_->sas_url();
    // Cutting the URL before /pubs leaves only scheme and host, with a query of its own, so the
    // client has no container to put before the blob name.
    AzurePublishAPI api(url.substr(0, url.rfind("/pubs")) + "?sv=1");
    ASSERT_TRUE(api.DeleteBlob("a.mp4", "")) << api.error.code;
    const auto deletes = stand_in_->requests("DELETE", "");
    ASSERT_EQ(deletes.size(), 1u);
    // The path is just the blob name, and the query is passed on exactly as given.
    EXPECT_EQ(deletes[0]["path"], "/a.mp4");
    EXPECT_EQ(deletes[0]["query"], "sv=1");
}

// ---- Block upload failures -----------------------------------------------------------------

TEST_F(StandInTest, FailedBlockStopsTheUploadWithoutCommit) {
    // Only the PUT block with index 3 fails, with status 500 and an XML error document; the other
    // blocks succeed.
    start({{"rules", json::array({{{"method", "PUT"},
                                   {"comp", "block"},
                                   {"block", 3},
                                   {"status", 500},
                                   {"content_type", "application/xml"},
                                   {"body", error_document("InternalError", "Block store failed")}}})}});
    VParameterList metadata;
    metadata_of(metadata, "1", "t");
    // 10 * 1048576 bytes would make ten blocks, but the upload stops at the fourth, which failed.
    // The error fields come from the document's Code and Message.
    EXPECT_FALSE(api_->UploadFile(file_of(10 * 1048576), "pub/big.mp4", metadata));
    EXPECT_EQ(api_->error.code, "InternalError");
    EXPECT_EQ(api_->error.message, "Block store failed");
    const auto blocks = stand_in_->requests("PUT", "block");
    ASSERT_EQ(blocks.size(), 4u);
    // Blocks go out in order, indices 0 to 3, and nothing is sent after the failed one.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(blocks[i]["block"], i);
    // No block list follows, so nothing is committed.
    EXPECT_TRUE(stand_in_->requests("PUT", "blocklist").empty());
}

// A refusal without an error document is told by the status line of the final answer alone: not
// by the interim "100 Continue" before it, nor by the answer's other header lines.
TEST_F(StandInTest, ABlockRefusedWithoutDocumentIsToldByTheFinalStatusLine) {
    // The rule names no block index and no body, so every PUT block is answered with a bare 500.
    start({{"rules", json::array({{{"method", "PUT"}, {"comp", "block"}, {"status", 500}}})}});
    VParameterList metadata;
    EXPECT_FALSE(api_->UploadFile(file_of(1000), "pub/a.mp4", metadata));
    // Without a document, the code is the status as text and the message is the whole status line.
    EXPECT_EQ(api_->error.code, "500");
    EXPECT_EQ(api_->error.message, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(api_->error.explanation, "");
}

TEST_F(StandInTest, FileTooBigFailsBeforeAnyRequest) {
    start(json::object());
    const std::string path = folder_.file("sparse.bin");
    blob_peers::write_file(path, "");
    // truncate makes a sparse file of 209715200001 bytes without writing them. That is 200000
    // blocks of 1048576 bytes plus one byte, which the client rejects before any request.
    ASSERT_EQ(truncate(path.c_str(), 209715200001), 0);
    VParameterList metadata;
    EXPECT_FALSE(api_->UploadFile(path, "pub/sparse.bin", metadata));
    EXPECT_EQ(api_->error.code, "FileTooBig");
    EXPECT_EQ(api_->error.message, "File is too big to upload (too many blob blocks): " + path);
    EXPECT_TRUE(stand_in_->requests().empty());
}

// Filled by record_progress. It is global because the callback gets no test object, so each test
// clears it first.
std::vector<int64_t> progress_seen;
void record_progress(int64_t total_sent, void*) {
    progress_seen.push_back(total_sent);
}

TEST_F(StandInTest, MissingFileFailsAfterReportingProgressOnce) {
    start(json::object());
    progress_seen.clear();
    // A preset total shows that the client reports the total as it stands, without resetting it,
    // before it tries to open the file.
    api_->progress.total_sent = 42;
    api_->progress.callback = record_progress;
    VParameterList metadata;
    const std::string path = folder_.file("missing.mp4");
    // The blob name is empty and the file does not exist; the missing file is found before any
    // request is made.
    EXPECT_FALSE(api_->UploadFile(path, "", metadata));
    EXPECT_EQ(api_->error.code, "FailedToOpen");
    EXPECT_EQ(api_->error.message, "Failed to open file: " + path);
    // The callback ran exactly once, with the preset 42, before the open failed.
    EXPECT_EQ(progress_seen, std::vector<int64_t>{42});
    EXPECT_TRUE(stand_in_->requests().empty());
}

TEST_F(StandInTest, EmptyBlobNameTakesTheFileName) {
    start(json::object());
    VParameterList metadata;
    // An empty blob name falls back to the local file's name, upload.bin from file_of.
    ASSERT_TRUE(api_->UploadFile(file_of(3), "", metadata)) << api_->error.code;
    const auto lists = stand_in_->requests("PUT", "blocklist");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]["path"], "/pubs/upload.bin");
}

TEST_F(StandInTest, SilentPeerEndsTheBlockAfterTheStallTime) {
    start({{"rules", json::array({{{"method", "PUT"}, {"comp", "block"}, {"silent", true}}})}});
    // A stall limit of two seconds ends a transfer that receives nothing. It is set back to 0
    // right after the call and before any check, so later tests run without it.
    qv_http_set_stall_seconds(2);
    VParameterList metadata;
    const bool uploaded = api_->UploadFile(file_of(1000), "pub/a.mp4", metadata);
    qv_http_set_stall_seconds(0);
    EXPECT_FALSE(uploaded);
    EXPECT_EQ(api_->error.code, "28");  // libcurl's time-out
    // The stalled block ends the upload with no block list sent.
    EXPECT_TRUE(stand_in_->requests("PUT", "blocklist").empty());
}

// ---- Replies that are not what the call expects ---------------------------------------------

struct reply_case {
    const char* name;
    int status;
    const char* content_type;  // null: no Content-Type header
    std::string body;
    // The expected return value of DeleteBlob.
    bool deleted;
    // The expected error fields; an empty string means the call leaves that field empty.
    std::string code, message, explanation;
};

// Lets googletest print a case by its name instead of by the bytes of the struct.
void PrintTo(const reply_case& c, std::ostream* out) {
    *out << c.name;
}

class DeleteReplies : public StandInTest, public ::testing::WithParamInterface<reply_case> {};

TEST_P(DeleteReplies, AreJudged) {
    const reply_case& c = GetParam();
    // The rule names no comp, so it applies to the deletion itself.
    json rule = {{"method", "DELETE"}, {"status", c.status}, {"body", c.body}};
    // Only a non-null content type adds the header, so the null cases send none.
    if (c.content_type) rule["content_type"] = c.content_type;
    start({{"rules", json::array({rule})}});
    EXPECT_EQ(api_->DeleteBlob("pub/a.mp4", ""), c.deleted);
    EXPECT_EQ(api_->error.code, c.code);
    EXPECT_EQ(api_->error.message, c.message);
    EXPECT_EQ(api_->error.explanation, c.explanation);
}

// Only 202 counts as deleted; a 200 fails with its status line. A service error document gives its
// Code, Message and detail. JSON, HTML and other types give a generic Error whose explanation
// names the type. A 202 whose XML does not parse still counts as deleted. XML with another root
// element falls back to the status, as when there is no document.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteReplies,
    ::testing::Values(
        reply_case{"Accepted", 202, nullptr, "", true, "", "", ""},
        reply_case{"OkWithoutBody", 200, nullptr, "", false, "200", "HTTP/1.1 200 OK", ""},
        reply_case{"BlobNotFound", 404, "application/xml",
                   error_document("BlobNotFound", "The specified blob does not exist."), false,
                   "BlobNotFound", "The specified blob does not exist.", ""},
        reply_case{"BadSignature", 403, "application/xml",
                   error_document("AuthenticationFailed", "Server failed to authenticate the request.",
                                  "Signature did not match."),
                   false, "AuthenticationFailed", "Server failed to authenticate the request.",
                   "Signature did not match."},
        reply_case{"Json", 500, "application/json", "{\"error\":1}", false, "Error", "Failed to delete file",
                   "Expected XML response, but received JSON"},
        reply_case{"Html", 502, "text/html; charset=utf-8", "<html></html>", false, "Error",
                   "Failed to delete file", "Expected XML response, but received HTML"},
        reply_case{"PlainText", 500, "text/plain", "oops", false, "Error", "Failed to delete file",
                   "Received unexpected response of type <text/plain>"},
        reply_case{"XmlThatDoesNotParse", 202, "application/xml", "<Error><Code>", true, "", "", ""},
        reply_case{"XmlOfAnotherKind", 404, "application/xml", "<Other><Code>X</Code></Other>", false, "404",
                   "HTTP/1.1 404 Not Found", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoSignature, RequestsAreRefusedBeforeAnyTransfer) {
    // An empty URL gives the client neither credentials nor a container.
    AzurePublishAPI api("");
    EXPECT_FALSE(api.DeleteBlob("a.mp4", ""));
    // The request is refused before any transfer; there is not even a peer to reach.
    EXPECT_EQ(api.error.code, "NoAuthMethod");
    EXPECT_EQ(api.error.message, "No authentication credentials available");
    EXPECT_EQ(api.error.explanation, "Set a SAS or Shared Key first");
    AzBlobList list;
    EXPECT_FALSE(api.ListBlobs(list, "pub"));
    // The listing reports the missing container.
    EXPECT_EQ(api.error.code, "NoResource");
    EXPECT_EQ(api.error.explanation, "No container name specified");
}

// ---- Listings ----------------------------------------------------------------------------------

TEST_F(StandInTest, PagesAreFollowedToTheLastOne) {
    // Pages are keyed by the marker that asks for them, with "" as the first page. The last marker
    // holds '/' and '+' to show that markers travel intact.
    start({{"listing",
            {{"", listing_page(listed_blob("pub/42/a.mp4", 1) + listed_blob("pub/42/b.mp4", 2), "page-2")},
             {"page-2", listing_page(listed_blob("pub/42/c.mp4", 3), "page/3+x")},
             {"page/3+x", listing_page(listed_blob("pub/42/d.mp4", 4), "")}}}});
    AzBlobList list;
    ASSERT_TRUE(api_->ListBlobs(list, "pub/42")) << api_->error.code;
    EXPECT_EQ(names_of(list),
              (std::vector<std::string>{"pub/42/a.mp4", "pub/42/b.mp4", "pub/42/c.mp4", "pub/42/d.mp4"}));
    // The size comes from the listing's Content-Length.
    EXPECT_EQ(list.blobs.items[3].size, 4);

    const auto pages = stand_in_->requests("GET", "list");
    ASSERT_EQ(pages.size(), 3u);
    // The SAS parameters come first, then restype, comp, include and maxresults. marker appears
    // from the second page on, and prefix is always last.
    EXPECT_EQ(param_names(pages[0]), (std::vector<std::string>{"sv", "sr", "sp", "sig", "restype", "comp",
                                                               "include", "maxresults", "prefix"}));
    EXPECT_EQ(param_names(pages[1]), (std::vector<std::string>{"sv", "sr", "sp", "sig", "restype", "comp",
                                                               "include", "maxresults", "marker", "prefix"}));
    EXPECT_EQ(param(pages[0], "include"), "metadata,snapshots,uncommittedblobs");
    EXPECT_EQ(param(pages[0], "maxresults"), "5000");
    EXPECT_EQ(param(pages[1], "marker"), "page-2");
    // The marker with '/' and '+' arrives exactly as the page gave it.
    EXPECT_EQ(param(pages[2], "marker"), "page/3+x");
    // A listing addresses the container itself, with no blob in the path.
    EXPECT_EQ(pages[0]["path"], "/pubs");
}

TEST_F(StandInTest, FailedPageEndsTheListingKeepingEarlierEntries) {
    // The first page points to page-2, and the rule answers the second GET with 503 and a
    // ServerBusy document.
    start({{"listing", {{"", listing_page(listed_blob("pub/a.mp4", 1), "page-2")}}},
           {"rules", json::array({{{"method", "GET"},
                                   {"nth", 2},
                                   {"status", 503},
                                   {"content_type", "application/xml"},
                                   {"body", error_document("ServerBusy", "Try later")}}})}});
    AzBlobList list;
    // The call fails, but the list keeps the entry from the first page.
    EXPECT_FALSE(api_->ListBlobs(list, "pub"));
    EXPECT_EQ(api_->error.code, "ServerBusy");
    EXPECT_EQ(names_of(list), std::vector<std::string>{"pub/a.mp4"});
}

// A service that never ends its listing: the listing fails, as a failed page does, instead of
// asking for pages for ever.
struct EndlessListingCase {
    const char* name;
    json listing;     // the stand-in's pages by marker
    size_t requests;  // pages asked for
    const char* code;
};
void PrintTo(const EndlessListingCase& c, std::ostream* out) {
    *out << c.name;
}

// Builds count pages chained by markers: "" leads to p1, p1 to p2, and so on, and the last page
// names no next marker. Each page lists one blob, so pages_in_a_row(1001) does end, but only at
// its 1001st page.
json pages_in_a_row(int count) {
    json pages = json::object();
    for (int page = 0; page < count; ++page) {
        const std::string marker = page == 0 ? "" : "p" + std::to_string(page);
        const std::string next = page + 1 == count ? "" : "p" + std::to_string(page + 1);
        pages[marker] = listing_page(listed_blob("pub/" + std::to_string(page) + ".mp4", 1), next);
    }
    return pages;
}

class EndlessListingTest : public StandInTest, public ::testing::WithParamInterface<EndlessListingCase> {};

TEST_P(EndlessListingTest, FailsAsAFailedPageDoes) {
    // Without an end of its own the listing would only end at this answer.
    start({{"listing", GetParam().listing},
           {"rules", json::array({{{"method", "GET"},
                                   {"nth", 1200},
                                   {"status", 503},
                                   {"content_type", "application/xml"},
                                   {"body", error_document("ServerBusy", "Try later")}}})}});
    AzBlobList list;
    EXPECT_FALSE(api_->ListBlobs(list, "pub"));
    // The code tells which stop applied: RepeatedMarker or EndlessListing.
    EXPECT_EQ(api_->error.code, GetParam().code);
    EXPECT_EQ(api_->error.message, "Failed to retrieve file list");
    // The number of pages asked for before the client gave up.
    EXPECT_EQ(stand_in_->requests("GET", "list").size(), GetParam().requests);
}

// In RepeatsItsMarker the second page names "again" again, so the client stops after 2 requests.
// GoesBackToAnEarlierMarker runs "" to a to b and back to a, stopping after 3; its first page
// lists no blob yet still leads on. The third case stops at 1000 of its 1001 pages, well before
// the 1200th GET that would fail.
INSTANTIATE_TEST_SUITE_P(
    Listings, EndlessListingTest,
    ::testing::Values(EndlessListingCase{"RepeatsItsMarker",
                                         {{"", listing_page(listed_blob("pub/a.mp4", 1), "again")},
                                          {"again", listing_page(listed_blob("pub/b.mp4", 1), "again")}},
                                         2,
                                         "RepeatedMarker"},
                      EndlessListingCase{"GoesBackToAnEarlierMarker",
                                         {{"", listing_page("", "a")},
                                          {"a", listing_page(listed_blob("pub/a.mp4", 1), "b")},
                                          {"b", listing_page(listed_blob("pub/b.mp4", 1), "a")}},
                                         3,
                                         "RepeatedMarker"},
                      // 1000 pages of 5000 names: more than any publication holds.
                      EndlessListingCase{"MorePagesThanAnyPublicationHolds", pages_in_a_row(1001), 1000,
                                         "EndlessListing"}),
    [](const auto& info) { return std::string(info.param.name); });

// Backslashes become slashes, leading slashes go, and repeated trailing slashes shrink to one, so
// all four spellings turn into pub/42/.
TEST_F(StandInTest, PrefixIsNormalisedAndEndsInOneSlash) {
    start({{"listing", {{"", listing_page("", "")}}}});
    for (const std::string prefix : {"pub\\42", "/pub/42/", "pub/42//", "\\pub/42\\"}) {
        AzBlobList list;
        EXPECT_TRUE(api_->ListBlobs(list, prefix)) << prefix << ": " << api_->error.code;
    }
    for (const auto& page : stand_in_->requests("GET", "list")) {
        EXPECT_EQ(param(page, "prefix"), "pub/42/");
        // In the raw query the prefix comes last, and its slashes are not percent-encoded.
        EXPECT_NE(page["query"].get<std::string>().find("&prefix=pub/42/"), std::string::npos)
            << page["query"];
    }
}

TEST_F(StandInTest, EmptyPrefixIsRefusedBeforeAnyListing) {
    // A blob exists in the listing, yet no listing request is ever made.
    start({{"listing", {{"", listing_page(listed_blob("other/a.mp4", 1), "")}}}});
    // An empty string, a lone slash and two backslashes all normalise to nothing.
    for (const std::string prefix : {"", "/", "\\\\"}) {
        AzBlobList list;
        EXPECT_FALSE(api_->ListBlobs(list, prefix)) << prefix;
        EXPECT_EQ(api_->error.code, "NoPrefix");
        EXPECT_EQ(api_->error.message, "Failed to retrieve file list");
        // The list stays empty when the prefix is refused.
        EXPECT_EQ(list.blobs.count, 0u);
    }
    EXPECT_TRUE(stand_in_->requests().empty());
}

TEST_F(StandInTest, ListingEntriesAreReadAsListed) {
    // Snapshots and uncommitted blobs repeat a name; unknown elements are passed over; element
    // names are read without regard to case.
    const std::string blobs =
        "<Blob><Name>pub/a.mp4</Name><Snapshot>2026-12-17T02:00:28.9800000Z</Snapshot><Properties>"
        "<Last-Modified>Thu, 17 Dec 2026 01:56:06 GMT</Last-Modified><Etag>0x1</Etag><Content-Length>7"
        "</Content-Length><Content-Type>video/mp4</Content-Type><BlobType>BlockBlob</BlobType><AccessTier>Hot"
        "</AccessTier></Properties><Metadata><pubid>9</pubid></Metadata></Blob>"
        "<blob><name>pub/a.mp4</name><properties><content-length>8</content-length></properties></blob>"
        "<Blob><Name>pub/bare &amp; plain.mp4</Name></Blob>"
        "<Blob><Properties><Content-Length>5</Content-Length></Properties></Blob>"
        "<BlobPrefix><Name>pub/sub/</Name></BlobPrefix>";
    // The page has a NextMarker with no text, an Extra element holding a Blob, and a BlobPrefix;
    // neither of the last two becomes an entry.
    start({{"listing",
            {{"",
              "<?xml version=\"1.0\"?><EnumerationResults><Prefix>pub/</Prefix><Blobs>" + blobs +
                  "</Blobs><NextMarker/><Extra><Blob><Name>x</Name></Blob></Extra></EnumerationResults>"}}}});
    AzBlobList list;
    ASSERT_TRUE(api_->ListBlobs(list, "pub")) << api_->error.code;
    EXPECT_EQ(names_of(list),
              (std::vector<std::string>{"pub/a.mp4", "pub/a.mp4", "pub/bare & plain.mp4", "(null)"}));
    const az_blob_entry& first = list.blobs.items[0];
    EXPECT_EQ(first.size, 7);
    EXPECT_STREQ(first.etag, "0x1");
    EXPECT_STREQ(first.content_type, "video/mp4");
    EXPECT_STREQ(first.blob_type, "BlockBlob");
    EXPECT_EQ(list.blobs.items[1].size, 8);
    const az_blob_entry& bare = list.blobs.items[2];
    // An entry without Properties keeps size 0 and null strings.
    EXPECT_EQ(bare.size, 0);
    EXPECT_EQ(bare.etag, nullptr);
    EXPECT_EQ(bare.content_type, nullptr);
    EXPECT_EQ(bare.blob_type, nullptr);
    // last_modified stays 0 for every entry, even the first, which carries a Last-Modified
    // element.
    for (uint32_t i = 0; i < list.blobs.count; ++i) EXPECT_EQ(list.blobs.items[i].last_modified, 0u);
}

TEST_F(StandInTest, ListingBodiesThatHoldNoList) {
    // An empty body is an error; a body that is not XML is an empty last page.
    start({{"listing", {{"", "this is not XML"}}},
           {"rules", json::array({{{"method", "GET"}, {"nth", 1}, {"status", 200}, {"body", ""}}})}});
    AzBlobList list;
    EXPECT_FALSE(api_->ListBlobs(list, "pub"));
    EXPECT_EQ(api_->error.code, "EmptyList");
    EXPECT_EQ(api_->error.message, "No response data received");
    EXPECT_EQ(api_->error.explanation, "Data not sufficient to extract blob/filename list from");

    // The same list object is reused. After the non-XML page it holds no entries, and the earlier
    // error code is cleared.
    EXPECT_TRUE(api_->ListBlobs(list, "pub")) << api_->error.code;
    EXPECT_EQ(list.blobs.count, 0u);
    EXPECT_EQ(api_->error.code, "");
}

}  // namespace

// The client against a real blob storage service (Azurite), through a container SAS signed
// with the account key: files go up block by block and come back byte for byte, listings
// find them under their prefix, deletions remove them.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "azure/azure_blob_list.h"
#include "azure/azure_publish_api.h"
#include "blob_peers.h"
#include "http/parameter_list.h"
#include "test_certificates.h"
#include "veltservices.h"

namespace {

using blob_peers::Azurite;

// One Azurite for the suite; each test works in a container of its own.
class AzuriteTest : public ::testing::Test {
  protected:
    // One Azurite serves the whole suite. release hands ownership to the static pointer that
    // TearDownTestSuite frees, and the start error is kept for each test's SetUp to show.
    static void SetUpTestSuite() {
        std::string error;
        azurite_ = Azurite::start(error).release();
        start_error_ = error;
    }
    static void TearDownTestSuite() {
        delete azurite_;
        azurite_ = nullptr;
    }
    // Each test fails at once when Azurite did not start. Otherwise it gets a new container named
    // pubs1, pubs2 and so on, from a counter shared by all tests of the fixture, so no test sees
    // another test's blobs.
    void SetUp() override {
        ASSERT_NE(azurite_, nullptr) << start_error_;
        static int containers = 0;
        container_ = "pubs" + std::to_string(++containers);
        std::string error;
        // create_container returns the container's SAS URL, or an empty string with error filled
        // in.
        sas_url_ = azurite_->create_container(container_, error);
        ASSERT_FALSE(sas_url_.empty()) << error;
        api_ = std::make_unique<AzurePublishAPI>(blob_peers::as_handed_over(sas_url_));
        // Expects the constructor to have chosen auth_mode 2 for that URL.
        ASSERT_EQ(api_->auth_mode, 2) << api_->error.code;
    }
    std::string local_file(const std::string& name, const std::string& bytes) {
        const std::string path = folder_.file(name);
        blob_peers::write_file(path, bytes);
        return path;
    }
    // Every upload reuses upload.bin, rewriting it with the given bytes, and sends pubid 4711 with
    // the given title.
    bool upload(const std::string& blob_name, const std::string& bytes, const char* title = "Summer") {
        VParameterList metadata;
        metadata.Add("pubid", "4711");
        metadata.Add("pubtitle", title);
        return api_->UploadFile(local_file("upload.bin", bytes), blob_name, metadata);
    }
    // On failure this returns a single "<failed: code>" element, so a comparison with the expected
    // names shows the client's error code.
    std::vector<std::string> listed(const std::string& prefix) {
        AzBlobList list;
        if (!api_->ListBlobs(list, prefix)) return {"<failed: " + api_->error.code + ">"};
        std::vector<std::string> names;
        for (uint32_t i = 0; i < list.blobs.count; ++i) names.push_back(list.blobs.items[i].name);
        return names;
    }

    static Azurite* azurite_;
    static std::string start_error_;
    peers::TempFolder folder_;
    std::string container_;
    std::string sas_url_;
    std::unique_ptr<AzurePublishAPI> api_;
};

Azurite* AzuriteTest::azurite_ = nullptr;
std::string AzuriteTest::start_error_;

struct round_trip_case {
    const char* name;
    std::string blob_name;
    size_t size;
    std::string content_type;
};

void PrintTo(const round_trip_case& c, std::ostream* out) {
    *out << c.name;
}

class AzuriteRoundTrip : public AzuriteTest, public ::testing::WithParamInterface<round_trip_case> {};

TEST_P(AzuriteRoundTrip, FileComesBackByteForByteWithTypeAndMetadata) {
    const round_trip_case& c = GetParam();
    // The pattern is seeded with the size, so the cases differ in content as well as in length.
    const std::string bytes = blob_peers::patterned_bytes(c.size, static_cast<unsigned>(c.size));
    ASSERT_TRUE(upload(c.blob_name, bytes)) << api_->error.code << " " << api_->error.message;

    // get_blob reads the blob from Azurite directly, not through the client under test.
    const Azurite::blob stored = azurite_->get_blob(container_, c.blob_name);
    ASSERT_EQ(stored.status, 200);
    EXPECT_TRUE(stored.bytes == bytes) << "stored " << stored.bytes.size() << " bytes of " << bytes.size();
    EXPECT_EQ(stored.headers.value("content-type", ""), c.content_type);
    EXPECT_EQ(stored.headers.value("x-ms-meta-pubid", ""), "4711");
    EXPECT_EQ(stored.headers.value("x-ms-meta-pubtitle", ""), "Summer");
    // Listing under pub/42 finds exactly the uploaded blob, since each test has a fresh container.
    EXPECT_EQ(listed("pub/42"), std::vector<std::string>{c.blob_name});
}

// 0 bytes still makes a blob. 1048576 bytes is exactly one block, and 1048577 is one full block
// plus one byte; 5 * 1048576 + 3 makes six blocks. The extension picks the stored type: .mp4 and
// .mov give video/mp4, .jpg gives image/jpeg, and .bin gives application/octet-stream.
INSTANTIATE_TEST_SUITE_P(
    Sizes, AzuriteRoundTrip,
    ::testing::Values(round_trip_case{"Empty", "pub/42/empty.mp4", 0, "video/mp4"},
                      round_trip_case{"OneByte", "pub/42/one.jpg", 1, "image/jpeg"},
                      round_trip_case{"OneBlock", "pub/42/block.mov", 1048576, "video/mp4"},
                      round_trip_case{"OneBlockAndOneByte", "pub/42/over.mp4", 1048577, "video/mp4"},
                      round_trip_case{"FiveMebibytesAndThree", "pub/42/five.bin", 5 * 1048576 + 3,
                                      "application/octet-stream"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AzuriteTest, AwkwardFileNamesRoundTripAsBlobNames) {
    // The names hold a space, '#', '&' and '=', '+', '%' and UTF-8 characters, each of which needs
    // encoding in a URL.
    const std::vector<std::string> names = {"pub/7/my clip.mp4", "pub/7/take #2.mp4",
                                            "pub/7/a&b=c.jpg",   "pub/7/1+1.mov",
                                            "pub/7/100%.mp4",    "pub/7/caf\xC3\xA9 \xE6\x97\xA5.mp4"};
    for (size_t i = 0; i < names.size(); ++i) {
        // Sizes and seeds differ per name, so a blob that landed under another name would not
        // match.
        const std::string bytes = blob_peers::patterned_bytes(100 + i, static_cast<unsigned>(i));
        ASSERT_TRUE(upload(names[i], bytes))
            << names[i] << ": " << api_->error.code << " " << api_->error.message;
        EXPECT_EQ(azurite_->get_blob(container_, names[i]).bytes, bytes) << names[i];
    }
    std::vector<std::string> found = listed("pub/7");
    std::vector<std::string> expected = names;
    // Both lists are sorted, because the test pins the set of names, not the order of the listing.
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    for (const auto& name : names)
        EXPECT_TRUE(api_->DeleteBlob(name, "")) << name << ": " << api_->error.code;
    // Azurite's own listing confirms that every deletion reached its blob.
    EXPECT_TRUE(azurite_->list(container_, "pub/7/").empty());
}

TEST_F(AzuriteTest, ListingKeepsToItsPrefixAndDeletionRemoves) {
    ASSERT_TRUE(upload("pub/1/a.mp4", "a")) << api_->error.code;
    ASSERT_TRUE(upload("pub/1/b.jpg", "b")) << api_->error.code;
    ASSERT_TRUE(upload("pub/10/c.mp4", "c")) << api_->error.code;  // shares the text "pub/1", not the folder
    // A prefix with backslashes is normalised and closed with a slash, so pub/10/c.mp4 stays out.
    EXPECT_EQ(listed("\\pub\\1\\"), (std::vector<std::string>{"pub/1/a.mp4", "pub/1/b.jpg"}));

    EXPECT_TRUE(api_->DeleteBlob("pub/1/a.mp4", "")) << api_->error.code;
    // Azurite answers 404 for the deleted blob.
    EXPECT_EQ(azurite_->get_blob(container_, "pub/1/a.mp4").status, 404);
    EXPECT_EQ(listed("pub/1"), std::vector<std::string>{"pub/1/b.jpg"});
    // Azurite's own listing shows pub/10 untouched.
    EXPECT_EQ(azurite_->list(container_, "pub/10/"), std::vector<std::string>{"pub/10/c.mp4"});

    // Deleting what is gone names the service's code, which a caller can take as deleted.
    EXPECT_FALSE(api_->DeleteBlob("pub/1/a.mp4", ""));
    EXPECT_EQ(api_->error.code, "BlobNotFound");
}

TEST_F(AzuriteTest, SnapshotsAndUncommittedBlobsAreEntriesOfTheirOwn) {
    ASSERT_TRUE(upload("pub/5/clip.mp4", "first")) << api_->error.code;
    // Azurite takes a snapshot of the committed blob; an empty result means the snapshot failed.
    ASSERT_FALSE(azurite_->snapshot(container_, "pub/5/clip.mp4").empty());
    // A block sent without a commit leaves an uncommitted blob.
    const std::string path = local_file("block.bin", "pending");
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Sends the 7 bytes of "pending" as a block of a new blob, with no Put Block List after it.
    const bool sent = api_->PutBlock(file, 0, 7, "pub/5/pending.mp4");
    std::fclose(file);
    ASSERT_TRUE(sent) << api_->error.code << " " << api_->error.message;

    // The client's listing asks for snapshots and uncommitted blobs, so clip.mp4 appears both as
    // blob and as snapshot, and the uncommitted pending.mp4 appears too.
    EXPECT_EQ(listed("pub/5"),
              (std::vector<std::string>{"pub/5/clip.mp4", "pub/5/clip.mp4", "pub/5/pending.mp4"}));
    // Azurite's own listing shows only the committed base blob.
    EXPECT_EQ(azurite_->list(container_, "pub/5/"), std::vector<std::string>{"pub/5/clip.mp4"});

    // One deletion takes the blob with its snapshots.
    EXPECT_TRUE(api_->DeleteBlob("pub/5/clip.mp4", "")) << api_->error.code;
    // Only the uncommitted blob is left.
    EXPECT_EQ(listed("pub/5"), std::vector<std::string>{"pub/5/pending.mp4"});
}

TEST_F(AzuriteTest, TitleWithLineBreakStaysOneMetadataValue) {
    ASSERT_TRUE(upload("pub/3/a.mp4", "x", "Line one\r\nx-ms-meta-injected: yes")) << api_->error.code;
    const Azurite::blob stored = azurite_->get_blob(container_, "pub/3/a.mp4");
    // Azurite stores the title as one value with its CR LF dropped, and no separate injected
    // header.
    EXPECT_EQ(stored.headers.value("x-ms-meta-pubtitle", ""), "Line onex-ms-meta-injected: yes");
    EXPECT_FALSE(stored.headers.contains("x-ms-meta-injected"));
}

// Collects the totals the progress callback reported. It is global because the callback gets no
// test object.
std::vector<int64_t> totals;
void record_total(int64_t total_sent, void*) {
    totals.push_back(total_sent);
}

TEST_F(AzuriteTest, ProgressAddsUpAcrossFilesAndSpeedIsMeasured) {
    totals.clear();
    api_->progress.callback = record_total;
    // 2 * 1048576 + 5 bytes make three blocks.
    ASSERT_TRUE(upload("pub/9/a.mp4", blob_peers::patterned_bytes(2 * 1048576 + 5, 1))) << api_->error.code;
    EXPECT_GT(api_->upload_speed, 0.0f);
    const size_t after_first = totals.size();
    ASSERT_TRUE(upload("pub/9/b.mp4", blob_peers::patterned_bytes(1000, 2))) << api_->error.code;

    const int64_t all = 2 * 1048576 + 5 + 1000;
    // progress.total_sent is not reset between uploads, so it ends at the sum of both files.
    EXPECT_EQ(api_->progress.total_sent, all);
    ASSERT_GE(totals.size(), 6u);  // before each file, during and after each of its blocks
    EXPECT_EQ(totals.front(), 0);
    // The last report of the first file is that file's whole size.
    EXPECT_EQ(totals[after_first - 1], 2 * 1048576 + 5);
    EXPECT_EQ(totals[after_first], 2 * 1048576 + 5);  // reported again before the second file
    EXPECT_EQ(totals.back(), all);
    // The totals never fall.
    EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
}

TEST_F(AzuriteTest, BadSignatureIsReportedWithTheServiceCode) {
    std::string tampered = sas_url_;
    const size_t sig = tampered.find("sig=");
    ASSERT_NE(sig, std::string::npos);
    // The first character of the signature is sure to change: A becomes B, and anything else
    // becomes A.
    tampered[sig + 4] = tampered[sig + 4] == 'A' ? 'B' : 'A';
    AzurePublishAPI api(blob_peers::as_handed_over(tampered));
    VParameterList metadata;
    EXPECT_FALSE(api.UploadFile(local_file("a.mp4", "abc"), "pub/a.mp4", metadata));
    // Azurite answers the changed signature with this code, for the upload and the listing alike.
    EXPECT_EQ(api.error.code, "AuthorizationFailure");
    EXPECT_NE(api.error.message.find("Server failed to authenticate the request"), std::string::npos)
        << api.error.message;
    AzBlobList list;
    EXPECT_FALSE(api.ListBlobs(list, "pub"));
    EXPECT_EQ(api.error.code, "AuthorizationFailure");
}

// Azurite over HTTPS with a throw-away authority that only the ca_file setting trusts, closing
// connections that stay idle for a second: the client keeps its connections between requests
// and takes a fresh one where Azurite closed the kept one.
class AzuriteHttpsTest : public ::testing::Test {
  protected:
    // The folder and certificates live for the whole suite, so the running Azurite can keep using
    // the certificate files.
    static void SetUpTestSuite() {
        folder_ = new peers::TempFolder();
        std::string error;
        certificates_ = peers::make_test_certificates(folder_->path(), error);
        ASSERT_TRUE(certificates_) << error;
        azurite_ = Azurite::start({&*certificates_, 1}, error).release();
        ASSERT_NE(azurite_, nullptr) << error;
        sas_url_ = azurite_->create_container("secure", error);
        ASSERT_FALSE(sas_url_.empty()) << error;
    }
    static void TearDownTestSuite() {
        delete azurite_;
        delete folder_;
    }
    // Each test fails at once when the suite's set-up did not finish.
    void SetUp() override { ASSERT_NE(azurite_, nullptr); }
    // The ca_file setting is cleared after each test, so the refusal test never inherits trust
    // from the other test.
    void TearDown() override { qv_http_set_ca_file(nullptr); }

    static inline peers::TempFolder* folder_ = nullptr;
    static inline std::optional<peers::TestCertificates> certificates_;
    static inline Azurite* azurite_ = nullptr;
    static inline std::string sas_url_;
};

TEST_F(AzuriteHttpsTest, BlocksGoUpOverKeptVerifiedConnections) {
    ASSERT_EQ(sas_url_.rfind("https://", 0), 0u) << sas_url_;
    // Trusting the throw-away authority is what lets this client verify Azurite's certificate.
    qv_http_set_ca_file(certificates_->ca_certificate.c_str());
    AzurePublishAPI api(blob_peers::as_handed_over(sas_url_));
    // 3 * 1048576 + 17 bytes make four blocks per file.
    const std::string bytes = blob_peers::patterned_bytes(3 * 1048576 + 17, 7);
    const std::string path = folder_->file("three-blocks.bin");
    blob_peers::write_file(path, bytes);
    VParameterList metadata;
    metadata.Add("pubid", "4711");
    ASSERT_TRUE(api.UploadFile(path, "pub/a.mp4", metadata)) << api.error.code << " " << api.error.message;
    // Longer than Azurite keeps an idle connection: the kept one is closed by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The second upload succeeds even though Azurite closed the kept connection during the pause.
    ASSERT_TRUE(api.UploadFile(path, "pub/b.mp4", metadata)) << api.error.code << " " << api.error.message;
    AzBlobList list;
    ASSERT_TRUE(api.ListBlobs(list, "pub")) << api.error.code;
    // The listing finds both uploads.
    EXPECT_EQ(list.blobs.count, 2u);
    for (const char* name : {"pub/a.mp4", "pub/b.mp4"}) {
        const Azurite::blob stored = azurite_->get_blob("secure", name);
        EXPECT_EQ(stored.status, 200) << name;
        EXPECT_TRUE(stored.bytes == bytes) << name << " differs from the file";
    }
    EXPECT_TRUE(api.DeleteBlob("pub/a.mp4", "")) << api.error.code;
    EXPECT_TRUE(api.DeleteBlob("pub/b.mp4", "")) << api.error.code;
}

TEST_F(AzuriteHttpsTest, AnAuthorityTheInstallationDoesNotTrustIsRefused) {
    // No ca_file is set here, so the client does not trust the test authority.
    AzurePublishAPI api(blob_peers::as_handed_over(sas_url_));
    AzBlobList list;
    EXPECT_FALSE(api.ListBlobs(list, "pub"));
    // The error code is the libcurl result number as text, here CURLE_PEER_FAILED_VERIFICATION.
    EXPECT_EQ(api.error.code, std::to_string(CURLE_PEER_FAILED_VERIFICATION)) << api.error.message;
}

}  // namespace

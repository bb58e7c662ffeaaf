// The client's rules that need no peer: splitting the SAS, blob paths, block plans and ids,
// content types, the error record and the progress accounting.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "azure/azure_block_plan.h"
#include "azure/azure_publish_api.h"
#include "http/text_codecs.h"

namespace {

// installed says whether SetSas accepts the text, code is the error code it leaves, and the last
// three are the parts it splits the SAS into.
struct sas_case {
    const char* name;
    std::string handed_over;  // what SetSas receives
    bool installed;
    std::string code;
    std::string base_url, container_path, query;
};

void PrintTo(const sas_case& c, std::ostream* out) {
    *out << c.name;
}

class SasSplitting : public ::testing::TestWithParam<sas_case> {};

TEST_P(SasSplitting, InstallsOrRefuses) {
    const sas_case& c = GetParam();
    AzurePublishAPI api("");
    EXPECT_EQ(api.SetSas(c.handed_over), c.installed);
    // auth_mode is expected to be 2 once a SAS is installed and 0 after a refusal.
    EXPECT_EQ(api.auth_mode, c.installed ? 2 : 0);
    EXPECT_EQ(api.error.code, c.code);
    EXPECT_EQ(api.base_url, c.base_url);
    EXPECT_EQ(api.container_path, c.container_path);
    EXPECT_EQ(api.signature_query, c.query);
}

// url_encode of the whole URL turns each "%2B" here into "%252B"; one decoding must give back this
// query unchanged.
const std::string signed_query = "sv=2015-04-05&sr=c&sp=rwdl&sig=a%2Bb%2Fc%3D";

// The port stays in base_url. Every path segment goes into container_path. A bare '?' installs an
// empty query, and the scheme's case is kept. A leading space or an ftp scheme fails with
// NoProtocol, and a URL without '?' fails with NotSAS.
INSTANTIATE_TEST_SUITE_P(
    Cases, SasSplitting,
    ::testing::Values(
        // The web service encodes the SAS URL as a whole; decoding once gives the SAS as issued.
        sas_case{"EncodedAsAWhole", url_encode("https://acct.blob.example:8443/pubs?" + signed_query), true,
                 "", "https://acct.blob.example:8443", "pubs", signed_query},
        sas_case{"FurtherPathSegments", "http://127.0.0.1:10000/devstoreaccount1/pubs?sv=1", true, "",
                 "http://127.0.0.1:10000", "devstoreaccount1/pubs", "sv=1"},
        sas_case{"NoContainer", "https://host?sv=1&sig=x", true, "", "https://host", "", "sv=1&sig=x"},
        sas_case{"EmptyQuery", "https://host/pubs?", true, "", "https://host", "pubs", ""},
        sas_case{"UpperCaseScheme", "HTTPS://host/pubs?sv=1", true, "", "HTTPS://host", "pubs", "sv=1"},
        // A scheme named further on must not decide where the host is read from.
        sas_case{"SchemeInsideTheQuery", "https://host/pubs?sv=1&rscd=http://elsewhere/", true, "",
                 "https://host", "pubs", "sv=1&rscd=http://elsewhere/"},
        sas_case{"SchemeNotAtTheStart", " https://host/pubs?sv=1", false, "NoProtocol", "", "", ""},
        sas_case{"OtherScheme", "ftp://host/pubs?sv=1", false, "NoProtocol", "", "", ""},
        sas_case{"PathWithoutQuery", "https://host/pubs", false, "NotSAS", "", "", ""},
        sas_case{"HostOnly", "https://host", false, "NotSAS", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SasSplitting, RefusalsCarryTheirTexts) {
    // A SAS given to the constructor is applied at once. The later SetSas replaces the message and
    // adds the explanation.
    AzurePublishAPI api("ftp://host/pubs?sv=1");
    EXPECT_EQ(api.auth_mode, 0);
    EXPECT_EQ(api.error.message, "No URI scheme name (http/https) found in URI!");
    api.SetSas("https://host/pubs");
    EXPECT_EQ(api.error.message, "Malformed Azure SAS (shared access signature)");
    EXPECT_EQ(api.error.explanation, "No query-part ('?') found in signature");
}

TEST(BlobPaths, NormalisedToForwardSlashesWithoutOuterSlashes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pub\\42\\poster.jpg", "pub/42/poster.jpg"},
        {"//pub/42//", "pub/42"},
        {"\\pub\\", "pub"},
        {"/", ""},
        {"", ""},
        {"a/b", "a/b"}};
    // Backslashes become slashes, and leading and trailing slashes are dropped, so "/" and "" both
    // give "".
    for (const auto& [path, normalized] : cases) {
        EXPECT_EQ(AzurePublishAPI::normalize_blob_path(path), normalized) << path;
    }
}

TEST(ErrorRecord, CodeZeroMeansNoFailure) {
    AzurePublishAPI api("");
    // Code "0" is stored as an empty code, but the message is still kept; null texts become empty
    // strings.
    api.SetError("0", "message", "explanation");
    EXPECT_EQ(api.error.code, "");
    EXPECT_EQ(api.error.message, "message");
    api.SetError("Code", nullptr, nullptr);
    EXPECT_EQ(api.error.code, "Code");
    EXPECT_EQ(api.error.message, "");
    EXPECT_EQ(api.error.explanation, "");
}

TEST(BlockIds, EncodeTheIndexAsSixteenDigits) {
    EXPECT_EQ(AzurePublishAPI::make_block_id(0), "MDAwMDAwMDAwMDAwMDAwMA==");
    EXPECT_EQ(AzurePublishAPI::make_block_id(7), base64_encode("0000000000000007"));
    EXPECT_EQ(AzurePublishAPI::make_block_id(49999), base64_encode("0000000000049999"));
    // Sixteen bytes of zero-padded digits encode to 24 base64 characters, the last two of them
    // padding.
    for (int index : {0, 7, 49999}) EXPECT_EQ(AzurePublishAPI::make_block_id(index).size(), 24u);
}

struct plan_case {
    uint64_t file_size;
    uint64_t block_size;
    uint64_t block_count;
    uint64_t last_block;
    bool fits;
};

TEST(BlockPlans, OneMebibyteBlocksUntilTheyRunOut) {
    const uint64_t MiB = 1048576;
    // 52428800000 bytes is 50000 blocks of 1 MiB exactly. One byte more moves to 4 MiB blocks:
    // 12500 full blocks and a last block of 1 byte, 12501 in all. 209715200000 is 50000 blocks of
    // 4 MiB; one byte more needs 50001 blocks and does not fit.
    const std::vector<plan_case> cases = {
        {0, MiB, 0, 0, true},
        {1, MiB, 1, 1, true},
        {MiB, MiB, 1, MiB, true},
        {MiB + 1, MiB, 2, 1, true},
        {52428800000, MiB, 50000, MiB, true},
        {52428800001, 4 * MiB, 12501, 52428800001 - 12500 * 4 * MiB, true},
        {209715200000, 4 * MiB, 50000, 4 * MiB, true},
        {209715200001, 4 * MiB, 50001, 1, false},
    };
    for (const auto& c : cases) {
        const block_plan plan = plan_blocks(c.file_size);
        EXPECT_EQ(plan.block_size, c.block_size) << c.file_size;
        EXPECT_EQ(plan.block_count, c.block_count) << c.file_size;
        EXPECT_EQ(plan.fits(), c.fits) << c.file_size;
        if (c.block_count > 0) {
            // The first block is a full block unless the file is smaller, as with 1 byte.
            EXPECT_EQ(plan.length_of(0, c.file_size), std::min(c.block_size, c.file_size)) << c.file_size;
            EXPECT_EQ(plan.length_of(c.block_count - 1, c.file_size), c.last_block) << c.file_size;
        }
    }
}

TEST(ContentTypes, FollowTheNameAnywhereInIt) {
    // A ".jpg" anywhere in the name gives image/jpeg, even in "a.jpg.txt" and after ".mp4". ".mov"
    // also gives video/mp4, while ".jpeg" and ".txt" give none.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"pub/poster.jpg", "image/jpeg"}, {"pub/POSTER.JPG", "image/jpeg"},  {"pub/clip.mov", "video/mp4"},
        {"pub/clip.Mp4", "video/mp4"},    {"pub/a.jpg.txt", "image/jpeg"},   {"pub/photo.jpeg", nullptr},
        {"pub/notes.txt", nullptr},       {"pub/clip.mp4.jpg", "image/jpeg"}};
    for (const auto& [name, type] : cases) {
        const char* found = blob_content_type(name);
        EXPECT_EQ(found ? std::string(found) : "(none)", type ? std::string(type) : "(none)") << name;
    }
}

TEST(BlockLists, NameEveryBlockInOrder) {
    EXPECT_EQ(block_list_body(0), "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList></BlockList>");
    // Each of the n blocks appears in index order in a Latest element, with the ids of
    // make_block_id.
    EXPECT_EQ(block_list_body(2),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList><Latest>MDAwMDAwMDAwMDAwMDAwMA==</Latest>"
              "<Latest>MDAwMDAwMDAwMDAwMDAwMQ==</Latest></BlockList>");
}

// A global, so the plain callback can record totals; user_data must point back at it.
std::vector<int64_t> reported;
void record_total(int64_t total_sent, void* user_data) {
    reported.push_back(total_sent);
    EXPECT_EQ(user_data, &reported);
}

TEST(BlockProgress, AddsNewlySentBytesAndReportsOnlyChanges) {
    reported.clear();
    az_upload_progress progress;
    progress.total_sent = 1000;  // an earlier file of the same publication
    progress.callback = record_total;
    progress.user_data = &reported;
    EXPECT_EQ(AzurePublishAPI::on_block_progress(&progress, 0, 0, 0, 0), 0);
    // The carried 1000 is reported on the zero call. 200 sent gives 1200, and the same 200 again
    // reports nothing. 500 adds the 300 not yet counted, giving 1500 with last_sent 500.
    AzurePublishAPI::on_block_progress(&progress, 0, 0, 500, 200);
    AzurePublishAPI::on_block_progress(&progress, 0, 0, 500, 200);  // nothing new: not reported
    AzurePublishAPI::on_block_progress(&progress, 0, 0, 500, 500);
    EXPECT_EQ(progress.last_sent, 500);
    EXPECT_EQ(progress.total_sent, 1500);
    EXPECT_EQ(reported, (std::vector<int64_t>{1000, 1200, 1500}));
    // A null progress record is accepted and returns 0.
    EXPECT_EQ(AzurePublishAPI::on_block_progress(nullptr, 0, 0, 1, 1), 0);
}

}  // namespace

// Synchronisation of a render folder with the blob storage, against the blob storage
// stand-in (listings with repeated names, failures at chosen requests).
#include "web_service/publication_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "azure/azure_publish_api.h"
#include "blob_peers.h"
#include "program/host_shared_block.h"
#include "program/publication_xml.h"
#include "publisher_harness.h"
#include "render_folder.h"
#include "veltcore.h"
#include "web_service/render_cache.h"

using nlohmann::json;
using publisher_test::PublisherHarness;
using publisher_test::RenderFolder;

namespace {

// The progress records the synchronisation wrote, each read from the block as the host reads it
// right after it was written (see the wrapper at the end of this file), while a test reads them.
std::vector<publish_host::ProgressRecord> records_written;
const PublisherHarness* host_reading_records = nullptr;
// Called with each record's fraction and text before it is written, while a test sets it: a
// test acts on the render folder at a chosen point of the run.
std::function<void(double progress, const std::string& text)> before_record;

constexpr const char* prefix = "publications/p1";

// A name as XML text: a carriage return as a reference, or the reader takes it for a line end.
std::string xml_text(const std::string& name) {
    std::string text;
    for (char c : name) {
        if (c == '&')
            text += "&amp;";
        else if (c == '<')
            text += "&lt;";
        else if (c == '\r')
            text += "&#13;";
        else
            text += c;
    }
    return text;
}

// Committed blobs of one byte each, then blobs whose blocks were never committed, listed as the
// service lists them: no content, no content type.
std::string listing(const std::vector<std::string>& names, const std::vector<std::string>& uncommitted = {}) {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults><Blobs>";
    for (const std::string& name : names) {
        body += "<Blob><Name>" + xml_text(name) +
                "</Name><Properties><Content-Length>1</Content-Length></Properties></Blob>";
    }
    for (const std::string& name : uncommitted) {
        body += "<Blob><Name>" + xml_text(name) +
                "</Name><Properties><Content-Length>0</Content-Length><BlobType>BlockBlob</BlobType>"
                "</Properties></Blob>";
    }
    return body + "</Blobs><NextMarker/></EnumerationResults>";
}

json error_answer(int status, const std::string& code, const std::string& message) {
    return {{"status", status},
            {"content_type", "application/xml"},
            {"body", "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>" + code + "</Code><Message>" +
                         message + "</Message></Error>"}};
}

// A rule of the stand-in: the request it matches and the answer it gets.
json rule(json match, const json& answer) {
    match.update(answer);
    return match;
}

// The blob storage stand-in with one listing and its rules.
class StorageStandIn {
  public:
    StorageStandIn(const std::vector<std::string>& listed, const json& rules,
                   const std::vector<std::string>& uncommitted = {}) {
        std::string error;
        stand_in_ = blob_peers::BlobStandIn::start(
            {{"listing", {{"", listing(listed, uncommitted)}}}, {"rules", rules}}, error);
        EXPECT_TRUE(stand_in_) << error;
    }
    std::string sas_url() const { return blob_peers::as_handed_over(stand_in_->sas_url()); }
    std::vector<json> requests() const { return stand_in_->requests(); }
    std::vector<json> requests(const std::string& method) const {
        std::vector<json> found;
        for (const json& request : stand_in_->requests()) {
            if (request["method"] == method) found.push_back(request);
        }
        return found;
    }
    // The blob names of the requests of one kind, in order.
    std::vector<std::string> blob_names(const std::string& method, const std::string& comp) const {
        std::vector<std::string> names;
        for (const json& request : stand_in_->requests(method, comp)) {
            names.push_back(request["path"].get<std::string>().substr(std::strlen("/pubs/")));
        }
        return names;
    }

  private:
    std::unique_ptr<blob_peers::BlobStandIn> stand_in_;
};

PublishSession session_for(const std::string& sas_url, const char* blob_prefix = prefix,
                           int64_t quota = 100) {
    PublishSession session{};
    std::strcpy(session.id, "p1");
    std::snprintf(session.sas, sizeof session.sas, "%s", sas_url.c_str());
    std::snprintf(session.blob_prefix, sizeof session.blob_prefix, "%s", blob_prefix);
    session.quota = quota;
    return session;
}

void record(const RenderFolder& folder, const std::string& name) {
    std::string path = folder.file(name);
    update_sync_entry(folder.file("sync.xml").c_str(), "p1", name.c_str(), file_get_modified_ts(path.c_str()),
                      file_size(path.c_str()), false);
}

// Writes the file and records it in sync.xml as it now is.
void write_recorded(const RenderFolder& folder, const std::string& name, const std::string& content) {
    folder.write(name, content);
    record(folder, name);
}

std::vector<std::string> recorded(const RenderFolder& folder) {
    qv_vector<ft_entry> list;
    read_sync_list(list, xmlReadFile(folder.file("sync.xml").c_str(), nullptr, 0));
    std::vector<std::string> names;
    for (uint32_t i = 0; i < list.count; ++i) names.emplace_back(list.items[i].name);
    return names;
}

// How many times `part` occurs in `text`.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::string in_prefix(const std::string& name) {
    return std::string(prefix) + "/" + name;
}

TEST(PublicationSyncTest, NewPublicationDeletesEachListedNameOnceThenUploadsEveryFile) {
    // old.mp4 is listed twice (a snapshot); the service answers the second distinct name as
    // already gone.
    StorageStandIn storage(
        {in_prefix("old.mp4"), in_prefix("old.mp4"), in_prefix("gone.jpg"), in_prefix("a.mp4")},
        json::array({rule(json{{"method", "DELETE"}, {"nth", 2}},
                          error_answer(404, "BlobNotFound", "The specified blob does not exist."))}));
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    write_recorded(folder, "a.mp4", "aaa");
    write_recorded(folder, "b.mp4", "bb");

    EXPECT_TRUE(synchronize_publication(folder.path().c_str(), session_for(storage.sas_url()), true))
        << harness.log();
    EXPECT_EQ(storage.blob_names("DELETE", ""),
              (std::vector<std::string>{in_prefix("old.mp4"), in_prefix("gone.jpg"), in_prefix("a.mp4")}));
    EXPECT_EQ(storage.blob_names("PUT", "blocklist"),
              (std::vector<std::string>{in_prefix("a.mp4"), in_prefix("b.mp4")}));
    std::string log = harness.log();
    EXPECT_NE(log.find("Files on remote side: 4"), std::string::npos);
    EXPECT_NE(log.find("Removing all remote files, as this is a new publication"), std::string::npos);
    EXPECT_EQ(occurrences(log, "Deleting remote file: " + in_prefix("old.mp4") + "\n"), 1u) << log;
    EXPECT_EQ(log.find("Failed to delete"), std::string::npos);
    EXPECT_NE(log.find("Files to upload: 2 (5 bytes in total)"), std::string::npos);
    EXPECT_EQ(harness.progress(), (publish_host::ProgressRecord{PUBLISH_STATUS_OK, 1.0, "", ""}));
}

struct ClearingFailureCase {
    const char* name;
    bool file_to_upload;
};
void PrintTo(const ClearingFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class ClearingFailureTest : public ::testing::TestWithParam<ClearingFailureCase> {};

TEST_P(ClearingFailureTest, StopsTheDeletionsAndCountsOnlyWhenNothingIsUploadedAfterwards) {
    StorageStandIn storage(
        {in_prefix("x.mp4"), in_prefix("y.mp4")},
        json::array({rule(json{{"method", "DELETE"}}, error_answer(500, "InternalError", "Busy"))}));
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    if (GetParam().file_to_upload) folder.write("a.mp4", "aaa");

    bool result = synchronize_publication(folder.path().c_str(), session_for(storage.sas_url()), true);
    EXPECT_EQ(result, GetParam().file_to_upload);
    EXPECT_EQ(storage.blob_names("DELETE", "").size(), 1u);
    EXPECT_TRUE(harness.logged("ERROR: Failed to delete file: " + in_prefix("x.mp4")));
    EXPECT_TRUE(harness.logged("ERROR: Error: InternalError"));
    EXPECT_EQ(storage.blob_names("PUT", "blocklist").size(), GetParam().file_to_upload ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Folders, ClearingFailureTest,
                         ::testing::Values(ClearingFailureCase{"WithAFileToUpload", true},
                                           ClearingFailureCase{"WithNothingToUpload", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PublicationSyncTest, FailedUploadStopsTheRunAndKeepsTheRecordOfEarlierFiles) {
    StorageStandIn storage({}, json::array({rule(json{{"method", "PUT"}, {"comp", "block"}, {"nth", 2}},
                                                 error_answer(500, "InternalError", "Disk full"))}));
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    folder.write("a.mp4", "aaa");
    folder.write("b.mp4", "bbb");
    folder.write("c.mp4", "ccc");

    EXPECT_FALSE(synchronize_publication(folder.path().c_str(), session_for(storage.sas_url()), false));
    EXPECT_EQ(recorded(folder), std::vector<std::string>{"a.mp4"});
    EXPECT_EQ(storage.blob_names("PUT", "block"),
              (std::vector<std::string>{in_prefix("a.mp4"), in_prefix("b.mp4")}));
    auto last = harness.progress();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->status, PUBLISH_STATUS_ERROR);
    EXPECT_EQ(last->text, "Error: InternalError. Msg: Disk full. Expl: .");
    EXPECT_FALSE(harness.logged("Processed all files successfully"));
}

// How a refused block reaches the host and the log when the storage's answer holds no error
// document: by the final answer's status line, or, without a status line the client reads, as
// no answer at all.
struct RefusedBlockCase {
    const char* name;
    json answer;
    std::string code;
    std::string message;
};
void PrintTo(const RefusedBlockCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedBlockTest : public ::testing::TestWithParam<RefusedBlockCase> {};

TEST_P(RefusedBlockTest, IsReportedWithTheFinalAnswersStatus) {
    const RefusedBlockCase& c = GetParam();
    StorageStandIn storage({}, json::array({rule(json{{"method", "PUT"}, {"comp", "block"}}, c.answer)}));
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    folder.write("a.mp4", "aaa");

    EXPECT_FALSE(synchronize_publication(folder.path().c_str(), session_for(storage.sas_url()), false));
    EXPECT_EQ(harness.progress(),
              (publish_host::ProgressRecord{PUBLISH_STATUS_ERROR, 0.0,
                                            "Error: " + c.code + ". Msg: " + c.message + ". Expl: .", ""}));
    EXPECT_TRUE(harness.logged("ERROR: Error: " + c.code + "\n")) << harness.log();
    EXPECT_TRUE(harness.logged(": Msg: " + c.message + "\n")) << harness.log();
    EXPECT_TRUE(storage.blob_names("PUT", "blocklist").empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, RefusedBlockTest,
                         ::testing::Values(RefusedBlockCase{"ServerErrorWithoutBody",
                                                            {{"status", 500}},
                                                            "500",
                                                            "HTTP/1.1 500 Internal Server Error"},
                                           RefusedBlockCase{"NoStatusTheClientReads",
                                                            {{"status", 201}, {"version", "HTTP/1.0"}},
                                                            "NoResponseCode",
                                                            "Expected response code <201> but got nothing!"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PublicationSyncTest, FailedListingIsReportedWithTheServiceTextsAsTheyCame) {
    StorageStandIn storage(
        {}, json::array({rule(json{{"method", "GET"}},
                              error_answer(403, "AuthenticationFailed", "Signature\nnot valid \xc3\xa9"))}));
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    folder.write("a.mp4", "aaa");

    EXPECT_FALSE(synchronize_publication(folder.path().c_str(), session_for(storage.sas_url()), false));
    EXPECT_TRUE(harness.logged("ERROR: Error: AuthenticationFailed")) << harness.log();
    EXPECT_TRUE(harness.logged("Msg: Signaturenot valid \n")) << harness.log();
    auto last = harness.progress();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->status, PUBLISH_STATUS_ERROR);
    EXPECT_EQ(last->text, "Error: AuthenticationFailed. Msg: Signature\nnot valid \xc3\xa9. Expl: .");
    EXPECT_TRUE(storage.requests("PUT").empty());
}

class NoPrefixTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NoPrefixTest, IsRefusedBeforeAnythingIsListedOrDeleted) {
    StorageStandIn storage({"other/publication.mp4"}, json::array());
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    folder.write("a.mp4", "aaa");

    EXPECT_FALSE(
        synchronize_publication(folder.path().c_str(), session_for(storage.sas_url(), GetParam()), true));
    EXPECT_TRUE(storage.requests().empty());
    EXPECT_TRUE(harness.logged("ERROR: Publication has no blob prefix"));
    EXPECT_EQ(harness.progress(), (publish_host::ProgressRecord{PUBLISH_STATUS_ERROR, 0.0,
                                                                "Publication has no blob prefix", ""}));
}

INSTANTIATE_TEST_SUITE_P(Prefixes, NoPrefixTest, ::testing::Values("", "/", "\\/"));

struct QuotaCase {
    const char* name;
    int64_t quota;
    std::vector<size_t> sizes;
    bool passes;
};
void PrintTo(const QuotaCase& c, std::ostream* out) {
    *out << c.name;
}

class QuotaTest : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(QuotaTest, CountsOnlyTheBytesOfThisRun) {
    StorageStandIn storage({}, json::array());
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    for (size_t i = 0; i < GetParam().sizes.size(); ++i) {
        folder.write("f" + std::to_string(i), std::string(GetParam().sizes[i], 'x'));
    }
    const char* text =
        "Upload aborted. The server storage quota has been exceeded. Please contact Corvane support.";

    EXPECT_EQ(synchronize_publication(folder.path().c_str(),
                                      session_for(storage.sas_url(), prefix, GetParam().quota), false),
              GetParam().passes);
    EXPECT_EQ(harness.logged(std::string("ERROR: ") + text), !GetParam().passes);
    if (!GetParam().passes) {
        EXPECT_EQ(harness.progress(), (publish_host::ProgressRecord{PUBLISH_STATUS_ERROR, 0.0, text, ""}));
        EXPECT_TRUE(storage.requests("PUT").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, QuotaTest,
    ::testing::Values(QuotaCase{"ExactlyAtTheQuota", 1, {1048570, 6}, true},
                      QuotaCase{"OneByteOver", 1, {1048570, 7}, false},
                      QuotaCase{"NothingToUploadPassesAZeroQuota", 0, {0}, true},
                      QuotaCase{"ZeroQuota", 0, {1}, false},
                      QuotaCase{"NegativeQuotaCountsAsZero", -3, {1}, false},
                      QuotaCase{"LargestQuota", std::numeric_limits<int64_t>::max(), {5}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuotaBytesTest, SaturatesInsteadOfOverflowing) {
    EXPECT_EQ(quota_bytes(1), 1048576);
    EXPECT_EQ(quota_bytes(0), 0);
    EXPECT_EQ(quota_bytes(-1), 0);
    EXPECT_EQ(quota_bytes(std::numeric_limits<int64_t>::max() >> 20),
              (std::numeric_limits<int64_t>::max() >> 20) << 20);
    EXPECT_EQ(quota_bytes((std::numeric_limits<int64_t>::max() >> 20) + 1),
              std::numeric_limits<int64_t>::max());
    EXPECT_EQ(quota_bytes(std::numeric_limits<int64_t>::min()), 0);
}

TEST(PublicationSyncTest, UpdateDeletesDepartedBlobsAndUploadsFilesMissingRemotely) {
    StorageStandIn storage({in_prefix("old.mp4"), in_prefix("a.mp4")}, json::array());
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    write_recorded(folder, "a.mp4", "aaa");
    write_recorded(folder, "b.mp4", "bbbb");

    EXPECT_TRUE(synchronize_publication(folder.path().c_str(), session_for(storage.sas_url()), false));
    EXPECT_EQ(storage.blob_names("DELETE", ""), std::vector<std::string>{in_prefix("old.mp4")});
    EXPECT_EQ(storage.blob_names("PUT", "blocklist"), std::vector<std::string>{in_prefix("b.mp4")});
    EXPECT_TRUE(
        harness.logged("INFO : Deleting remote file (not in publication anymore): " + in_prefix("old.mp4")));
    EXPECT_TRUE(harness.logged("INFO : Files to update/upload: 1 (4 bytes in total)"));
}

// A file's blob name is the prefix as the service handed it out, "/" and the file name, joined as
// they stand; a listed blob holds the file when its name is that name as the storage keeps it (a
// backslash read as "/"). a.mp4 is recorded and stored, b.mp4 is new: only b.mp4 goes up, and of
// the listed blobs only those that are not a file's own are deleted.
struct PrefixNameCase {
    const char* label;
    const char* blob_prefix;
    std::vector<std::string> listed;
    std::vector<std::string> uploaded;  // as the requests name them
    std::vector<std::string> deleted;
};
void PrintTo(const PrefixNameCase& c, std::ostream* out) {
    *out << c.label;
}

class PrefixNameTest : public ::testing::TestWithParam<PrefixNameCase> {};

TEST_P(PrefixNameTest, BlobNamesJoinThePrefixAsTheServiceGaveIt) {
    const PrefixNameCase& c = GetParam();
    StorageStandIn storage(c.listed, json::array());
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    write_recorded(folder, "a.mp4", "aaa");
    folder.write("b.mp4", "bbbb");

    EXPECT_TRUE(
        synchronize_publication(folder.path().c_str(), session_for(storage.sas_url(), c.blob_prefix), false))
        << harness.log();
    EXPECT_EQ(storage.blob_names("PUT", "blocklist"), c.uploaded);
    EXPECT_EQ(storage.blob_names("DELETE", ""), c.deleted);
}

INSTANTIATE_TEST_SUITE_P(Prefixes, PrefixNameTest,
                         ::testing::Values(PrefixNameCase{"EndingInASlash",
                                                          "publications/p1/",
                                                          {"publications/p1//a.mp4", "publications/p1/a.mp4"},
                                                          {"publications/p1//b.mp4"},
                                                          {"publications/p1/a.mp4"}},
                                           PrefixNameCase{"WithABackslash",
                                                          "publications\\p1",
                                                          {"publications/p1/a.mp4", "publications/p1//a.mp4"},
                                                          {"publications%5Cp1/b.mp4"},
                                                          {"publications/p1//a.mp4"}}),
                         [](const auto& info) { return std::string(info.param.label); });

// Listed names that would address a blob outside the publication: elsewhere in the container, at
// its root, behind a dot segment (which a path may collapse) or behind a backslash (a deletion
// takes the name after the last one). Neither the clearing of a new publication nor an update
// deletes them; each is named in a WARN line. What lies within the prefix goes as before.
class NamesOutsideThePublicationTest : public ::testing::TestWithParam<bool> {};

TEST_P(NamesOutsideThePublicationTest, AreNeverDeleted) {
    const bool new_publication = GetParam();
    const std::vector<std::string> outside = {"publications/p1/../p2/poster.jpg",
                                              "publications/p1/./old.mp4",
                                              "publications/p1/sub/../../../evil.txt",
                                              "publications/p1/..",
                                              "publications/p1/a\\..\\..\\evil.txt",
                                              "publications/p10/x.mp4",
                                              "publications/p2/y.mp4",
                                              "evil.txt"};
    std::vector<std::string> listed = {in_prefix("old.mp4"), in_prefix("sub/x.mp4")};
    listed.insert(listed.end(), outside.begin(), outside.end());
    StorageStandIn storage(listed, json::array());
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    folder.write("a.mp4", "aaa");

    EXPECT_TRUE(
        synchronize_publication(folder.path().c_str(), session_for(storage.sas_url()), new_publication))
        << harness.log();
    EXPECT_EQ(storage.blob_names("DELETE", ""),
              (std::vector<std::string>{in_prefix("old.mp4"), in_prefix("sub/x.mp4")}));
    for (const std::string& name : outside) {
        EXPECT_TRUE(harness.logged("WARN : Not deleted (outside the publication): " + name + "\n"))
            << name << "\n"
            << harness.log();
    }
    EXPECT_EQ(storage.blob_names("PUT", "blocklist"), std::vector<std::string>{in_prefix("a.mp4")});
}

INSTANTIATE_TEST_SUITE_P(Runs, NamesOutsideThePublicationTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "NewPublication" : "Update"; });

// Names that hold line breaks or other control characters, which the storage keeps as they are,
// appear in every line that names a file or blob with those characters as \\xHH, so that no name
// starts a line of its own: the clearing of a new publication (its deletion refused), the upload,
// a link left out, and an update's deletions of a departed file's blob and of an emptied one's.
struct ControlNameCase {
    const char* label;
    std::string name;
    std::string shown;
};
void PrintTo(const ControlNameCase& c, std::ostream* out) {
    *out << c.label;
}

class ControlCharacterNameTest : public ::testing::TestWithParam<ControlNameCase> {};

TEST_P(ControlCharacterNameTest, IsEscapedInEveryLogLine) {
    const std::string& name = GetParam().name;
    const std::string& shown = GetParam().shown;
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    folder.write(name, "aaa");
    std::filesystem::create_symlink(folder.file(name), folder.file("link " + name));
    {
        StorageStandIn storage(
            {in_prefix(name)},
            json::array({rule(json{{"method", "DELETE"}}, error_answer(500, "InternalError", "Busy"))}));
        EXPECT_TRUE(synchronize_publication(folder.path().c_str(), session_for(storage.sas_url()), true));
        EXPECT_EQ(storage.blob_names("PUT", "blocklist").size(), 1u);
    }
    folder.write("empty " + name, "");
    {
        StorageStandIn storage({in_prefix(name), in_prefix("gone " + name), in_prefix("empty " + name)},
                               json::array());
        EXPECT_TRUE(synchronize_publication(folder.path().c_str(), session_for(storage.sas_url()), false));
        EXPECT_EQ(storage.blob_names("DELETE", "").size(), 2u);
    }

    const std::string log = harness.log();
    for (const std::string& line :
         {"INFO : Deleting remote file: " + in_prefix(shown) + "\n",
          "ERROR: Failed to delete file: " + in_prefix(shown) + "\n",
          "INFO : Uploading: " + shown + " (3 bytes)\n",
          "WARN : Skipped (not a regular file): link " + shown + "\n",
          "INFO : Deleting remote file (not in publication anymore): " + in_prefix("gone " + shown) + "\n",
          "INFO : Deleting remote file (empty now): " + in_prefix("empty " + shown) + "\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find(name), std::string::npos) << log;
    // Every line is a stamped line, a continuation line or a fold line.
    const std::regex whole_line(
        "([0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{2} (ERROR|WARN |INFO )| {17}| {15}# ): .*");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(std::regex_match(line, whole_line)) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ControlCharacterNameTest,
    ::testing::Values(ControlNameCase{"LineFeed", "new\nline.txt", "new\\x0Aline.txt"},
                      ControlNameCase{"CarriageReturn", "carriage\rreturn.txt", "carriage\\x0Dreturn.txt"},
                      ControlNameCase{"ForgedLine", "x\r\n00:00:00.00 INFO : Ready.txt",
                                      "x\\x0D\\x0A00:00:00.00 INFO : Ready.txt"},
                      ControlNameCase{"Tab", "tab\tstop.txt", "tab\\x09stop.txt"},
                      ControlNameCase{"Delete", "rub\x7fout.txt", "rub\\x7Fout.txt"},
                      ControlNameCase{"NextLine", "next\xc2\x85line.txt", "next\\xC2\\x85line.txt"}),
    [](const auto& info) { return std::string(info.param.label); });

// A file whose upload fails on this side is named in the error's message with its control
// characters as \\xHH, so that the log's "Msg:" line, which drops control characters, still
// names it whole; the host's status-4 record carries the same message. The file is removed right
// before its upload (it cannot be opened), cut short while its blocks go up, or too large for a
// blob.
struct LocalUploadFailureCase {
    const char* label;
    std::string code;
    std::string text;  // the message before the file's path
    void (*prepare)(const std::string& path);
    // Acts on the file at the records written during the run (the file name's own text, or an
    // empty one while blocks go up).
    void (*at_record)(const std::string& path, double progress, const std::string& text);
};
void PrintTo(const LocalUploadFailureCase& c, std::ostream* out) {
    *out << c.label;
}

constexpr const char* control_name = "new\nline.bin";
constexpr const char* control_name_shown = "new\\x0Aline.bin";

class LocalUploadFailureNameTest : public ::testing::TestWithParam<LocalUploadFailureCase> {
  protected:
    void TearDown() override { before_record = nullptr; }
};

TEST_P(LocalUploadFailureNameTest, NamesTheFileWithItsControlCharactersEscaped) {
    const LocalUploadFailureCase& c = GetParam();
    StorageStandIn storage({}, json::array());
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    const std::string path = folder.file(control_name);
    c.prepare(path);
    before_record = [&](double progress, const std::string& text) {
        if (c.at_record) c.at_record(path, progress, text);
    };

    EXPECT_FALSE(synchronize_publication(folder.path().c_str(),
                                         session_for(storage.sas_url(), prefix, int64_t{1} << 20), false));
    before_record = nullptr;
    const std::string message = c.text + folder.path() + "/" + control_name_shown;
    const std::string log = harness.log();
    EXPECT_NE(log.find("ERROR: Error: " + c.code + "\n                 : Msg: " + message + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("newline.bin"), std::string::npos) << log;
    EXPECT_EQ(harness.progress(),
              (publish_host::ProgressRecord{PUBLISH_STATUS_ERROR, 0.0,
                                            "Error: " + c.code + ". Msg: " + message + ". Expl: .", ""}));
    EXPECT_TRUE(storage.blob_names("PUT", "blocklist").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LocalUploadFailureNameTest,
    ::testing::Values(
        LocalUploadFailureCase{"CannotBeOpened", "FailedToOpen", "Failed to open file: ",
                               [](const std::string& path) { blob_peers::write_file(path, "aaa"); },
                               [](const std::string& path, double, const std::string& text) {
                                   if (text == control_name) std::filesystem::remove(path);
                               }},
        LocalUploadFailureCase{"ShrinksDuringItsUpload", "FileShrunk", "File got shorter during its upload: ",
                               [](const std::string& path) {
                                   blob_peers::write_file(path,
                                                          publisher_test::pattern_bytes(1048576 + 524288, 1));
                               },
                               [](const std::string& path, double progress, const std::string& text) {
                                   if (text.empty() && progress > 0)
                                       std::filesystem::resize_file(path, 1048576 + 10);
                               }},
        LocalUploadFailureCase{"TooBigForABlob", "FileTooBig",
                               "File is too big to upload (too many blob blocks): ",
                               [](const std::string& path) {
                                   blob_peers::write_file(path, "");
                                   std::filesystem::resize_file(path, 209715200001);
                               },
                               nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// sync.xml of the earlier publication vouches for blobs that a new publication deletes: it
// is gone before the first deletion, so a run that stops midway leaves no record of them.
TEST(PublicationSyncTest, NewPublicationDropsTheEarlierSyncListBeforeItDeletes) {
    StorageStandIn storage({in_prefix("a.mp4"), in_prefix("b.mp4")},
                           json::array({rule(json{{"method", "PUT"}, {"comp", "block"}},
                                             error_answer(500, "InternalError", "Disk full"))}));
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    write_recorded(folder, "a.mp4", "aaa");
    write_recorded(folder, "b.mp4", "bbb");

    EXPECT_FALSE(synchronize_publication(folder.path().c_str(), session_for(storage.sas_url()), true));
    EXPECT_EQ(storage.blob_names("DELETE", "").size(), 2u);
    EXPECT_FALSE(folder.exists("sync.xml")) << folder.read("sync.xml");
}

// Blocks sent without a commit (a run killed during its upload) are not the file: an update
// uploads it although sync.xml records it as unchanged.
TEST(PublicationSyncTest, AnUncommittedBlobDoesNotCountAsTheFilePublished) {
    StorageStandIn storage({in_prefix("b.mp4")}, json::array(), {in_prefix("a.mp4")});
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    write_recorded(folder, "a.mp4", "aaa");
    write_recorded(folder, "b.mp4", "b");

    EXPECT_TRUE(synchronize_publication(folder.path().c_str(), session_for(storage.sas_url()), false))
        << harness.log();
    EXPECT_EQ(storage.blob_names("PUT", "blocklist"), std::vector<std::string>{in_prefix("a.mp4")});
    EXPECT_TRUE(storage.requests("DELETE").empty());
    EXPECT_TRUE(harness.logged("INFO : Files on remote side: 2"));
    EXPECT_TRUE(harness.logged("INFO : Files to update/upload: 1 (3 bytes in total)")) << harness.log();
}

// Empty files are not stored: only a.mp4 has a blob.
TEST(PublicationSyncTest, UpToDateFolderUploadsNothingButRecordsItsEmptyFiles) {
    StorageStandIn storage({in_prefix("a.mp4")}, json::array());
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    folder.write("a.mp4", "aaa");
    folder.write("empty.txt", "");
    record(folder, "a.mp4");

    EXPECT_TRUE(synchronize_publication(folder.path().c_str(), session_for(storage.sas_url()), false));
    EXPECT_TRUE(storage.requests("PUT").empty());
    EXPECT_TRUE(storage.requests("DELETE").empty());
    EXPECT_TRUE(harness.logged("INFO : No need to upload files, we're completely up to date"));
    EXPECT_TRUE(harness.logged("INFO : Processed all files successfully"));
    EXPECT_EQ(recorded(folder), (std::vector<std::string>{"a.mp4", "empty.txt"}));
    EXPECT_EQ(harness.progress(), (publish_host::ProgressRecord{PUBLISH_STATUS_OK, 1.0, "", ""}));
}

// Against the real blob storage: a blob with snapshots is deleted once, and what is
// uploaded is what the folder holds, with the publication's metadata.
TEST(PublicationSyncAzuriteTest, NewPublicationOverSnapshotsLeavesExactlyTheFolder) {
    std::string error;
    auto azurite = blob_peers::Azurite::start(error);
    ASSERT_TRUE(azurite) << error;
    std::string sas_url = azurite->create_container("pubs", error);
    ASSERT_FALSE(sas_url.empty()) << error;
    RenderFolder folder;
    folder.write("poster.jpg", publisher_test::pattern_bytes(1000, 1));
    folder.write("clip one.mp4", publisher_test::pattern_bytes(2 * 1048576 + 3, 2));
    folder.write("stale.mp4", "stale");
    PublishSession session = session_for(blob_peers::as_handed_over(sas_url));
    {
        PublisherHarness first(folder.path());
        ASSERT_TRUE(synchronize_publication(folder.path().c_str(), session, true)) << first.log();
    }
    ASSERT_FALSE(azurite->snapshot("pubs", in_prefix("stale.mp4")).empty());
    ASSERT_FALSE(azurite->snapshot("pubs", in_prefix("clip one.mp4")).empty());
    std::filesystem::remove(folder.file("stale.mp4"));
    std::filesystem::remove(folder.file("publish.log"));

    PublisherHarness harness(folder.path());
    EXPECT_TRUE(synchronize_publication(folder.path().c_str(), session, true)) << harness.log();
    std::string log = harness.log();
    EXPECT_EQ(log.find("Failed to delete"), std::string::npos) << log;
    EXPECT_NE(log.find("Files on remote side: 5"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "Deleting remote file: " + in_prefix("stale.mp4") + "\n"), 1u) << log;
    EXPECT_EQ(azurite->list("pubs", prefix),
              (std::vector<std::string>{in_prefix("clip one.mp4"), in_prefix("poster.jpg")}));
    for (const char* name : {"poster.jpg", "clip one.mp4"}) {
        auto blob = azurite->get_blob("pubs", in_prefix(name));
        EXPECT_EQ(blob.status, 200);
        EXPECT_TRUE(blob.bytes == folder.read(name)) << name;
        EXPECT_EQ(blob.headers["x-ms-meta-pubid"], "p1");
    }
    EXPECT_EQ(azurite->get_blob("pubs", in_prefix("poster.jpg")).headers["content-type"], "image/jpeg");
}

TEST(UploadProgressTest, ReportsTheFractionWheneverTheCountMoves) {
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    sync_progress progress{0, 0, 200};
    auto fraction_after = [&](int64_t total_sent) {
        report_progress(-1.0, "unchanged", PUBLISH_STATUS_OK);
        on_upload_progress(total_sent, &progress);
        return harness.progress()->progress;
    };
    EXPECT_EQ(fraction_after(0), 0.0);
    EXPECT_EQ(fraction_after(50), 0.25);
    EXPECT_EQ(fraction_after(50), -1.0) << "a count that did not move is not reported";
    EXPECT_EQ(fraction_after(200), 1.0);
    EXPECT_EQ(progress.done, 200u);
}

// The records a host sees, in order: 0.0 after the summary line; for each file, a record before
// it with the fraction so far and its name, and, when it was handled, one after it with the new
// fraction; between the two, while its blocks go up, records with an empty text whenever the count
// of bytes sent moves; 1.0 at the end. A file that is up to date gives its first record only.
// Every record carries the publication's title and status 0.
class ProgressRecordsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string post =
            "<publish publishto=\"lumenraweb\"><title><![CDATA[Harbour at dusk]]></title></publish>";
        document_ =
            xmlReadMemory(post.data(), static_cast<int>(post.size()), nullptr, nullptr, XML_PARSE_NONET);
        ASSERT_NE(document_, nullptr);
        xml_read_texts(document_);
    }
    void TearDown() override {
        host_reading_records = nullptr;
        xml_release_texts();
        xmlFreeDoc(document_);
    }

    // Runs the update and returns the records written.
    std::vector<publish_host::ProgressRecord> synchronize(const RenderFolder& folder,
                                                          StorageStandIn& storage) {
        PublisherHarness harness(folder.path());
        records_written.clear();
        host_reading_records = &harness;
        EXPECT_TRUE(synchronize_publication(folder.path().c_str(), session_for(storage.sas_url()), false))
            << harness.log();
        host_reading_records = nullptr;
        return records_written;
    }

    static publish_host::ProgressRecord record(double fraction, const std::string& text) {
        return {PUBLISH_STATUS_OK, fraction, text, "Harbour at dusk"};
    }

    // The records without those written while blocks went up (empty texts between the first record
    // and the last), which must never make the fraction go back.
    static std::vector<publish_host::ProgressRecord> without_block_records(
        const std::vector<publish_host::ProgressRecord>& records) {
        std::vector<publish_host::ProgressRecord> kept;
        for (size_t i = 0; i < records.size(); ++i) {
            if (i > 0) {
                EXPECT_GE(records[i].progress, records[i - 1].progress) << "record " << i;
            }
            const bool during_upload = i > 0 && i + 1 < records.size() && records[i].text.empty();
            if (during_upload) {
                EXPECT_EQ(records[i].status, PUBLISH_STATUS_OK);
                EXPECT_EQ(records[i].title, "Harbour at dusk");
            } else {
                kept.push_back(records[i]);
            }
        }
        return kept;
    }

    xmlDocPtr document_ = nullptr;
};

TEST_F(ProgressRecordsTest, EachFileIsReportedBeforeAndAfterItAndEachBlockAsItGoesUp) {
    StorageStandIn storage({in_prefix("poster.jpg")}, json::array());
    RenderFolder folder;
    write_recorded(folder, "poster.jpg", "poster");
    const size_t two_blocks = 1048576 + 524288;
    folder.write("a.mp4", publisher_test::pattern_bytes(two_blocks, 1));
    folder.write("b.txt", "");
    folder.write("c.mp4", "ccc");
    const double after_a = static_cast<double>(two_blocks) / static_cast<double>(two_blocks + 3);

    const auto records = synchronize(folder, storage);
    EXPECT_EQ(without_block_records(records),
              (std::vector<publish_host::ProgressRecord>{
                  record(0.0, ""), record(0.0, "poster.jpg"), record(0.0, "a.mp4"), record(after_a, "a.mp4"),
                  record(after_a, "b.txt"), record(after_a, "b.txt"), record(after_a, "c.mp4"),
                  record(1.0, "c.mp4"), record(1.0, "")}));
    // While a.mp4 goes up, a record follows each block: the last one has all of its bytes.
    const auto before_a = std::find(records.begin(), records.end(), record(0.0, "a.mp4"));
    const auto end_of_a = std::find(before_a, records.end(), record(after_a, "a.mp4"));
    ASSERT_NE(end_of_a, records.end());
    std::vector<double> during_a;
    for (auto it = before_a + 1; it != end_of_a; ++it) during_a.push_back(it->progress);
    ASSERT_GE(during_a.size(), 2u);
    EXPECT_EQ(during_a.back(), after_a);
    EXPECT_TRUE(
        std::any_of(during_a.begin(), during_a.end(), [&](double f) { return f > 0 && f < after_a; }));
}

TEST_F(ProgressRecordsTest, AFolderThatIsUpToDateGivesOneRecordPerFile) {
    StorageStandIn storage({in_prefix("poster.jpg"), in_prefix("a.mp4")}, json::array());
    RenderFolder folder;
    write_recorded(folder, "poster.jpg", "poster");
    write_recorded(folder, "a.mp4", "aaa");

    EXPECT_EQ(synchronize(folder, storage),
              (std::vector<publish_host::ProgressRecord>{record(0.0, ""), record(0.0, "poster.jpg"),
                                                         record(0.0, "a.mp4"), record(1.0, "")}));
}

// Against the real blob storage, with a signature that grants no deletion (sp=rwl): an update whose
// folder has lost h.bin cannot delete its blob. The refusal is reported as the clearing of a new
// publication reports it (an ERROR line naming the blob and one with the storage's code, a status-4
// record with the storage's texts), and the run goes on: an update's deletions never decide the
// result, so a file still goes up and the run ends as it would have without the deletion.
struct RefusedDeletionCase {
    const char* name;
    bool file_to_upload;
};
void PrintTo(const RefusedDeletionCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedUpdateDeletionTest : public ::testing::TestWithParam<RefusedDeletionCase> {
  protected:
    void TearDown() override { host_reading_records = nullptr; }
};

TEST_P(RefusedUpdateDeletionTest, IsReportedAndTheRunGoesOn) {
    std::string error;
    auto azurite = blob_peers::Azurite::start(error);
    ASSERT_TRUE(azurite) << error;
    const std::string granted = azurite->create_container("pubs", error);
    ASSERT_FALSE(granted.empty()) << error;
    const std::string without_deletion = azurite->sas_url("pubs", "rwl");
    ASSERT_FALSE(without_deletion.empty());
    RenderFolder folder;
    folder.write("a.bin", "aaa");
    folder.write("h.bin", "hhh");
    {
        PublisherHarness first(folder.path());
        ASSERT_TRUE(synchronize_publication(folder.path().c_str(),
                                            session_for(blob_peers::as_handed_over(granted)), true))
            << first.log();
    }
    std::filesystem::remove(folder.file("h.bin"));
    std::filesystem::remove(folder.file("publish.log"));
    if (GetParam().file_to_upload) folder.write("b.bin", "bbbb");

    PublisherHarness harness(folder.path());
    records_written.clear();
    host_reading_records = &harness;
    EXPECT_TRUE(synchronize_publication(folder.path().c_str(),
                                        session_for(blob_peers::as_handed_over(without_deletion)), false))
        << harness.log();
    host_reading_records = nullptr;

    const std::string log = harness.log();
    const std::string code = "AuthorizationPermissionMismatch";
    const std::string message =
        "This request is not authorized to perform this operation using this permission.";
    for (const std::string& line :
         {"INFO : Deleting remote file (not in publication anymore): " + in_prefix("h.bin") + "\n",
          "ERROR: Failed to delete file: " + in_prefix("h.bin") + "\n",
          "ERROR: Error: " + code + "\n                 : Msg: " + message}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    std::vector<publish_host::ProgressRecord> refusals;
    std::copy_if(records_written.begin(), records_written.end(), std::back_inserter(refusals),
                 [](const auto& record) { return record.status == PUBLISH_STATUS_ERROR; });
    ASSERT_EQ(refusals.size(), 1u) << log;
    EXPECT_EQ(refusals[0].text.rfind("Error: " + code + ". Msg: " + message + "\nRequestId:", 0), 0u)
        << refusals[0].text;
    EXPECT_TRUE(refusals[0].text.ends_with(". Expl: .")) << refusals[0].text;
    ASSERT_FALSE(records_written.empty());
    EXPECT_EQ(records_written.back(), (publish_host::ProgressRecord{PUBLISH_STATUS_OK, 1.0, "", ""}));
    EXPECT_TRUE(harness.logged("INFO : Processed all files successfully\n"));

    std::vector<std::string> stored = {in_prefix("a.bin"), in_prefix("h.bin")};
    if (GetParam().file_to_upload) stored.insert(stored.begin() + 1, in_prefix("b.bin"));
    EXPECT_EQ(azurite->list("pubs", prefix), stored);
    if (GetParam().file_to_upload) {
        EXPECT_EQ(azurite->get_blob("pubs", in_prefix("b.bin")).bytes, "bbbb");
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, RefusedUpdateDeletionTest,
                         ::testing::Values(RefusedDeletionCase{"WithAFileToUpload", true},
                                           RefusedDeletionCase{"WithNothingToUpload", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrintAzureErrorTest, KeepsPrintableAsciiOnlyAndSkipsEmptyParts) {
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    az_error error;
    error.code = "Code\x01\x7f";
    error.message = "caf\xc3\xa9\r\nline";
    print_azure_error(error);
    std::string log = harness.log();
    EXPECT_NE(log.find("ERROR: Error: Code\n"), std::string::npos) << log;
    EXPECT_NE(log.find(": Msg: cafline\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Expl:"), std::string::npos);
}

}  // namespace

// The linker routes the publisher's calls of report_progress (by its mangled name, as the test's
// link options give it) through here: the record is written as always, then read back from the
// block as the host reads it, while a test reads them.
extern "C" bool __real__Z15report_progressdPKci(double progress, const char* text, int status);
extern "C" bool __wrap__Z15report_progressdPKci(double progress, const char* text, int status) {
    if (before_record) before_record(progress, text ? text : "");
    const bool written = __real__Z15report_progressdPKci(progress, text, status);
    if (host_reading_records) {
        if (auto record = host_reading_records->progress()) records_written.push_back(*record);
    }
    return written;
}

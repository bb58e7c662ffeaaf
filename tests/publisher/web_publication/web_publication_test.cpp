// Publications from end to end: the real LumenraPublish, started by publish_host, publishes
// render folders to the web-service stand-in and a real Azurite (through the stand-in's
// relay, which can stall a transfer midway).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "blob_peers.h"
#include "host_run.h"
#include "peer_process.h"
#include "render_folder.h"
#include "test_certificates.h"
#include "veltservices.h"
#include "web_service_stand_in.h"

using namespace std::chrono_literals;
using nlohmann::json;
using publisher_test::HostRun;
using publisher_test::pattern_bytes;
using publisher_test::read_all;
using publisher_test::RenderFolder;
using publisher_test::WebServiceStandIn;

namespace fs = std::filesystem;

namespace {

constexpr const char* container = "publications";
constexpr const char* user = "ada@example.org";
constexpr const char* password = "Pw-9f2c!kq7 zx";

struct RunResult {
    int exit_code;
    std::string output;  // publish_host's lines: answers and progress records
    std::string log;     // what this run appended to publish.log
};

// One Azurite, one web-service stand-in in front of it, and the installation's settings,
// for every test of the program.
class WebPublicationTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        azurite_ = blob_peers::Azurite::start(error).release();
        ASSERT_TRUE(azurite_) << error;
        sas_url_ = azurite_->create_container(container, error);
        ASSERT_FALSE(sas_url_.empty()) << error;
        settings_ = new peers::TempFolder();
        // The service answers HTTPS, with a certificate of an authority that only the
        // installation's ca_file setting (and this test process) trusts.
        auto certificates = peers::make_test_certificates(settings_->path(), error);
        ASSERT_TRUE(certificates) << error;
        qv_http_set_ca_file(certificates->ca_certificate.c_str());
        std::string storage = azurite_->service_url();
        stand_in_ = new std::optional<WebServiceStandIn>(
            WebServiceStandIn::start({user, password, sas_url_, storage.substr(storage.rfind('/') + 1),
                                      certificates->server_certificate, certificates->server_key},
                                     error));
        ASSERT_TRUE(*stand_in_) << error;
        fs::create_directory(settings_->file("tmp"), error_code_);
        fs::permissions(settings_->file("tmp"), fs::perms::owner_all);
        ipc_namespace_ = "-wpt" + std::to_string(getpid());
        std::ofstream(settings_->file("publish.conf")) << "web_service_url = " << (**stand_in_).base_url()
                                                       << "\nca_file = " << certificates->ca_certificate
                                                       << "\nipc_namespace = " << ipc_namespace_ << "\n";
        std::ofstream(settings_->file("password")) << password << "\n";
    }
    static void TearDownTestSuite() {
        delete stand_in_;
        delete azurite_;
        delete settings_;
    }
    void SetUp() override {
        ASSERT_TRUE(azurite_ && stand_in_ && *stand_in_);
        ASSERT_TRUE(reset_service());
        write_post_xml(folder_);
    }

    // The stand-in's answers as a working service gives them.
    static bool reset_service() {
        return service().set({{"login_status", nullptr},
                              {"login_body", nullptr},
                              {"login_empty_body", false},
                              {"omit", json::array()},
                              {"quota", "1024"},
                              {"blob_prefix", nullptr},
                              {"activation_status", nullptr},
                              {"activation_body", nullptr},
                              {"new_id", nullptr}});
    }

    static WebServiceStandIn& service() { return **stand_in_; }
    static publisher_test::RelayControl& relay() { return service().storage_relay(); }

    static void write_post_xml(const RenderFolder& folder) {
        folder.write(
            "post.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<publish publishto=\"lumenraweb\">"
            "<title><![CDATA[Harbour at dusk]]></title><description><![CDATA[Five files]]></description>"
            "</publish>\n");
    }

    std::vector<std::string> host_arguments(const RenderFolder& folder, bool new_publication) const {
        std::vector<std::string> arguments = {"--folder", folder.path(),     "--user",
                                              user,       "--password-file", settings_->file("password"),
                                              "--ns",     ipc_namespace_};
        if (new_publication) arguments.push_back("--new");
        return arguments;
    }
    std::vector<std::string> host_environment(const std::string& settings_file = "") const {
        return {"LUMENRA_PUBLISH_CONFIG=" +
                    (settings_file.empty() ? settings_->file("publish.conf") : settings_file),
                "TMPDIR=" + settings_->file("tmp")};
    }

    // Starts a run without waiting for it; `settings_file` replaces the suite's settings, and a
    // file-size limit makes the run's files meet a full disk at that size (HostRun).
    std::unique_ptr<HostRun> start(const RenderFolder& folder, bool new_publication,
                                   const std::string& settings_file = "",
                                   std::optional<uint64_t> file_size_limit = std::nullopt) {
        log_before_ = read_all(folder.file("publish.log")).size();
        return std::make_unique<HostRun>(host_arguments(folder, new_publication),
                                         host_environment(settings_file), settings_->file("host_output.txt"),
                                         file_size_limit);
    }
    RunResult finish(HostRun& run, const RenderFolder& folder) {
        int code = run.wait();
        return {code, run.output(), read_all(folder.file("publish.log")).substr(log_before_)};
    }
    RunResult publish(const RenderFolder& folder, bool new_publication = false) {
        auto run = start(folder, new_publication);
        return finish(*run, folder);
    }

    // The file names uploaded by a run, in order.
    static std::vector<std::string> uploaded(const RunResult& result) {
        std::vector<std::string> names;
        std::regex line("INFO : Uploading: (.*) \\(\\d+ bytes\\)");
        for (std::sregex_iterator it(result.log.begin(), result.log.end(), line), end; it != end; ++it) {
            names.push_back((*it)[1]);
        }
        return names;
    }
    // The blob prefix the service handed to the last login.
    static std::string prefix_of(const RenderFolder& folder) {
        std::smatch id;
        std::string post = folder.read("post.xml");
        if (!std::regex_search(post, id, std::regex(" id=\"([^\"]+)\""))) return "";
        return "publications/" + id[1].str();
    }
    // Every blob under the prefix holds exactly its file, and nothing else is stored there.
    static void expect_blobs_match(const RenderFolder& folder, const std::string& prefix,
                                   const std::vector<std::string>& names) {
        std::vector<std::string> expected;
        for (const std::string& name : names) expected.push_back(prefix + "/" + name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(azurite_->list(container, prefix), expected);
        for (const std::string& name : names) {
            auto blob = azurite_->get_blob(container, prefix + "/" + name);
            EXPECT_EQ(blob.status, 200) << name;
            EXPECT_TRUE(blob.bytes == folder.read(name)) << name << " differs from its blob";
        }
    }
    // Every file sync.xml records is stored under the prefix, committed, with the file's bytes.
    static void expect_sync_vouches_only_for_stored_files(const RenderFolder& folder,
                                                          const std::string& prefix) {
        const std::string sync = folder.read("sync.xml");
        std::regex entry("filename=\"([^\"]+)\"");
        for (std::sregex_iterator it(sync.begin(), sync.end(), entry), end; it != end; ++it) {
            const std::string name = (*it)[1];
            auto blob = azurite_->get_blob(container, prefix + "/" + name);
            EXPECT_EQ(blob.status, 200) << "sync.xml vouches for " << name << ", which is not stored";
            EXPECT_TRUE(blob.bytes == folder.read(name))
                << "sync.xml vouches for " << name << ", stored otherwise";
        }
    }
    // Publishes the fixture's folder with a full disk one byte past the size the file `saved` has
    // now, and checks what a save cut short must leave: the failed save logged, the file as it was.
    RunResult publish_on_a_full_disk(const std::string& saved, bool new_publication) {
        const std::string old_text = folder_.read(saved);
        auto run = start(folder_, new_publication, "", old_text.size() + 1);
        RunResult result = finish(*run, folder_);
        EXPECT_NE(result.log.find("ERROR: Failed to save file <" + folder_.file(saved) + ">\n"),
                  std::string::npos)
            << result.log;
        EXPECT_TRUE(folder_.read(saved) == old_text) << saved << " was replaced";
        return result;
    }
    static std::string last_progress_line(const std::string& output) {
        std::string last;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("progress ", 0) == 0) last = line;
        }
        return last;
    }

    static inline blob_peers::Azurite* azurite_ = nullptr;
    static inline std::string sas_url_;  // the container's, as issued
    static inline std::optional<WebServiceStandIn>* stand_in_ = nullptr;
    static inline peers::TempFolder* settings_ = nullptr;
    static inline std::string ipc_namespace_;
    static inline std::error_code error_code_;

    RenderFolder folder_;
    size_t log_before_ = 0;
};

TEST_F(WebPublicationTest, FirstPublicationUploadsEveryFileAndIsActivated) {
    const std::map<std::string, size_t> files = {{"poster.jpg", 48000},
                                                 {"empty.txt", 0},
                                                 {"notes.txt", 1},
                                                 {"preview.mp4", 1048577},
                                                 {"feature.mp4", 20 * 1000 * 1000}};
    uint32_t seed = 1;
    for (const auto& [name, size] : files) folder_.write(name, pattern_bytes(size, seed++));

    RunResult result = publish(folder_, true);
    ASSERT_EQ(result.exit_code, 0) << result.output << result.log;
    EXPECT_EQ(last_progress_line(result.output), "progress 1 status 0 ");
    EXPECT_EQ(uploaded(result),
              (std::vector<std::string>{"poster.jpg", "feature.mp4", "notes.txt", "preview.mp4"}));
    EXPECT_NE(result.log.find("INFO : Ready"), std::string::npos);

    std::string post = folder_.read("post.xml");
    EXPECT_NE(post.find(" id=\""), std::string::npos) << post;
    EXPECT_NE(post.find(" action=\"activate\""), std::string::npos) << post;
    EXPECT_EQ(post.find("uid="), std::string::npos) << post;
    EXPECT_EQ(post.find("pwd="), std::string::npos) << post;
    std::string prefix = prefix_of(folder_);
    expect_blobs_match(folder_, prefix, {"poster.jpg", "feature.mp4", "notes.txt", "preview.mp4"});
    json activations = service().state()["activations"];
    ASSERT_FALSE(activations.empty());
    EXPECT_EQ("publications/" + activations.back()["id"].get<std::string>(), prefix);
    EXPECT_TRUE(activations.back()["accepted"].get<bool>());

    // The password reached the service, and nothing of the render folder, the log or the
    // temporary folder holds it.
    for (const fs::path& root : {fs::path(folder_.path()), fs::path(settings_->file("tmp"))}) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            EXPECT_EQ(read_all(entry.path()).find(password), std::string::npos) << entry.path();
        }
    }
    EXPECT_TRUE(fs::exists(settings_->file("tmp")));
}

TEST_F(WebPublicationTest, UpdatesUploadOnlyWhatChangedAndDeleteWhatLeft) {
    folder_.write("poster.jpg", pattern_bytes(3000, 1));
    folder_.write("a.mp4", pattern_bytes(1500000, 2));
    folder_.write("b.mp4", pattern_bytes(2000, 3));
    folder_.write("c.txt", "c");
    ASSERT_EQ(publish(folder_, true).exit_code, 0);
    std::string prefix = prefix_of(folder_);

    RunResult unchanged = publish(folder_);
    EXPECT_EQ(unchanged.exit_code, 0) << unchanged.log;
    EXPECT_TRUE(uploaded(unchanged).empty());
    EXPECT_NE(unchanged.log.find("No need to upload files, we're completely up to date"), std::string::npos);

    folder_.write("b.mp4", pattern_bytes(2001, 4));
    fs::remove(folder_.file("c.txt"));
    RunResult changed = publish(folder_);
    EXPECT_EQ(changed.exit_code, 0) << changed.log;
    EXPECT_EQ(uploaded(changed), std::vector<std::string>{"b.mp4"});
    EXPECT_NE(changed.log.find("Deleting remote file (not in publication anymore): " + prefix + "/c.txt"),
              std::string::npos);
    expect_blobs_match(folder_, prefix, {"poster.jpg", "a.mp4", "b.mp4"});

    // A sync list that cannot be read vouches for nothing: everything goes up again.
    folder_.write("sync.xml", "<publish id=\"x\"><file>");
    RunResult unreadable = publish(folder_);
    EXPECT_EQ(unreadable.exit_code, 0) << unreadable.log;
    EXPECT_EQ(uploaded(unreadable), (std::vector<std::string>{"poster.jpg", "a.mp4", "b.mp4"}));
    EXPECT_TRUE(uploaded(publish(folder_)).empty());
}

TEST_F(WebPublicationTest, NewPublicationClearsStaleBlobsUnderItsPrefix) {
    ASSERT_TRUE(service().set({{"blob_prefix", "publications/reused"}}));
    RenderFolder earlier;
    write_post_xml(earlier);
    earlier.write("old-1.mp4", pattern_bytes(5000, 1));
    earlier.write("shared.mp4", pattern_bytes(6000, 2));
    ASSERT_EQ(publish(earlier, true).exit_code, 0);

    folder_.write("shared.mp4", pattern_bytes(6000, 3));
    folder_.write("new.mp4", pattern_bytes(7000, 4));
    RunResult result = publish(folder_, true);
    EXPECT_EQ(result.exit_code, 0) << result.log;
    EXPECT_NE(result.log.find("Removing all remote files, as this is a new publication"), std::string::npos);
    expect_blobs_match(folder_, "publications/reused", {"new.mp4", "shared.mp4"});
}

// A blob under the prefix holds a file only under the file's own name: the prefix as the service
// hands it out, "/" and the file name, as the storage keeps that name (a backslash read as "/").
// The first publication stores exactly those names; an unchanged update then sends and deletes
// nothing. With the blob of x.bin gone and other blobs beside the publication (one in a folder
// below the prefix, one behind a doubled "/", and where the prefix ends in "/", the name without
// it), an update stores x.bin again and deletes them, and an unchanged update then sends nothing.
struct PrefixCase {
    const char* label;
    json handed_out;     // null: the service's own, "publications/<id>"
    std::string stored;  // what the stored names begin with, before "/" and the file name
    std::vector<std::string> other_blobs;
};
void PrintTo(const PrefixCase& c, std::ostream* out) {
    *out << c.label;
}

class BlobNameTest : public WebPublicationTest, public ::testing::WithParamInterface<PrefixCase> {
  protected:
    // An update of the unchanged folder: nothing sent, nothing deleted, the storage as it was.
    void expect_unchanged_update_moves_nothing(const std::string& stored) {
        const auto before = azurite_->digests(container, stored);
        ASSERT_TRUE(before);
        RunResult again = publish(folder_);
        EXPECT_EQ(again.exit_code, 0) << again.log;
        EXPECT_TRUE(uploaded(again).empty()) << again.log;
        EXPECT_EQ(again.log.find("Deleting remote file"), std::string::npos) << again.log;
        EXPECT_EQ(azurite_->digests(container, stored), before);
    }
};

TEST_P(BlobNameTest, OnlyTheBlobOfAFilesWholeNameHoldsIt) {
    ASSERT_TRUE(service().set({{"blob_prefix", GetParam().handed_out}}));
    folder_.write("x.bin", pattern_bytes(3000, 1));
    folder_.write("w.bin", pattern_bytes(4000, 2));
    RunResult first = publish(folder_, true);
    ASSERT_EQ(first.exit_code, 0) << first.log;
    const std::string stored = GetParam().stored.empty() ? prefix_of(folder_) : GetParam().stored;
    expect_blobs_match(folder_, stored, {"w.bin", "x.bin"});
    expect_unchanged_update_moves_nothing(stored);

    std::vector<std::string> others = {stored + "/sub/x.bin", stored + "//w.bin"};
    others.insert(others.end(), GetParam().other_blobs.begin(), GetParam().other_blobs.end());
    // Each holds the bytes of the file its name ends with.
    for (const std::string& other : others) {
        ASSERT_TRUE(azurite_->put_blob(container, other, folder_.read(fs::path(other).filename().string())));
    }
    ASSERT_TRUE(azurite_->delete_blob(container, stored + "/x.bin"));

    RunResult update = publish(folder_);
    EXPECT_EQ(update.exit_code, 0) << update.log;
    EXPECT_EQ(uploaded(update), std::vector<std::string>{"x.bin"}) << update.log;
    for (const std::string& other : others) {
        EXPECT_NE(
            update.log.find("INFO : Deleting remote file (not in publication anymore): " + other + "\n"),
            std::string::npos)
            << other << "\n"
            << update.log;
    }
    expect_blobs_match(folder_, stored, {"w.bin", "x.bin"});
    expect_sync_vouches_only_for_stored_files(folder_, stored);
    expect_unchanged_update_moves_nothing(stored);
}

INSTANTIATE_TEST_SUITE_P(Prefixes, BlobNameTest,
                         ::testing::Values(PrefixCase{"OfTheService", nullptr, "", {}},
                                           PrefixCase{"EndingInASlash", "pub1/", "pub1/", {"pub1/w.bin"}},
                                           PrefixCase{"WithABackslash", "pub\\1", "pub/1", {}}),
                         [](const auto& info) { return std::string(info.param.label); });

// A transfer is caught in the middle: the relay holds the feature file's bytes.
class InterruptedUploadTest : public WebPublicationTest {
  protected:
    void SetUp() override {
        WebPublicationTest::SetUp();
        folder_.write("a.mp4", pattern_bytes(100000, 1));
        folder_.write("feature.mp4", pattern_bytes(8 * 1048576, 2));
        folder_.write("z.mp4", pattern_bytes(100000, 3));
    }
    // Starts the run and waits until the relay stalls inside the feature file.
    std::unique_ptr<HostRun> start_and_stall() {
        uint64_t forwarded = relay().state()["forwarded"].get<uint64_t>();
        EXPECT_TRUE(relay().stall(3 * 1048576));
        auto run = start(folder_, true);
        for (auto deadline = std::chrono::steady_clock::now() + 60s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
            json state = relay().state();
            if (state["stalled"].get<bool>() && state["forwarded"].get<uint64_t>() > forwarded) return run;
        }
        ADD_FAILURE() << "the upload never reached the stall";
        return run;
    }
    void expect_rerun_completes() {
        RunResult rerun = publish(folder_);
        EXPECT_EQ(rerun.exit_code, 0) << rerun.log;
        EXPECT_EQ(uploaded(rerun), (std::vector<std::string>{"feature.mp4", "z.mp4"}));
        expect_blobs_match(folder_, prefix_of(folder_), {"a.mp4", "feature.mp4", "z.mp4"});
    }
    void TearDown() override { relay().release(true); }
};

TEST_F(InterruptedUploadTest, PublisherKilledMidUploadThenRerunCompletes) {
    auto run = start_and_stall();
    pid_t publisher = run->publisher_pid();
    ASSERT_GT(publisher, 0);
    ASSERT_EQ(kill(publisher, SIGKILL), 0);
    EXPECT_EQ(run->wait(), 128 + SIGKILL);
    ASSERT_TRUE(relay().release(true));

    std::string sync = folder_.read("sync.xml");
    EXPECT_NE(sync.find("filename=\"a.mp4\""), std::string::npos) << sync;
    EXPECT_EQ(sync.find("feature.mp4"), std::string::npos) << "an uncommitted file is never recorded";
    expect_rerun_completes();
}

TEST_F(InterruptedUploadTest, StorageLostMidUploadIsReportedThenRerunCompletes) {
    auto run = start_and_stall();
    ASSERT_TRUE(relay().release(true));  // the storage's connections break
    RunResult result = finish(*run, folder_);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(last_progress_line(result.output).rfind("progress 0 status 4 Error: ", 0), 0u) << result.output;
    EXPECT_NE(result.log.find("ERROR: Aborted uploads"), std::string::npos) << result.log;
    EXPECT_EQ(result.log.find("INFO : Ready"), std::string::npos);
    EXPECT_EQ(folder_.read("sync.xml").find("feature.mp4"), std::string::npos);
    expect_rerun_completes();
}

// The feature file is cut short while its blocks go up (the relay holds them meanwhile, a block
// and a half into the file): its upload ends at once, with an error that names the file, instead of
// leaving the storage waiting for bytes the file no longer has. sync.xml does not record it, and
// the rerun stores it whole.
TEST_F(InterruptedUploadTest, AFileThatShrinksDuringItsUploadFailsAtOnceThenRerunCompletes) {
    auto run = start_and_stall();
    fs::resize_file(folder_.file("feature.mp4"), 1048576 + 1000);
    ASSERT_TRUE(relay().release(false));
    std::optional<int> exit_code = run->wait_for(60s);
    if (!exit_code) kill(run->publisher_pid(), SIGKILL);
    ASSERT_TRUE(exit_code) << "the run did not end within a minute";
    RunResult result = finish(*run, folder_);
    EXPECT_EQ(result.exit_code, 1);
    const std::string message = "File got shorter during its upload: " + folder_.file("feature.mp4");
    EXPECT_EQ(last_progress_line(result.output),
              "progress 0 status 4 Error: FileShrunk. Msg: " + message + ". Expl: .")
        << result.output;
    EXPECT_NE(result.log.find("ERROR: Error: FileShrunk\n                 : Msg: " + message + "\n"),
              std::string::npos)
        << result.log;
    EXPECT_NE(result.log.find("ERROR: Aborted uploads"), std::string::npos) << result.log;
    const std::string sync = folder_.read("sync.xml");
    EXPECT_NE(sync.find("filename=\"a.mp4\""), std::string::npos) << sync;
    EXPECT_EQ(sync.find("feature.mp4"), std::string::npos) << sync;
    expect_rerun_completes();
}

TEST_F(InterruptedUploadTest, KilledPublisherLeavesEveryLineItWroteInTheLog) {
    auto run = start_and_stall();
    pid_t publisher = run->publisher_pid();
    ASSERT_GT(publisher, 0);
    ASSERT_EQ(kill(publisher, SIGKILL), 0);
    RunResult result = finish(*run, folder_);
    EXPECT_EQ(result.exit_code, 128 + SIGKILL);
    // In the order written, the last one just before the stalled transfer.
    size_t at = 0;
    for (const std::string& line :
         {"INFO : Render directory: " + folder_.path(), std::string("INFO : Login credentials verified"),
          std::string("INFO : Files to upload: 3 (8588608 bytes in total)"),
          std::string("INFO : Uploading: a.mp4 (100000 bytes)"), std::string(": OK. Transfer speed: "),
          std::string("INFO : Uploading: feature.mp4 (8388608 bytes)\n")}) {
        at = result.log.find(line, at);
        ASSERT_NE(at, std::string::npos) << "missing: " << line << "\n" << result.log;
    }
    EXPECT_EQ(at + std::strlen("INFO : Uploading: feature.mp4 (8388608 bytes)\n"), result.log.size());
}

// A new publication over a complete earlier one, killed at one point and run again (as the
// host does, as an update): sync.xml never vouches for a file that is not stored whole, and the
// second run leaves every file stored.
struct KillPoint {
    const char* name;
    const char* method;
    const char* comp;
    int nth;
    const char* when;  // the request is held "before" it reaches the storage, or "after"
};
void PrintTo(const KillPoint& point, std::ostream* out) {
    *out << point.name;
}

class KilledNewPublicationTest : public WebPublicationTest, public ::testing::WithParamInterface<KillPoint> {
  protected:
    void TearDown() override { relay().release(true); }
};

TEST_P(KilledNewPublicationTest, RerunStoresEveryFileAndSyncListNeverVouchesForAMissingOne) {
    const std::vector<std::string> files = {"poster.jpg", "a.mp4", "b.mp4", "c.txt"};
    folder_.write("poster.jpg", pattern_bytes(3000, 1));
    folder_.write("a.mp4", pattern_bytes(1500000, 2));  // two blocks
    folder_.write("b.mp4", pattern_bytes(2000, 3));
    folder_.write("c.txt", "c");
    ASSERT_EQ(publish(folder_, true).exit_code, 0);
    const std::string prefix = prefix_of(folder_);
    expect_blobs_match(folder_, prefix, files);

    const KillPoint& point = GetParam();
    ASSERT_TRUE(
        relay().hold(publisher_test::storage_request(point.method, point.comp), point.nth, point.when));
    auto run = start(folder_, true);
    ASSERT_TRUE(relay().wait_until_held(60s)) << "the run never reached the request\n"
                                              << finish(*run, folder_).log;
    pid_t publisher = run->publisher_pid();
    ASSERT_GT(publisher, 0);
    ASSERT_EQ(kill(publisher, SIGKILL), 0);
    EXPECT_EQ(run->wait(), 128 + SIGKILL);
    ASSERT_TRUE(relay().release(true));
    {
        SCOPED_TRACE("after the kill");
        expect_sync_vouches_only_for_stored_files(folder_, prefix);
    }

    RunResult rerun = publish(folder_);
    EXPECT_EQ(rerun.exit_code, 0) << rerun.log;
    expect_blobs_match(folder_, prefix, files);
    SCOPED_TRACE("after the second run");
    expect_sync_vouches_only_for_stored_files(folder_, prefix);
}

INSTANTIATE_TEST_SUITE_P(Points, KilledNewPublicationTest,
                         ::testing::Values(KillPoint{"BeforeTheFirstDeletion", "DELETE", "", 1, "before"},
                                           KillPoint{"AfterTheFirstDeletion", "DELETE", "", 1, "after"},
                                           KillPoint{"BeforeTheThirdDeletion", "DELETE", "", 3, "before"},
                                           KillPoint{"AfterTheLastDeletion", "DELETE", "", 4, "after"},
                                           KillPoint{"BetweenTheBlocksOfAFile", "PUT", "block", 3, "before"},
                                           KillPoint{"DuringTheFirstCommit", "PUT", "blocklist", 1, "before"},
                                           KillPoint{"AfterTheFirstCommit", "PUT", "blocklist", 1, "after"},
                                           KillPoint{"DuringTheSecondCommit", "PUT", "blocklist", 2,
                                                     "before"},
                                           KillPoint{"AfterTheSecondCommit", "PUT", "blocklist", 2, "after"},
                                           KillPoint{"AfterTheThirdCommit", "PUT", "blocklist", 3, "after"},
                                           KillPoint{"DuringTheLastCommit", "PUT", "blocklist", 4, "before"},
                                           KillPoint{"AfterTheLastCommit", "PUT", "blocklist", 4, "after"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Empty files are not stored: a file emptied since its upload, or an empty one whose blob an
// earlier client left behind, loses that blob at the next update, which says so; the update after
// that sends nothing.
struct EmptyFileCase {
    const char* name;
    bool blob_left_by_another_client;  // else the file held bytes when it was published
};
void PrintTo(const EmptyFileCase& c, std::ostream* out) {
    *out << c.name;
}

class EmptyFileTest : public WebPublicationTest, public ::testing::WithParamInterface<EmptyFileCase> {};

TEST_P(EmptyFileTest, KeepsNoBlob) {
    folder_.write("a.mp4", pattern_bytes(2000, 1));
    folder_.write("notes.txt", GetParam().blob_left_by_another_client ? "" : "notes of the first version");
    ASSERT_EQ(publish(folder_, true).exit_code, 0);
    const std::string prefix = prefix_of(folder_);
    if (GetParam().blob_left_by_another_client)
        ASSERT_TRUE(azurite_->put_blob(container, prefix + "/notes.txt", "left behind"));
    else
        folder_.write("notes.txt", "");

    RunResult update = publish(folder_);
    EXPECT_EQ(update.exit_code, 0) << update.log;
    EXPECT_NE(update.log.find("INFO : Deleting remote file (empty now): " + prefix + "/notes.txt\n"),
              std::string::npos)
        << update.log;
    EXPECT_EQ(azurite_->list(container, prefix), std::vector<std::string>{prefix + "/a.mp4"});

    RunResult again = publish(folder_);
    EXPECT_EQ(again.exit_code, 0) << again.log;
    EXPECT_TRUE(uploaded(again).empty()) << again.log;
    EXPECT_EQ(again.log.find("Deleting remote file"), std::string::npos) << again.log;
}

INSTANTIATE_TEST_SUITE_P(Files, EmptyFileTest,
                         ::testing::Values(EmptyFileCase{"EmptiedSinceItsUpload", false},
                                           EmptyFileCase{"EmptyWithABlobLeftBehind", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebPublicationTest, ALinkInTheRenderFolderIsNamedAndNotPublished) {
    folder_.write("a.mp4", pattern_bytes(1000, 1));
    std::ofstream(settings_->file("outside.mp4")) << "not part of the publication";
    fs::create_symlink(settings_->file("outside.mp4"), folder_.file("linked.mp4"));

    RunResult result = publish(folder_, true);
    EXPECT_EQ(result.exit_code, 0) << result.log;
    EXPECT_NE(result.log.find("WARN : Skipped (not a regular file): linked.mp4\n"), std::string::npos)
        << result.log;
    EXPECT_EQ(uploaded(result), std::vector<std::string>{"a.mp4"});
    expect_blobs_match(folder_, prefix_of(folder_), {"a.mp4"});
}

// Names that point out of the publication's prefix, or that the storage would not keep as they
// are: a backslash becomes "/" there (so "..\" steps out of the prefix), bytes that are not UTF-8
// are refused, and a character XML cannot carry makes every later listing fail. Another
// publication's poster and a blob at the container's root, which such names reach, stay as they
// were (read by rclone and with the account key); blobs an earlier client stored under such names
// are named and left alone; the folder's own such files are named and not published; and an
// unchanged update then sends nothing.
TEST_F(WebPublicationTest, NamesThatLeaveThePublicationNeverReachAnotherBlob) {
    ASSERT_TRUE(service().set({{"blob_prefix", "publications/pub0011"}}));
    RenderFolder other;
    write_post_xml(other);
    other.write("poster.jpg", pattern_bytes(3000, 1));
    ASSERT_EQ(publish(other, true).exit_code, 0);
    ASSERT_TRUE(azurite_->put_blob(container, "evil.txt", "a blob at the root"));
    // What an earlier publisher stored of a folder holding "..\pub0011\poster.jpg" and "..\..\evil.txt".
    for (const char* name :
         {"publications/pub0012/..\\pub0011\\poster.jpg", "publications/pub0012/..\\..\\evil.txt"})
        ASSERT_TRUE(azurite_->put_blob(container, name, "stored by an earlier publisher"));
    const std::vector<std::string> reached = {"publications/pub0011/poster.jpg", "evil.txt"};
    std::map<std::string, std::string> before;
    for (const std::string& name : reached) {
        auto bytes = blob_peers::rclone_read(sas_url_, container, name);
        ASSERT_TRUE(bytes) << name;
        before[name] = *bytes;
    }

    ASSERT_TRUE(service().set({{"blob_prefix", "publications/pub0012"}}));
    // Each name and how the log shows it.
    const std::vector<std::pair<std::string, std::string>> unstorable = {
        {"..\\pub0011\\poster.jpg", "..\\pub0011\\poster.jpg"},
        {"..\\..\\evil.txt", "..\\..\\evil.txt"},
        {"AC\\DC.txt", "AC\\DC.txt"},
        {"\xe9t\xe9.txt", "\\xE9t\\xE9.txt"},
        {"bell\x07.txt", "bell\\x07.txt"}};
    for (const auto& [name, shown] : unstorable) folder_.write(name, "not for publication");
    folder_.write("a.mp4", pattern_bytes(2000, 2));
    folder_.write("notes.txt", "notes");

    RunResult first = publish(folder_, true);
    EXPECT_EQ(first.exit_code, 0) << first.log;
    for (const auto& [name, shown] : unstorable) {
        EXPECT_NE(first.log.find("WARN : Skipped (name the storage cannot keep): " + shown + "\n"),
                  std::string::npos)
            << shown << "\n"
            << first.log;
    }
    const std::vector<std::string> left = {"publications/pub0012/../../evil.txt",
                                           "publications/pub0012/../pub0011/poster.jpg"};
    for (const std::string& name : left) {
        EXPECT_NE(first.log.find("WARN : Not deleted (outside the publication): " + name + "\n"),
                  std::string::npos)
            << name << "\n"
            << first.log;
    }
    EXPECT_EQ(uploaded(first), (std::vector<std::string>{"a.mp4", "notes.txt"}));
    EXPECT_EQ(azurite_->list(container, "publications/pub0012"),
              (std::vector<std::string>{left[0], left[1], "publications/pub0012/a.mp4",
                                        "publications/pub0012/notes.txt"}));
    for (const std::string& name : reached) {
        EXPECT_EQ(blob_peers::rclone_read(sas_url_, container, name), before[name]) << name;
        EXPECT_EQ(azurite_->get_blob(container, name).bytes, before[name]) << name;
    }

    const auto stored = azurite_->digests(container, "");
    ASSERT_TRUE(stored);
    RunResult again = publish(folder_);
    EXPECT_EQ(again.exit_code, 0) << again.log;
    EXPECT_TRUE(uploaded(again).empty()) << again.log;
    EXPECT_EQ(again.log.find("Deleting remote file"), std::string::npos) << again.log;
    EXPECT_EQ(azurite_->digests(container, ""), stored);
}

// A full disk while post.xml or sync.xml is saved: the run goes under a file-size limit between the
// old file's size and the new one's, so that the write crossing it comes back short. The old file
// stays byte for byte, the failed save is logged, nothing is left beside it, and the run ends as a
// failed save of that file ends it: after the login, a failed save of post.xml ends the run; a
// failed save of sync.xml does not (the file goes up again next time).
TEST_F(WebPublicationTest, APostXmlSaveCutShortByAFullDiskEndsTheRunAndKeepsTheOldFile) {
    // Larger than what the run logs and than the shared block, so that only the save meets the
    // limit: a host's own elements, which the publisher keeps as they are.
    std::string chapters;
    for (int i = 0; i < 200; ++i)
        chapters +=
            "<chapter start=\"" + std::to_string(i * 60) + "\" title=\"Chapter " + std::to_string(i) + "\"/>";
    folder_.write("post.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<publish publishto=\"lumenraweb\"><title>"
                  "<![CDATA[Harbour at dusk]]></title><chapters>" +
                      chapters + "</chapters></publish>\n");
    folder_.write("a.mp4", pattern_bytes(1000, 1));

    RunResult result = publish_on_a_full_disk("post.xml", true);
    EXPECT_EQ(result.exit_code, 1) << result.log;
    EXPECT_TRUE(uploaded(result).empty()) << result.log;
    EXPECT_EQ(result.log.find("INFO : Ready"), std::string::npos);
    EXPECT_EQ(folder_.entries(), (std::vector<std::string>{"a.mp4", "post.xml", "publish.log"}));
}

TEST_F(WebPublicationTest, ASyncXmlSaveCutShortByAFullDiskIsLoggedAndTheRunGoesOn) {
    for (int i = 0; i < 30; ++i) folder_.write(std::string(200, 'f') + "-" + std::to_string(i) + ".txt", "x");
    ASSERT_EQ(publish(folder_, true).exit_code, 0);
    fs::remove(folder_.file("publish.log"));
    folder_.write("new.txt", "new");

    RunResult result = publish_on_a_full_disk("sync.xml", false);
    EXPECT_EQ(result.exit_code, 0) << result.log;
    EXPECT_EQ(uploaded(result), std::vector<std::string>{"new.txt"});
    EXPECT_EQ(azurite_->get_blob(container, prefix_of(folder_) + "/new.txt").bytes, "new");
    for (const std::string& name : folder_.entries())
        EXPECT_EQ(name.find(".save-"), std::string::npos) << name;
}

// A storage whose listing hands out the same continuation marker again: the run ends as a
// failed listing ends, instead of asking for the same page for ever.
TEST_F(WebPublicationTest, AListingThatRepeatsItsMarkerEndsTheRunAsAFailedListing) {
    const std::string page =
        "<?xml version=\"1.0\" "
        "encoding=\"utf-8\"?><EnumerationResults><Blobs><Blob><Name>publications/r/a.mp4"
        "</Name><Properties><Content-Length>1</Content-Length></Properties></Blob></Blobs>"
        "<NextMarker>again</NextMarker></EnumerationResults>";
    std::string error;
    auto storage = blob_peers::BlobStandIn::start({{"listing", {{"", page}, {"again", page}}}}, error);
    ASSERT_TRUE(storage) << error;
    auto looping = WebServiceStandIn::start({user, password, storage->sas_url(), "", "", ""}, error);
    ASSERT_TRUE(looping) << error;
    ASSERT_TRUE(looping->set({{"blob_prefix", "publications/r"}}));
    const std::string settings = settings_->file("looping.conf");
    std::ofstream(settings) << "web_service_url = " << looping->base_url()
                            << "\nipc_namespace = " << ipc_namespace_ << "\n";
    folder_.write("a.mp4", "a");

    auto run = start(folder_, true, settings);
    std::optional<int> exit_code = run->wait_for(60s);
    if (!exit_code) kill(run->publisher_pid(), SIGKILL);
    ASSERT_TRUE(exit_code) << "the run did not end within a minute";
    RunResult result = finish(*run, folder_);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(last_progress_line(result.output)
                  .rfind("progress 0 status 4 Error: RepeatedMarker. Msg: Failed to "
                         "retrieve file list. Expl: ",
                         0),
              0u)
        << result.output;
    EXPECT_NE(result.log.find("ERROR: Error: RepeatedMarker"), std::string::npos) << result.log;
    EXPECT_NE(result.log.find("ERROR: Aborted uploads"), std::string::npos);
    EXPECT_EQ(storage->requests("GET", "list").size(), 2u);
    EXPECT_TRUE(storage->requests("DELETE", "").empty());
}

TEST_F(WebPublicationTest, QuotaIsHeldToTheByte) {
    ASSERT_TRUE(service().set({{"quota", "1"}}));
    folder_.write("exactly-one-megabyte.bin", pattern_bytes(1048576, 1));
    RunResult at_quota = publish(folder_, true);
    EXPECT_EQ(at_quota.exit_code, 0) << at_quota.log;

    RenderFolder over;
    write_post_xml(over);
    over.write("one-byte-more.bin", pattern_bytes(1048577, 2));
    RunResult over_quota = publish(over, true);
    EXPECT_EQ(over_quota.exit_code, 1);
    const std::string text =
        "Upload aborted. The server storage quota has been exceeded. Please contact Corvane support.";
    EXPECT_EQ(last_progress_line(over_quota.output), "progress 0 status 4 " + text);
    EXPECT_NE(over_quota.log.find("ERROR: " + text), std::string::npos);
    EXPECT_TRUE(uploaded(over_quota).empty());
    EXPECT_TRUE(azurite_->list(container, prefix_of(over)).empty());
}

// Refusals of the web service end the run with exit code 1 and the service's reason.
TEST_F(WebPublicationTest, RefusalsOfTheServiceEndTheRunWithItsReason) {
    struct Case {
        const char* name;
        json switches;
        const char* logged;
        bool logged_in;  // post.xml then holds the publication id
    };
    const Case cases[] = {
        {"WrongCredentials",
         {{"login_status", 401}, {"login_body", "<error>Invalid user name or password</error>"}},
         "Server response <401>: <error>Invalid user name or password</error>",
         false},
        {"ServerError",
         {{"login_status", 500}, {"login_body", "Internal failure"}},
         "Server response <500>",
         false},
        {"NoSas", {{"omit", {"sas"}}}, "Missing SAS (Shared Access Signature)", false},
        {"EmptyBlobPrefix", {{"blob_prefix", ""}}, "ERROR: Publication has no blob prefix", true},
        {"ActivationFails",
         {{"activation_status", 200}, {"activation_body", "general server error"}},
         "Failed to activate the publication. Server response:  general server error",
         true},
    };
    folder_.write("clip.mp4", pattern_bytes(1000, 1));
    const Case* previous = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(service().set(c.switches));
        RunResult result = publish(folder_, true);
        EXPECT_EQ(result.exit_code, 1) << result.log;
        EXPECT_NE(result.log.find(c.logged), std::string::npos) << result.log;
        // The terminal shows the reason too, and nothing of the runs before (the log keeps them).
        EXPECT_NE(result.output.find(c.logged), std::string::npos) << result.output;
        if (previous) {
            EXPECT_EQ(result.output.find(previous->logged), std::string::npos) << result.output;
        }
        previous = &c;
        EXPECT_EQ(result.log.find("INFO : Ready"), std::string::npos);
        std::string post = folder_.read("post.xml");
        EXPECT_EQ(post.find("pwd="), std::string::npos);
        EXPECT_EQ(post.find(" id=\"") != std::string::npos, c.logged_in) << post;
        write_post_xml(folder_);
        ASSERT_TRUE(reset_service());
    }
}

}  // namespace

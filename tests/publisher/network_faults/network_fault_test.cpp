// Network faults between the publisher and its peers: the fault relay in front of the web
// service, the blob storage (Azurite), Vimeo and YouTube resets, cuts or stalls the connection
// at a chosen byte of one request or of its answer. Each fault ends the run within its time limit
// with the client's text (with status 4 where the path reports into the shared block), nothing
// is claimed done, and the next run completes. The paths run in process, so that the
// installation's stall limit can be shortened to 2 seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fault_relay.h"
#include "path_run.h"
#include "program/publication_paths.h"
#include "publication_peers.h"
#include "render_folder.h"
#include "veltservices.h"
#include "vimeo_peer.h"
#include "youtube_peer.h"

namespace {

using nlohmann::json;
using publisher_test::PathOutcome;
using publisher_test::pattern_bytes;
using publisher_test::RelayControl;
using publisher_test::RelayFault;
using publisher_test::RenderFolder;
using publisher_test::replaced;
using publisher_test::RequestKind;
using publisher_test::storage_request;

constexpr long kStallSeconds = 2;
// How long a faulted run may take: a reset or cut ends it at once, a stall once the stall limit
// (or a request's own shorter limit) has passed; libcurl judges the speed over its last few
// seconds, and the machine may be busy.
constexpr double kPromptLimit = 15;
constexpr double kStallLimit = 30;

// One way of breaking a connection, and where.
struct Break {
    const char* action;     // "reset", "cut", "stall"
    const char* direction;  // in the "request" or in its "reply"
    uint64_t at_byte;
};
std::string describe(const Break& fault) {
    return std::string(fault.action) + " at byte " + std::to_string(fault.at_byte) + " of the " +
           fault.direction;
}
// After the status line of an answer, inside its head: libcurl has the status but not the answer.
constexpr uint64_t kInsideTheHead = 26;
// The clients keep their connections open between requests, and libcurl sends a request once
// more on a fresh connection when a kept one dies before any answer: the fault meets the resend
// too, so that it reaches the client as a network fault would.
constexpr int kStrikesWithResend = 2;

double limit_for(const Break& fault) {
    return std::string(fault.action) == "stall" ? kStallLimit : kPromptLimit;
}

class NetworkFaultTest {
  protected:
    static void shorten_stall_limit() { qv_http_set_stall_seconds(kStallSeconds); }
    static void restore_stall_limit() { qv_http_set_stall_seconds(0); }
};

// ---- The web service and the blob storage ---------------------------------------------------

constexpr const char* user = publisher_test::PublicationPeers::user;
constexpr const char* password = publisher_test::PublicationPeers::password;

enum class Stage { login, storage, clearing, activation };

struct WebRow {
    const char* name;
    Stage stage;
    RequestKind kind;
    int nth;
    std::vector<Break> breaks;
};
void PrintTo(const WebRow& row, std::ostream* out) {
    *out << row.name;
}

class WebNetworkFaultTest : public NetworkFaultTest, public publisher_test::PublicationPeersTest<WebRow> {
  protected:
    void SetUp() override {
        PublicationPeersTest::SetUp();
        shorten_stall_limit();
    }
    void TearDown() override {
        restore_stall_limit();
        if (peers_) relay().release(true);
    }

    RelayControl& relay() {
        return GetParam().stage == Stage::login || GetParam().stage == Stage::activation
                   ? peers_->service_relay->control()
                   : peers_->storage_relay();
    }

    // A folder published once already: the faulted run is a new publication over it.
    static void write_folder(const RenderFolder& folder) {
        folder.write("post.xml",
                     "<publish publishto=\"lumenraweb\"><title><![CDATA[Harbour]]></title></publish>");
        folder.write("poster.jpg", pattern_bytes(3000, 1));
        folder.write("a.mp4", pattern_bytes(1500000, 2));  // two blocks
        folder.write("b.mp4", pattern_bytes(2000, 3));
        folder.write("c.txt", "c");
    }
    PathOutcome publish(const RenderFolder& folder, bool new_publication) {
        return publisher_test::run_web_publication_path(
            folder, "web_service_url = " + peers_->web_service_url(), user, password, new_publication);
    }
    static std::string prefix_of(const RenderFolder& folder) {
        std::smatch id;
        const std::string post = folder.read("post.xml");
        return std::regex_search(post, id, std::regex(" id=\"([^\"]+)\"")) ? "publications/" + id[1].str()
                                                                           : "";
    }
    // The storage holds what the folder holds, nothing else.
    static void expect_stored(const RenderFolder& folder, const std::vector<std::string>& names) {
        const std::string prefix = prefix_of(folder);
        std::vector<std::string> expected;
        for (const std::string& name : names) expected.push_back(prefix + "/" + name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(peers_->azurite->list(publisher_test::PublicationPeers::container, prefix), expected);
        for (const std::string& name : names) {
            EXPECT_EQ(
                peers_->azurite->get_blob(publisher_test::PublicationPeers::container, prefix + "/" + name)
                    .bytes,
                folder.read(name))
                << name;
        }
    }
    // The faulted run: how it must end at its stage.
    static void expect_fault_reported(const WebRow& row, const PathOutcome& outcome) {
        const bool storage = row.stage == Stage::storage || row.stage == Stage::clearing;
        if (storage) {
            // The storage client's error record, reported with status 4.
            ASSERT_TRUE(outcome.progress.has_value());
            EXPECT_NE(outcome.log.find("ERROR: Error: "), std::string::npos) << outcome.log;
        }
        switch (row.stage) {
            case Stage::login:
                EXPECT_EQ(outcome.result, 1);
                EXPECT_NE(outcome.log.find("ERROR: Login credentials verification failed\n"),
                          std::string::npos)
                    << outcome.log;
                EXPECT_TRUE(!outcome.progress || outcome.progress->status == 0)
                    << "nothing into the shared block";
                break;
            case Stage::storage:
                EXPECT_EQ(outcome.result, 1);
                EXPECT_EQ(outcome.progress->status, 4);
                EXPECT_TRUE(std::regex_match(outcome.progress->text,
                                             std::regex("Error: .+\\. Msg: .*\\. Expl: .*\\.")))
                    << outcome.progress->text;
                EXPECT_NE(outcome.log.find("ERROR: Aborted uploads\n"), std::string::npos) << outcome.log;
                break;
            case Stage::clearing:
                // The clearing stops and the run goes on to upload and activate the folder; the
                // blobs it did not delete go with the next update.
                EXPECT_EQ(outcome.result, 0) << outcome.log;
                EXPECT_NE(outcome.log.find("ERROR: Failed to delete file: "), std::string::npos)
                    << outcome.log;
                break;
            case Stage::activation:
                EXPECT_EQ(outcome.result, 1);
                EXPECT_NE(outcome.log.find("ERROR: Failed to activate the publication\n"), std::string::npos)
                    << outcome.log;
                break;
        }
        if (row.stage != Stage::clearing) {
            EXPECT_EQ(outcome.log.find("Publication was activated successfully"), std::string::npos)
                << outcome.log;
            EXPECT_EQ(outcome.log.find("Upload OK"), std::string::npos);
        }
    }
};

TEST_P(WebNetworkFaultTest, EndsWithTheClientsTextAndTheNextRunCompletes) {
    const WebRow& row = GetParam();
    for (const Break& fault : row.breaks) {
        SCOPED_TRACE(describe(fault));
        RenderFolder folder;
        write_folder(folder);
        ASSERT_EQ(publish(folder, true).result, 0);
        folder.write("b.mp4", pattern_bytes(2100, 4));
        std::filesystem::remove(folder.file("c.txt"));
        folder.write("d.txt", "d");

        ASSERT_TRUE(relay().fault(
            RelayFault{fault.action, row.kind, row.nth, fault.direction, fault.at_byte, kStrikesWithResend}));
        PathOutcome faulted = publish(folder, true);
        EXPECT_TRUE(relay().state()["fault"]["struck"].get<bool>()) << "the run never met the fault";
        EXPECT_LT(faulted.seconds, limit_for(fault));
        expect_fault_reported(row, faulted);
        ASSERT_TRUE(relay().release(true));

        PathOutcome next = publish(folder, false);
        EXPECT_EQ(next.result, 0) << next.log;
        EXPECT_NE(next.log.find("INFO : Publication was activated successfully\n"), std::string::npos)
            << next.log;
        expect_stored(folder, {"poster.jpg", "a.mp4", "b.mp4", "d.txt"});
    }
}

const RequestKind service_post{"POST", "/PublishHandlerV01.ashx", {}};

INSTANTIATE_TEST_SUITE_P(
    Requests, WebNetworkFaultTest,
    testing::Values(
        WebRow{"Login",
               Stage::login,
               service_post,
               1,
               {{"reset", "request", 150}, {"cut", "reply", kInsideTheHead}, {"stall", "request", 150}}},
        WebRow{"Listing",
               Stage::storage,
               storage_request("GET", "list"),
               1,
               {{"reset", "reply", 0}, {"cut", "reply", kInsideTheHead}, {"stall", "reply", 100}}},
        WebRow{"ClearingDeletion",
               Stage::clearing,
               storage_request("DELETE", ""),
               2,
               {{"reset", "request", 20}, {"cut", "reply", 0}, {"stall", "request", 20}}},
        WebRow{
            "PutBlock",
            Stage::storage,
            storage_request("PUT", "block"),
            2,
            {{"reset", "request", 300000}, {"cut", "reply", kInsideTheHead}, {"stall", "request", 300000}}},
        WebRow{"PutBlockList",
               Stage::storage,
               storage_request("PUT", "blocklist"),
               2,
               {{"reset", "request", 100}, {"cut", "reply", 0}, {"stall", "reply", 10}}},
        WebRow{"Activation",
               Stage::activation,
               service_post,
               2,
               {{"reset", "request", 100}, {"cut", "reply", kInsideTheHead}, {"stall", "reply", 0}}}),
    [](const testing::TestParamInfo<WebRow>& info) { return std::string(info.param.name); });

// Only the stall limit ends an upload; the overall limit is the API calls' (a listing or a
// deletion ends after 30 seconds in all). A block whose bytes stop longer than that, and then
// go on, still goes up, and the run completes.
TEST(SlowUploadTest, ABlockThatTakesLongerThanAnApiCallMayTakeStillGoesUp) {
    constexpr auto api_call_limit = std::chrono::seconds(30);
    std::string error;
    auto peers = publisher_test::PublicationPeers::start(error);
    ASSERT_TRUE(peers) << error;
    RenderFolder folder;
    folder.write("post.xml",
                 "<publish publishto=\"lumenraweb\"><title><![CDATA[Harbour]]></title></publish>");
    folder.write("a.mp4", pattern_bytes(300000, 1));
    ASSERT_TRUE(peers->storage_relay().fault(
        RelayFault{"stall", storage_request("PUT", "block"), 1, "request", 150000}));
    bool held_past_the_limit = false;
    std::thread releaser([&] {
        if (!peers->storage_relay().wait_until_struck(std::chrono::seconds(60))) return;
        std::this_thread::sleep_for(api_call_limit + std::chrono::seconds(2));
        held_past_the_limit = peers->storage_relay().release(false);
    });
    PathOutcome outcome = publisher_test::run_web_publication_path(
        folder, "web_service_url = " + peers->web_service_url(), user, password, true);
    releaser.join();

    ASSERT_TRUE(held_past_the_limit) << "the block's bytes never stopped\n" << outcome.log;
    EXPECT_EQ(outcome.result, 0) << outcome.log;
    const std::string post = folder.read("post.xml");
    std::smatch id;
    ASSERT_TRUE(std::regex_search(post, id, std::regex(" id=\"([^\"]+)\""))) << post;
    EXPECT_EQ(
        peers->azurite
            ->get_blob(publisher_test::PublicationPeers::container, "publications/" + id[1].str() + "/a.mp4")
            .bytes,
        folder.read("a.mp4"));
}

// ---- Vimeo and YouTube ------------------------------------------------------------------------

struct VideoRow {
    const char* name;
    RequestKind kind;
    Break fault;
    std::string text;  // a regular expression for the reported text; "{file}" is the video's path
};
void PrintTo(const VideoRow& row, std::ostream* out) {
    *out << row.name;
}

constexpr size_t kVideoSize = 2000000;
constexpr const char* kTransportText = "[A-Z][^.]*";  // libcurl's text for the failure

// The video stand-in behind a relay of its own, and the path run in process against them.
template <publisher_test::StandInStart start>
class VideoNetworkFaultTest : public NetworkFaultTest, public testing::TestWithParam<VideoRow> {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        peer_ = start(false, error).release();
        ASSERT_NE(peer_, nullptr) << error;
        auto relay = publisher_test::FaultRelay::start(peer_->port(), error);
        ASSERT_TRUE(relay) << error;
        relay_ = new publisher_test::FaultRelay(std::move(*relay));
    }
    static void TearDownTestSuite() {
        delete relay_;
        delete peer_;
        relay_ = nullptr;
        peer_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(peer_ && relay_);
        ASSERT_TRUE(peer_->reset());
        shorten_stall_limit();
        folder_.write("clip.mp4", pattern_bytes(kVideoSize, 9));
    }
    void TearDown() override {
        restore_stall_limit();
        relay_->control().release(true);
    }

    // The installation's settings with the relay in place of the stand-in.
    static std::string through_relay(const std::string& settings) {
        return replaced(settings, peer_->base_url(), relay_->base_url());
    }

    void expect_fault_then_success(const std::function<PathOutcome()>& run) {
        const VideoRow& row = GetParam();
        ASSERT_TRUE(relay_->control().fault(RelayFault{row.fault.action, row.kind, 1, row.fault.direction,
                                                       row.fault.at_byte, kStrikesWithResend}));
        PathOutcome faulted = run();
        EXPECT_TRUE(relay_->control().state()["fault"]["struck"].get<bool>())
            << "the run never met the fault";
        EXPECT_LT(faulted.seconds, limit_for(row.fault));
        EXPECT_EQ(faulted.result, 0);
        ASSERT_TRUE(faulted.progress.has_value());
        EXPECT_EQ(faulted.progress->status, 4);
        const std::string text =
            replaced(replaced(row.text, "{file}", folder_.file("clip.mp4")), "{transport}", kTransportText);
        EXPECT_TRUE(std::regex_match(faulted.progress->text, std::regex(text)))
            << faulted.progress->text << "\ndoes not match " << text;
        EXPECT_NE(faulted.log.find("ERROR: " + faulted.progress->text + "\n"), std::string::npos)
            << faulted.log;
        EXPECT_EQ(faulted.log.find("Upload OK"), std::string::npos) << faulted.log;
        EXPECT_EQ(faulted.post_after, faulted.post_before);
        ASSERT_TRUE(relay_->control().release(true));

        PathOutcome next = run();
        EXPECT_EQ(next.result, 0);
        EXPECT_NE(next.log.find("INFO : Upload OK\n"), std::string::npos) << next.log;
        ASSERT_TRUE(next.progress.has_value());
        EXPECT_EQ(next.progress->status, 0);
        EXPECT_EQ(next.progress->progress, 100);
    }
    // The last upload the stand-in received whole holds the video's bytes. The broken upload
    // may be recorded after it: the stand-in sees its connection end only once the relay drops it.
    void expect_last_upload_whole() {
        const json uploads = peer_->state()["uploads"];
        const auto whole = std::find_if(uploads.rbegin(), uploads.rend(),
                                        [](const json& upload) { return upload.value("complete", false); });
        ASSERT_NE(whole, uploads.rend()) << uploads.dump();
        EXPECT_TRUE(publisher_test::VideoStandIn::stored_bytes(*whole) == folder_.read("clip.mp4"));
    }

    static inline publisher_test::VideoStandIn* peer_ = nullptr;
    static inline publisher_test::FaultRelay* relay_ = nullptr;
    RenderFolder folder_;
};

RequestKind vimeo_call(const char* method) {
    return {"GET", "/api/rest/v2", {{"method", method}}};
}

using VimeoNetworkFaultTest = VideoNetworkFaultTest<vimeo_test::start_vimeo_stand_in>;

TEST_P(VimeoNetworkFaultTest, EndsWithTheClientsTextAndTheNextRunCompletes) {
    expect_fault_then_success([&] {
        return publisher_test::run_publication_path(run_vimeo_path, folder_, "<publish publishto=\"vimeo\"/>",
                                                    through_relay(vimeo_test::vimeo_settings(*peer_)),
                                                    vimeo_test::token, vimeo_test::token_secret);
    });
    expect_last_upload_whole();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, VimeoNetworkFaultTest,
    testing::Values(VideoRow{"QuotaCallReset",
                             vimeo_call("vimeo.videos.upload.getQuota"),
                             {"reset", "reply", 0},
                             "{transport}\\. Method: vimeo\\.videos\\.upload\\.getQuota"},
                    VideoRow{"TicketCallStalled",
                             vimeo_call("vimeo.videos.upload.getTicket"),
                             {"stall", "reply", 0},
                             "{transport}\\. Method: vimeo\\.videos\\.upload\\.getTicket"},
                    VideoRow{"UploadResetMidway",
                             {"PUT", "/upload/", {}},
                             {"reset", "request", 700000},
                             "{transport}\\. File failed to upload: {file}"},
                    VideoRow{"UploadStalledMidway",
                             {"PUT", "/upload/", {}},
                             {"stall", "request", 700000},
                             "{transport}\\. File failed to upload: {file}"},
                    VideoRow{"UploadAnswerCut",
                             {"PUT", "/upload/", {}},
                             {"cut", "reply", 0},
                             "{transport}\\. File failed to upload: {file}"},
                    VideoRow{"VerifyAnswerCutInItsHead",
                             vimeo_call("vimeo.videos.upload.verifyChunks"),
                             {"cut", "reply", kInsideTheHead},
                             "(.*\\. Method: vimeo\\.videos\\.upload\\.verifyChunks|"
                             "Failed to verify the file that was uploaded\\.)"},
                    VideoRow{"CompleteAnswerReset",
                             vimeo_call("vimeo.videos.upload.complete"),
                             {"reset", "reply", 0},
                             "{transport}\\. Method: vimeo\\.videos\\.upload\\.complete"}),
    [](const testing::TestParamInfo<VideoRow>& info) { return std::string(info.param.name); });

using YoutubeNetworkFaultTest = VideoNetworkFaultTest<youtube_test::start_youtube_stand_in>;

TEST_P(YoutubeNetworkFaultTest, EndsWithTheClientsTextAndTheNextRunCompletes) {
    expect_fault_then_success([&] {
        return publisher_test::run_publication_path(run_youtube_path, folder_,
                                                    "<publish publishto=\"youtube\"/>",
                                                    through_relay(youtube_test::youtube_settings(*peer_)),
                                                    youtube_test::access_token, youtube_test::token_type);
    });
    expect_last_upload_whole();
}

const RequestKind youtube_announcement{"POST", "/upload/youtube/v3/videos", {}};
const RequestKind youtube_upload{"PUT", "/upload/session/", {}};

INSTANTIATE_TEST_SUITE_P(
    Requests, YoutubeNetworkFaultTest,
    testing::Values(VideoRow{"AnnouncementReset",
                             youtube_announcement,
                             {"reset", "request", 100},
                             "{transport}\\. URL: http://127\\.0\\.0\\.1:\\d+/upload/youtube/v3/videos"},
                    VideoRow{"AnnouncementStalled",
                             youtube_announcement,
                             {"stall", "reply", 0},
                             "{transport}\\. URL: http://127\\.0\\.0\\.1:\\d+/upload/youtube/v3/videos"},
                    VideoRow{"AnnouncementAnswerCutInItsHead",
                             youtube_announcement,
                             {"cut", "reply", kInsideTheHead},
                             ".*Failed to upload file: {file}|.*URL: .*"},
                    VideoRow{"UploadResetMidway",
                             youtube_upload,
                             {"reset", "request", 700000},
                             "{transport}\\. Failed to upload file: {file}"},
                    VideoRow{"UploadStalledMidway",
                             youtube_upload,
                             {"stall", "request", 700000},
                             "{transport}\\. Failed to upload file: {file}"},
                    VideoRow{"UploadAnswerCutInItsHead",
                             youtube_upload,
                             {"cut", "reply", kInsideTheHead},
                             "{transport}\\. Failed to upload file: {file}"}),
    [](const testing::TestParamInfo<VideoRow>& info) { return std::string(info.param.name); });

}  // namespace

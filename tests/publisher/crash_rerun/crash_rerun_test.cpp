// A publication killed and run again: the real LumenraPublish, started by publish_host,
// publishes a render folder of 30 files to the web-service stand-in and a real Azurite, and is
// killed with SIGKILL at one point of a new publication over an earlier one: in the login, the
// listing, the deletions, a Put Block, a Put Block List, a save of sync.xml or the activation.
// After the kill, sync.xml vouches only for files whose blobs are committed with their bytes
// (it may lag behind the storage, never run ahead of it); the next run ends with exit code 0,
// every blob holds its file's bytes and nothing else is stored under the publication's prefix.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "fault_relay.h"
#include "host_run.h"
#include "publication_peers.h"
#include "publication_run.h"
#include "render_folder.h"
#include "veltcore.h"

namespace {

using namespace std::chrono_literals;
using publisher_test::HostRun;
using publisher_test::pattern_bytes;
using publisher_test::PublicationResult;
using publisher_test::PublicationRun;
using publisher_test::read_all;
using publisher_test::RelayControl;
using publisher_test::RelayFault;
using publisher_test::RenderFolder;
using publisher_test::RequestKind;
using publisher_test::storage_request;

constexpr const char* container = publisher_test::PublicationPeers::container;
constexpr const char* user = publisher_test::PublicationPeers::user;
constexpr const char* password = publisher_test::PublicationPeers::password;
constexpr int64_t block_size = 1048576;
// The file whose size matters: 50 blocks, or 2 in the rows where its size does not matter.
constexpr const char* large_file = "clip15.mp4";
constexpr int64_t large_size = 50 * block_size;
constexpr int64_t small_size_of_large_file = block_size + 500000;

const RequestKind service_post{"POST", "/PublishHandlerV01.ashx", {}};

// Where the run is killed.
enum class Where {
    service,  // at the nth post to the web service, held "before" it arrives or "after" it was answered
    storage,  // at the nth storage request of the method and comp, held "before" or "after"
    block,    // inside the nth Put Block, halfway through its bytes
    save,     // in the nth save of sync.xml, at the moment `when` names (see kill_at_save.cpp)
};

struct KillPoint {
    const char* name;
    Where where;
    const char* method;
    const char* comp;
    int nth;  // in the rows of the large file: its own nth block, or 1 for its commit
    const char* when;
    bool large = false;  // the row needs the large file at its full size
};
void PrintTo(const KillPoint& point, std::ostream* out) {
    *out << point.name;
}

std::string sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

struct SyncEntry {
    std::string name;
    uint64_t modified = 0;
    int64_t size = -1;
};

// The entries of sync.xml, read with libxml2 apart from the publisher's own reader; none when
// the file is absent, empty when it cannot be parsed.
std::optional<std::vector<SyncEntry>> sync_entries(const RenderFolder& folder) {
    if (!folder.exists("sync.xml")) return std::nullopt;
    std::vector<SyncEntry> entries;
    xmlDocPtr document = xmlReadFile(folder.file("sync.xml").c_str(), nullptr, XML_PARSE_NONET);
    if (!document) return entries;
    auto property = [](xmlNode* node, const char* name) {
        xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
        std::string text = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return text;
    };
    for (xmlNode* file = xmlDocGetRootElement(document)->children; file; file = file->next) {
        if (file->type != XML_ELEMENT_NODE) continue;
        SyncEntry entry;
        for (xmlNode* part = file->children; part; part = part->next) {
            if (part->type != XML_ELEMENT_NODE) continue;
            const std::string tag = reinterpret_cast<const char*>(part->name);
            if (tag == "name") entry.name = property(part, "filename");
            if (tag == "attributes") {
                entry.modified = std::strtoull(property(part, "modified").c_str(), nullptr, 16);
                entry.size = std::strtoll(property(part, "size").c_str(), nullptr, 10);
            }
        }
        entries.push_back(entry);
    }
    xmlFreeDoc(document);
    return entries;
}

// The files of the folder the publisher keeps its records in, and what a killed save of them
// left behind: never published.
bool is_record(const std::string& name) {
    static const std::regex records(
        "(post\\.xml|sync\\.xml|publish\\.log)|(post|sync)\\.xml\\.save-[A-Za-z0-9]{6}");
    return std::regex_match(name, records);
}

// Whether sync.xml's entry describes the file as it is now: then it vouches for its bytes.
bool vouches_for_current_file(const RenderFolder& folder, const SyncEntry& entry) {
    const std::string path = folder.file(entry.name);
    return folder.exists(entry.name) &&
           entry.size == static_cast<int64_t>(std::filesystem::file_size(path)) &&
           entry.modified == file_get_modified_ts(path.c_str());
}

class CrashRerunTest : public publisher_test::PublicationPeersTest<KillPoint> {
  protected:
    void SetUp() override {
        PublicationPeersTest::SetUp();
        if (HasFatalFailure()) return;
        run_ = std::make_unique<PublicationRun>("web_service_url = " + peers_->web_service_url(), user,
                                                password);
        folder_.write("post.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<publish publishto=\"lumenraweb\">"
                      "<title><![CDATA[Harbour at dusk]]></title></publish>\n");
        folder_.write("poster.jpg", pattern_bytes(24000, 100));
        for (int clip = 1; clip <= 28; ++clip) {
            if (clip == 15) continue;
            folder_.write(clip_name(clip), pattern_bytes(1000 + 2311 * clip, clip));
        }
        const int64_t large = GetParam().large ? large_size : small_size_of_large_file;
        folder_.write(large_file, pattern_bytes(static_cast<size_t>(large), 15));
        folder_.write("empty.txt", "");
    }
    void TearDown() override {
        if (!peers_) return;
        storage_relay().release(true);
        service_relay().release(true);
    }

    static std::string clip_name(int clip) {
        char name[16];
        std::snprintf(name, sizeof name, "clip%02d.mp4", clip);
        return name;
    }
    static RelayControl& storage_relay() { return peers_->storage_relay(); }
    static RelayControl& service_relay() { return peers_->service_relay->control(); }

    // The blob prefix of the publication post.xml names.
    std::string prefix() const {
        std::smatch id;
        const std::string post = folder_.read("post.xml");
        if (!std::regex_search(post, id, std::regex(" id=\"([^\"]+)\""))) return "";
        return "publications/" + id[1].str();
    }

    // The files of the folder that the publisher uploads, in its order: poster.jpg first, then
    // by name; empty files are only recorded.
    std::vector<std::string> upload_order() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            const std::string name = entry.path().filename();
            if (is_record(name) || name == "poster.jpg") continue;
            if (std::filesystem::file_size(entry.path()) > 0) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        names.insert(names.begin(), "poster.jpg");
        return names;
    }
    // How many Put Block and Put Block List requests come before those of the file.
    int blocks_before(const std::string& file) const {
        int blocks = 0;
        for (const std::string& name : upload_order()) {
            if (name == file) break;
            blocks += static_cast<int>((std::filesystem::file_size(folder_.file(name)) + block_size - 1) /
                                       block_size);
        }
        return blocks;
    }
    int commits_before(const std::string& file) const {
        const auto order = upload_order();
        return static_cast<int>(std::find(order.begin(), order.end(), file) - order.begin());
    }

    // The folder changes between the earlier publication and the new one: a file changes,
    // one leaves, one arrives.
    void change_the_folder() {
        folder_.write(clip_name(5), pattern_bytes(7777, 55));
        std::filesystem::remove(folder_.file(clip_name(9)));
        folder_.write(clip_name(29), pattern_bytes(4321, 29));
    }

    // Sets the kill point; the environment the run needs for it.
    std::vector<std::string> aim(const KillPoint& point) {
        const int large_blocks = blocks_before(large_file);
        const int nth = !point.large                         ? point.nth
                        : std::string(point.comp) == "block" ? large_blocks + point.nth
                                                             : commits_before(large_file) + point.nth;
        switch (point.where) {
            case Where::service:
                EXPECT_TRUE(service_relay().hold(service_post, nth, point.when));
                break;
            case Where::storage:
                EXPECT_TRUE(storage_relay().hold(storage_request(point.method, point.comp), nth, point.when));
                break;
            case Where::block:
                EXPECT_TRUE(storage_relay().fault(
                    RelayFault{"stall", storage_request("PUT", "block"), nth, "request", block_size / 2}));
                break;
            case Where::save: {
                std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
                return {"LD_PRELOAD=" + publisher_test::build_dir() + "/tests/libkill_at_save.so",
                        "KILL_AT_SAVE=sync.xml " + std::to_string(nth) + " " + point.when,
                        // The library comes before the sanitizer's runtime in a sanitizer tree.
                        "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"};
            }
        }
        return {};
    }

    // Kills the run once it has reached the point.
    void kill_at(const KillPoint& point, HostRun& run) {
        if (point.where == Where::save) {
            EXPECT_EQ(run.wait(), 128 + SIGKILL) << "the run never reached the save\n" << run.output();
            return;
        }
        RelayControl& relay = point.where == Where::service ? service_relay() : storage_relay();
        const bool reached =
            point.where == Where::block ? relay.wait_until_struck(120s) : relay.wait_until_held(120s);
        ASSERT_TRUE(reached) << "the run never reached the request\n"
                             << read_all(folder_.file("publish.log"));
        const pid_t publisher = run.publisher_pid();
        ASSERT_GT(publisher, 0);
        ASSERT_EQ(kill(publisher, SIGKILL), 0);
        EXPECT_EQ(run.wait(), 128 + SIGKILL);
        EXPECT_TRUE(relay.release(true));
    }

    // Every file sync.xml vouches for (its entry describes the file as it is) is stored under
    // the prefix, committed, with the file's bytes.
    void expect_sync_list_never_ahead(const std::string& prefix) {
        auto entries = sync_entries(folder_);
        if (!entries) return;
        auto digests = peers_->azurite->digests(container, prefix);
        ASSERT_TRUE(digests) << "the storage could not be read";
        for (const SyncEntry& entry : *entries) {
            if (!vouches_for_current_file(folder_, entry)) continue;
            auto blob = digests->find(prefix + "/" + entry.name);
            if (entry.size == 0) continue;  // empty files are recorded, never stored
            ASSERT_NE(blob, digests->end())
                << "sync.xml vouches for " << entry.name << ", which is not stored";
            EXPECT_EQ(blob->second, sha256(folder_.read(entry.name)))
                << "sync.xml vouches for " << entry.name << ", stored with other bytes";
        }
    }

    // The storage holds exactly the folder's files, sync.xml vouches for each of them, and nothing
    // that a killed save left is still in the folder.
    void expect_converged(const std::string& prefix) {
        std::map<std::string, std::string> expected;
        for (const std::string& name : upload_order())
            expected[prefix + "/" + name] = sha256(folder_.read(name));
        auto digests = peers_->azurite->digests(container, prefix);
        ASSERT_TRUE(digests) << "the storage could not be read";
        EXPECT_EQ(*digests, expected);
        auto entries = sync_entries(folder_);
        ASSERT_TRUE(entries) << "no sync.xml";
        for (const auto& file : std::filesystem::directory_iterator(folder_.path())) {
            const std::string name = file.path().filename();
            EXPECT_EQ(name.find(".xml.save-"), std::string::npos) << "a killed save's " << name << " is left";
            if (is_record(name)) continue;
            EXPECT_TRUE(std::any_of(entries->begin(), entries->end(),
                                    [&](const SyncEntry& entry) {
                                        return entry.name == name && vouches_for_current_file(folder_, entry);
                                    }))
                << "sync.xml does not record " << name;
        }
    }

    RenderFolder folder_;
    std::unique_ptr<PublicationRun> run_;
};

TEST_P(CrashRerunTest, SyncListNeverRunsAheadAndTheNextRunConverges) {
    PublicationResult earlier = run_->publish(folder_, true);
    ASSERT_EQ(earlier.exit_code, 0) << earlier.output << earlier.log;
    const std::string prefix = this->prefix();
    ASSERT_FALSE(prefix.empty());
    change_the_folder();

    const KillPoint& point = GetParam();
    auto run = run_->start(folder_, true, aim(point));
    kill_at(point, *run);
    {
        SCOPED_TRACE("after the kill");
        xmlDocPtr post = xmlReadFile(folder_.file("post.xml").c_str(), nullptr, XML_PARSE_NONET);
        EXPECT_NE(post, nullptr) << folder_.read("post.xml");
        xmlFreeDoc(post);
        expect_sync_list_never_ahead(prefix);
    }

    PublicationResult rerun = run_->publish(folder_);
    ASSERT_EQ(rerun.exit_code, 0) << rerun.output << rerun.log;
    EXPECT_EQ(this->prefix(), prefix);
    SCOPED_TRACE("after the next run");
    expect_converged(prefix);
}

INSTANTIATE_TEST_SUITE_P(
    Points, CrashRerunTest,
    testing::Values(
        KillPoint{"LoginBeforeTheServiceHasIt", Where::service, "POST", "", 1, "before"},
        KillPoint{"LoginAnsweredButNotReceived", Where::service, "POST", "", 1, "after"},
        KillPoint{"ListingBeforeTheStorageHasIt", Where::storage, "GET", "list", 1, "before"},
        KillPoint{"ListingAnsweredButNotReceived", Where::storage, "GET", "list", 1, "after"},
        KillPoint{"BeforeTheFirstDeletion", Where::storage, "DELETE", "", 1, "before"},
        KillPoint{"AfterTheFirstDeletion", Where::storage, "DELETE", "", 1, "after"},
        KillPoint{"HalfwayThroughTheDeletions", Where::storage, "DELETE", "", 15, "after"},
        KillPoint{"AfterTheLastDeletion", Where::storage, "DELETE", "", 29, "after"},
        KillPoint{"InsideABlockOfTheLargeFile", Where::block, "PUT", "block", 20, "", true},
        KillPoint{"AfterABlockOfTheLargeFile", Where::storage, "PUT", "block", 35, "after", true},
        KillPoint{"BeforeTheFirstCommit", Where::storage, "PUT", "blocklist", 1, "before"},
        KillPoint{"AfterTheFirstCommit", Where::storage, "PUT", "blocklist", 1, "after"},
        KillPoint{"BeforeTheLargeFilesCommit", Where::storage, "PUT", "blocklist", 1, "before", true},
        KillPoint{"AfterTheLargeFilesCommit", Where::storage, "PUT", "blocklist", 1, "after", true},
        KillPoint{"AfterTheLastCommit", Where::storage, "PUT", "blocklist", 29, "after"},
        KillPoint{"WhileTheSyncListIsWritten", Where::save, "", "", 1, "writing"},
        KillPoint{"JustBeforeTheSyncListIsRenamed", Where::save, "", "", 1, "renaming"},
        KillPoint{"JustAfterTheSyncListIsRenamed", Where::save, "", "", 1, "renamed"},
        KillPoint{"ActivationBeforeTheServiceHasIt", Where::service, "POST", "", 2, "before"},
        KillPoint{"ActivationAnsweredButNotReceived", Where::service, "POST", "", 2, "after"}),
    [](const testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.name); });

}  // namespace

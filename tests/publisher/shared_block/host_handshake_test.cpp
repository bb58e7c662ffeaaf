// The host's side: publish_host driving a stand-in publisher process, and the host's block.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program/host_shared_block.h"
#include "publish_host.h"

using namespace std::chrono_literals;
using publish_host::HostBlock;
using win32ipc::NamedEvent;
using win32ipc::SharedBlock;

namespace fs = std::filesystem;

namespace {

std::string unique_namespace() {
    static std::atomic<int> counter{0};
    return "-hht" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

std::string block_name(const std::string& ipc_namespace) {
    return std::string(LumenraPublishShMem::block_name) + ipc_namespace;
}

// Leaves the names a killed run would: a mapping of the wrong size with old content and
// both events signalled.
void leave_stale_names(const std::string& ipc_namespace) {
    std::string name = block_name(ipc_namespace);
    SharedBlock stale = SharedBlock::create(ShMem::mapping_name(name), 100);
    ASSERT_TRUE(stale.is_mapped());
    std::memset(stale.data(), 0x5A, 100);
    NamedEvent::create_or_open(ShMem::start_event_name(name)).set();
    NamedEvent::create_or_open(ShMem::done_event_name(name)).set();
}

TEST(HostBlockTest, CreationReplacesStaleNamesOfAKilledRun) {
    std::string ipc_namespace = unique_namespace();
    leave_stale_names(ipc_namespace);
    std::string error;
    auto host = HostBlock::create(ipc_namespace, sizeof(PublishCommand), error);
    ASSERT_TRUE(host.has_value()) << error;
    EXPECT_FALSE(host->start_event().is_set());
    EXPECT_FALSE(host->done_event().is_set());
    EXPECT_EQ(host->mapping().mapped_size(), sizeof(PublishCommand));
    EXPECT_EQ(host->mapping().data()[0], 0);
    struct stat info;
    ASSERT_EQ(stat(("/dev/shm" + ShMem::mapping_name(block_name(ipc_namespace))).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(HostBlockTest, NamesAreRemovedWhenTheHostEnds) {
    std::string ipc_namespace = unique_namespace();
    std::string name = block_name(ipc_namespace);
    {
        std::string error;
        ASSERT_TRUE(HostBlock::create(ipc_namespace, sizeof(PublishCommand), error).has_value());
    }
    EXPECT_FALSE(SharedBlock::open(ShMem::mapping_name(name)).is_mapped());
    EXPECT_FALSE(NamedEvent::unlink(ShMem::start_event_name(name)));
    EXPECT_FALSE(NamedEvent::unlink(ShMem::done_event_name(name)));
}

TEST(HostBlockTest, CommandTextsThatDoNotFitAreRefused) {
    PublishCommand record;
    EXPECT_TRUE(publish_host::make_command(PUBLISH_CMD_DATA, std::string(2048, 'u'), "",
                                           std::string(260, 'd'), false, record));
    EXPECT_FALSE(publish_host::make_command(PUBLISH_CMD_DATA, std::string(2049, 'u'), "", "", false, record));
    EXPECT_FALSE(publish_host::make_command(PUBLISH_CMD_DATA, "", std::string(2049, 'p'), "", false, record));
    EXPECT_FALSE(publish_host::make_command(PUBLISH_CMD_DATA, "", "", std::string(261, 'd'), false, record));
}

// ---- publish_host with a stand-in publisher --------------------------------------------

struct HandshakeCase {
    const char* label;
    std::string arguments;    // added to the command line
    std::string environment;  // for the stand-in publisher
    bool stale_names;         // a killed run left its names behind
    int exit_code;
    std::vector<std::string> lines;  // each must appear in the output
    std::string last_line;           // empty: not checked
};

void PrintTo(const HandshakeCase& handshake, std::ostream* out) {
    *out << handshake.label;
}

class PublishHostTest : public ::testing::TestWithParam<HandshakeCase> {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "publish_host_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        std::ofstream(folder_ / "password") << "secret\n";
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs publish_host with the password on standard input; its exit code and output lines.
    int run(const HandshakeCase& handshake, std::vector<std::string>& lines) {
        std::string ipc_namespace = unique_namespace();
        if (handshake.stale_names) leave_stale_names(ipc_namespace);
        std::string command = "SHARED_BLOCK_PEER_NS=" + ipc_namespace + " " + handshake.environment + " " +
                              PUBLISH_HOST + " --publisher " SHARED_BLOCK_PEER " --ns " + ipc_namespace +
                              " --poll-ms 5 " + handshake.arguments + " < " +
                              (folder_ / "password").string() + " 2>&1";
        FILE* output = popen(command.c_str(), "r");
        if (!output) return -1;
        char line[8192];
        while (std::fgets(line, sizeof line, output)) {
            std::string text = line;
            if (!text.empty() && text.back() == '\n') text.pop_back();
            lines.push_back(text);
        }
        int status = pclose(output);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::path folder_;
};

TEST_P(PublishHostTest, RunsTheHandshakeAndEndsWithThePublishersExitCode) {
    const HandshakeCase& handshake = GetParam();
    std::vector<std::string> lines;
    int exit_code = run(handshake, lines);
    std::string output;
    for (const auto& line : lines) output += line + "\n";
    EXPECT_EQ(exit_code, handshake.exit_code) << output;
    for (const auto& expected : handshake.lines) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n" << output;
    }
    if (!handshake.last_line.empty()) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), handshake.last_line) << output;
    }
}

const std::string final_record = "progress 1 status 4 Upload failed";
const std::string namespace_hint =
    "check that --ns matches the publisher's ipc_namespace setting (in LumenraPublish.conf beside the "
    "publisher, or in the file LUMENRA_PUBLISH_CONFIG names)";
// The stand-in waits under a namespace of its own ($$: the test shell's process id).
const std::string other_namespace = "SHARED_BLOCK_PEER_NS=-elsewhere$$ ";

INSTANTIATE_TEST_SUITE_P(
    Runs, PublishHostTest,
    ::testing::Values(
        HandshakeCase{"DataAndGo",
                      "--user alice --folder /renders/one --new",
                      "",
                      false,
                      0,
                      {"answer 2 status 0", "peer user=alice folder=/renders/one new=1 password_length=6",
                       "title Peer title"},
                      final_record},
        HandshakeCase{"PasswordFromAFile",
                      "--user alice --folder /r --password-file /dev/null",
                      "",
                      false,
                      0,
                      {"peer user=alice folder=/r new=0 password_length=0"},
                      final_record},
        HandshakeCase{
            "RawCommandsInOrder",
            "--command 7 --command 2 --command 1 --user bob --folder /x",
            "",
            false,
            0,
            {"answer 7 status 3", "answer 2 status 0", "peer user=bob folder=/x new=0 password_length=6"},
            final_record},
        HandshakeCase{"GoWithoutData",
                      "--command 1 --user bob --folder /x",
                      "",
                      false,
                      0,
                      {"peer user= folder= new=0 password_length=0"},
                      final_record},
        HandshakeCase{"StaleNamesOfAKilledRun",
                      "--user carol --folder /c",
                      "",
                      true,
                      0,
                      {"answer 2 status 0", "peer user=carol folder=/c new=0 password_length=6"},
                      final_record},
        HandshakeCase{"PublisherTimesOutWaitingForGo",
                      "--command 7",
                      "SHARED_BLOCK_PEER_TIMEOUT_MS=100",
                      false,
                      1,
                      {"answer 7 status 3"},
                      ""},
        HandshakeCase{"NamespaceDiffers",
                      "--user a --folder /x --answer-timeout 200",
                      other_namespace + "SHARED_BLOCK_PEER_TIMEOUT_MS=1000",
                      false,
                      1,
                      {"publish_host: no answer to command 2 within 200 ms; " + namespace_hint},
                      ""},
        HandshakeCase{"NamespaceDiffersAndThePublisherGivesUpFirst",
                      "--user a --folder /x",
                      other_namespace + "SHARED_BLOCK_PEER_TIMEOUT_MS=200",
                      false,
                      1,
                      {"publish_host: the publisher ended without answering command 2; " + namespace_hint},
                      ""},
        HandshakeCase{"PublisherKilled", "--user a", "SHARED_BLOCK_PEER_KILL=1", false, 128 + 9, {}, ""},
        HandshakeCase{"PublisherMissing", "--publisher /nonexistent/LumenraPublish", "", false, 2, {}, ""},
        HandshakeCase{"NamespaceRefused", "--ns a/b", "", false, 2, {}, ""},
        HandshakeCase{"UnknownOption", "--colour blue", "", false, 2, {}, ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

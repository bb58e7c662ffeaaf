// The host's side: publish_host driving a stand-in publisher process, and the host's block.
#include <gtest/gtest.h>
#include <sys/stat.h>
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
#include "program_run.h"
#include "publish_host.h"

using namespace std::chrono_literals;
using publish_host::HostBlock;
using win32ipc::NamedEvent;
using win32ipc::SharedBlock;

namespace fs = std::filesystem;

namespace {

// Each call gives a new suffix made of the process id and a counter. Tests in this process, and
// test processes running at the same time, therefore never share the block's names. The "-hht"
// prefix keeps these names apart from those of the in-process block tests.
std::string unique_namespace() {
    static std::atomic<int> counter{0};
    return "-hht" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// The full block name is the publisher's base name with the suffix appended. ShMem derives the
// mapping name and both event names from it, so the host, the peer and the checks agree only when
// they use the same suffix.
std::string block_name(const std::string& ipc_namespace) {
    return std::string(LumenraPublishShMem::block_name) + ipc_namespace;
}

// Leaves the names a killed run would: a mapping of the wrong size with old content and
// both events signalled.
void leave_stale_names(const std::string& ipc_namespace) {
    std::string name = block_name(ipc_namespace);
    // A 100-byte mapping is far smaller than a command record, so a host that merely reopened it
    // would show the wrong size.
    SharedBlock stale = SharedBlock::create(ShMem::mapping_name(name), 100);
    ASSERT_TRUE(stale.is_mapped());
    // The 0x5A fill lets the creation test tell leftover bytes from a freshly zeroed block.
    std::memset(stale.data(), 0x5A, 100);
    // Both events are left set, as if a Start and a Done had never been consumed.
    NamedEvent::create_or_open(ShMem::start_event_name(name)).set();
    NamedEvent::create_or_open(ShMem::done_event_name(name)).set();
}

TEST(HostBlockTest, CreationReplacesStaleNamesOfAKilledRun) {
    std::string ipc_namespace = unique_namespace();
    leave_stale_names(ipc_namespace);
    std::string error;
    // Creation must succeed over the leftovers. The checks below show that each name was replaced:
    // both events are reset, the size is one command record rather than 100 bytes, and byte 0 is
    // zero rather than 0x5A.
    auto host = HostBlock::create(ipc_namespace, sizeof(PublishCommand), error);
    ASSERT_TRUE(host.has_value()) << error;
    EXPECT_FALSE(host->start_event().is_set());
    EXPECT_FALSE(host->done_event().is_set());
    EXPECT_EQ(host->mapping().mapped_size(), sizeof(PublishCommand));
    EXPECT_EQ(host->mapping().data()[0], 0);
    struct stat info;
    // POSIX shared memory objects appear under /dev/shm, so stat on the mapping's name reads its
    // permission bits. 0600 gives read and write to the owner alone.
    ASSERT_EQ(stat(("/dev/shm" + ShMem::mapping_name(block_name(ipc_namespace))).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(HostBlockTest, NamesAreRemovedWhenTheHostEnds) {
    std::string ipc_namespace = unique_namespace();
    std::string name = block_name(ipc_namespace);
    {
        std::string error;
        // The HostBlock is a temporary, so it is destroyed at the end of this scope, before the
        // checks below run.
        ASSERT_TRUE(HostBlock::create(ipc_namespace, sizeof(PublishCommand), error).has_value());
    }
    // Opening fails and each unlink returns false because the host's end left nothing to remove.
    EXPECT_FALSE(SharedBlock::open(ShMem::mapping_name(name)).is_mapped());
    EXPECT_FALSE(NamedEvent::unlink(ShMem::start_event_name(name)));
    EXPECT_FALSE(NamedEvent::unlink(ShMem::done_event_name(name)));
}

TEST(HostBlockTest, CommandTextsThatDoNotFitAreRefused) {
    PublishCommand record;
    // The limits are 2048 bytes for user and password and 260 for the folder. One byte more in any
    // field makes make_command return false.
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
    // The exit status expected of publish_host.
    int exit_code;
    std::vector<std::string> lines;  // each must appear in the output
    std::string last_line;           // the last on standard output; empty: not checked
    std::string refusal = {};        // set: the command line is refused with this one line alone
};

// gtest prints a parameter through PrintTo when one exists, so failures name the case by its label
// instead of dumping the struct's bytes.
void PrintTo(const HandshakeCase& handshake, std::ostream* out) {
    *out << handshake.label;
}

class PublishHostTest : public ::testing::TestWithParam<HandshakeCase> {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "publish_host_test_XXXXXX").string();
        // mkdtemp replaces the six X's in place, which is why a writable buffer is passed.
        // TearDown removes the folder.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // The file holds six letters and a newline. The peer reports password_length=6, so
        // publish_host passes the password on without the newline.
        std::ofstream(folder_ / "password") << "secret\n";
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs publish_host with the password on standard input.
    program_run::Result run(const HandshakeCase& handshake) {
        std::string ipc_namespace = unique_namespace();
        // Stale names, when a case asks for them, are made under the fresh suffix before
        // publish_host starts.
        if (handshake.stale_names) leave_stale_names(ipc_namespace);
        // The line runs through a shell. The assignments in front set the peer's environment, the
        // password reaches standard input by redirection, and --poll-ms 5 keeps waits short. The
        // case's environment comes after the first SHARED_BLOCK_PEER_NS, so a second assignment
        // there wins and puts the peer in another namespace.
        return program_run::run("SHARED_BLOCK_PEER_NS=" + ipc_namespace + " " + handshake.environment + " " +
                                PUBLISH_HOST + " --publisher " SHARED_BLOCK_PEER " --ns " + ipc_namespace +
                                " --poll-ms 5 " + handshake.arguments + " < " +
                                (folder_ / "password").string());
    }
    fs::path folder_;
};

// Splits on newlines. A final newline adds no empty line, so back() is the last line printed.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

TEST_P(PublishHostTest, RunsTheHandshakeAndEndsWithThePublishersExitCode) {
    const HandshakeCase& handshake = GetParam();
    const program_run::Result result = run(handshake);
    // Expected lines may come from either stream, so both are searched together. Only the
    // last-line check reads standard output alone.
    const std::string output = result.out + result.err;
    if (!handshake.refusal.empty()) {
        EXPECT_TRUE(program_run::RefusedInOneLine(result, handshake.refusal));
    }
    // The exit status is compared in every case, refusals included.
    EXPECT_EQ(result.exitCode, handshake.exit_code) << output;
    const std::vector<std::string> lines = lines_of(output);
    for (const auto& expected : handshake.lines) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n" << output;
    }
    if (!handshake.last_line.empty()) {
        const std::vector<std::string> output_lines = lines_of(result.out);
        ASSERT_FALSE(output_lines.empty()) << output;
        EXPECT_EQ(output_lines.back(), handshake.last_line) << output;
    }
}

// The peer's last report is progress 1, "Upload failed", PUBLISH_STATUS_ERROR. publish_host prints
// it as progress 1 with status 4, so a run that reached the end finishes with this line.
const std::string final_record = "progress 1 status 4 Upload failed";
// Both namespace failures end their message with this advice.
const std::string namespace_hint =
    "check that --ns matches the publisher's ipc_namespace setting (in LumenraPublish.conf beside the "
    "publisher, or in the file LUMENRA_PUBLISH_CONFIG names)";
// A command line publish_host refuses before it starts anything, with this one line.
HandshakeCase refused(const char* label, const std::string& arguments, const std::string& line) {
    // Exit status 2 with no expected lines and no last line; only the one-line refusal is checked.
    return {label, arguments, "", false, 2, {}, "", line};
}
// The stand-in waits under a namespace of its own ($$: the test shell's process id).
const std::string other_namespace = "SHARED_BLOCK_PEER_NS=-elsewhere$$ ";

// DataAndGo shows command 2 answered with status 0 before the peer prints its data. In
// RawCommandsInOrder the commands go in the order given, and the unknown 7 gets status 3. With
// --command 1 alone the peer gets GO without data, so its fields print empty although --user was
// given. PublisherKilled expects 128+9, the shell's status for a process ended by signal 9. The
// ranges refused below are 1 to 86400000 ms (one day), a size from 4370 (one command record), and
// 2147483648, one past the largest 32-bit int.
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
        // The stand-in outlives publish_host's wait by seconds, so that publish_host finds it still
        // running when it gives up even when held off the processor for a while (a loaded machine,
        // a sanitizer build); publish_host then waits for it to end.
        HandshakeCase{"NamespaceDiffers",
                      "--user a --folder /x --answer-timeout 200",
                      other_namespace + "SHARED_BLOCK_PEER_TIMEOUT_MS=3000",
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
        refused("NamespaceRefused", "--ns a/b",
                "publish_host: --ns a/b: at most 64 letters, digits, '.', '_' or '-'"),
        refused("UnknownOption", "--colour blue", "publish_host: unknown option --colour (see --help)"),
        refused("UnknownOptionLast", "--user a --bogus", "publish_host: unknown option --bogus (see --help)"),
        refused("ValueMissing", "--user a --folder",
                "publish_host: option --folder needs a value (see --help)"),
        refused("StrayArgument", "--new /tmp --user a",
                "publish_host: unexpected argument \"/tmp\" (see --help)"),
        refused("PollNotANumber", "--poll-ms x",
                "publish_host: --poll-ms wants a whole number from 1 to 86400000, got \"x\""),
        refused("PollZero", "--poll-ms 0",
                "publish_host: --poll-ms wants a whole number from 1 to 86400000, got \"0\""),
        refused("AnswerTimeoutNegative", "--answer-timeout -5",
                "publish_host: --answer-timeout wants a whole number from 1 to 86400000, got \"-5\""),
        refused("AnswerTimeoutBeyondADay", "--user a --answer-timeout 86400001",
                "publish_host: --answer-timeout wants a whole number from 1 to 86400000, got "
                "\"86400001\""),
        refused("SizeBelowACommandRecord", "--size 4369",
                "publish_host: --size wants a whole number from 4370 to 1073741824, got \"4369\""),
        refused("CommandBeyond32Bits", "--command 2147483648",
                "publish_host: --command wants a whole number from -2147483648 to 2147483647, got "
                "\"2147483648\""),
        refused("UserTwice", "--user a --user-file /dev/null",
                "publish_host: give either --user or --user-file, not both")),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

// LumenraPublish run whole through publish_host: the checks of the host's data, post.xml,
// the dispatch to the publication paths, "Ready" and its pause, the lock file, the
// settings file, and that no secret reaches the log or standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "peer_process.h"

namespace {

namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;

// Default password for every run; run() fails the test if this text appears in publish_host's
// output, its standard error or publish.log.
constexpr const char* secret_password = "pw-S3cret-7Qz";

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, so a run
// that wrote no publish.log reads as an empty log.
std::string read_file(const std::string& path) {
    std::ifstream input(path, std::ios::binary);
    std::ostringstream text;
    text << input.rdbuf();
    return text.str();
}

// Monotonic clock in nanoseconds, e.g. 3 s and 5 ns gives 3'000'000'005. The pause test subtracts
// the scripted record's returned_at_ns from this, so both readings must come from the same clock.
int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Template for a well-formed post.xml. The single %s is where the destination goes, and the CDATA
// title is the text the scripted runs expect back.
const char* valid_post = R"(<?xml version="1.0"?>
<publish publishto="%s"><title><![CDATA[Harbour at dawn]]></title><tags><![CDATA[sea,boats]]></tags></publish>
)";

// Replaces the one %s with the target, e.g. post_for("vimeo") gives publishto="vimeo". The
// template always holds %s, so find never returns npos here.
std::string post_for(const std::string& target) {
    std::string text = valid_post;
    return text.replace(text.find("%s"), 2, target);
}

// The defaults describe a good run: the real publisher, user ann and the secret password. Each
// test overrides only the fields it names with designated initializers.
struct RunOptions {
    std::string publisher = LUMENRA_PUBLISH;
    std::optional<std::string> render_dir;  // the fixture's render folder when not given
    std::string user = "ann";
    std::string password = secret_password;
    // When true, run() adds --new to publish_host's arguments.
    bool new_publication = false;
    // Appended after the fixture's TMPDIR and LUMENRA_PUBLISH_CONFIG entries, so a test can give
    // one of those names a second time.
    Environment environment;
};

struct RunResult {
    // Stays -1 only until run_program returns.
    int exit_code = -1;
    std::string output;  // publish_host's standard output
    std::string errors;  // publish_host's and the publisher's standard error
    std::string log;     // publish.log in the render folder
};

// Each test gets its own work folder holding tmp (used as TMPDIR, where the lock file lives),
// render and a settings file whose first line is this test's IPC namespace.
class PublisherProgramTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(work_.path().empty());
        temp_ = work_.file("tmp");
        render_ = work_.file("render");
        // The lock tests create lumenra-<uid> inside tmp themselves, so tmp must exist before any
        // run.
        ASSERT_EQ(mkdir(temp_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(render_.c_str(), 0755), 0);
        // The process id plus a per-process counter keeps namespaces apart across parallel test
        // processes and successive tests, e.g. pid 4242's second test gets "-ppt4242-1".
        static std::atomic<int> counter{0};
        ipc_namespace_ = "-ppt" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        settings_ = work_.file("LumenraPublish.conf");
        write_settings("");
    }

    void write_settings(const std::string& extra_lines) {
        std::ofstream(settings_) << "ipc_namespace = " << ipc_namespace_ << "\n" << extra_lines;
    }
    // Writes into whatever render_ holds at call time. The long-path test reassigns render_ before
    // its post is written.
    void write_post(const std::string& text) { std::ofstream(render_ + "/post.xml") << text; }

    // Writes fresh user and password files, runs publish_host with the publisher and folder, then
    // reads publish.log. It also checks that neither the password nor an Authorization header
    // leaked anywhere.
    RunResult run(const RunOptions& options) {
        // Only nullopt falls back to the fixture's folder. An explicit empty string is passed on
        // as an empty --folder.
        std::string folder = options.render_dir.value_or(render_);
        std::string password_file = work_.file("password");
        std::string user_file = work_.file("user");
        // Each file holds one line. An empty password leaves a file with just the newline.
        std::ofstream(password_file) << options.password << "\n";
        std::ofstream(user_file) << options.user << "\n";
        std::vector<std::string> argv = {PUBLISH_HOST,  "--publisher", options.publisher, "--folder",
                                         folder,        "--user-file", user_file,         "--password-file",
                                         password_file, "--ns",        ipc_namespace_};
        if (options.new_publication) argv.push_back("--new");
        // TMPDIR points into the work folder, so the lock file lands at lock_path() and not in the
        // system's temporary folder.
        Environment environment = {{"TMPDIR", temp_}, {"LUMENRA_PUBLISH_CONFIG", settings_}};
        environment.insert(environment.end(), options.environment.begin(), options.environment.end());
        RunResult result;
        result.exit_code = peers::run_program(argv, &result.output, environment, &result.errors);
        // With no folder there is no log to read. Otherwise a missing publish.log reads as empty.
        result.log = folder.empty() ? std::string() : read_file(folder + "/publish.log");
        for (const std::string& text : {result.output, result.errors, result.log}) {
            // Skipped for an empty password because find("") returns 0 and would always report a
            // leak.
            if (!options.password.empty()) {
                EXPECT_EQ(text.find(options.password), std::string::npos) << text;
            }
            EXPECT_EQ(text.find("Authorization"), std::string::npos) << text;
        }
        return result;
    }

    // The lock's location under TMPDIR, e.g. for uid 1000: <work>/tmp/lumenra-1000/publish.lck.
    std::string lock_path() const { return temp_ + "/lumenra-" + std::to_string(getuid()) + "/publish.lck"; }

    // Owns the per-test work folder; every other path in the fixture is built from it.
    peers::TempFolder work_;
    std::string temp_;
    std::string render_;
    std::string settings_;
    std::string ipc_namespace_;
};

// The lock file holds one 128-byte record "<date>: <computer name>", zero-filled.
void expect_lock_record(const std::string& content) {
    // The file may be longer than one record (the overwrite test leaves 200 bytes); only the first
    // 128 bytes are checked.
    ASSERT_GE(content.size(), 128u);
    std::string record = content.substr(0, 128);
    // The text ends at the first NUL. With no NUL, find gives npos and all 128 bytes count as
    // text.
    std::string text = record.substr(0, record.find('\0'));
    // The zeroed buffer and size minus one keep the name NUL-terminated even if gethostname
    // truncates it.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_TRUE(std::regex_match(
        text, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: " + std::string(host))))
        << text;
    // Every byte after the text must be zero, e.g. a 30-character text needs bytes 30 to 127 all
    // NUL.
    EXPECT_EQ(record.find_first_not_of('\0', text.size()), std::string::npos) << "record not zero-filled";
}

TEST_F(PublisherProgramTest, AnEmptyRenderFolderEndsAfterTheFirstProgressRecordWithNothingLogged) {
    // An empty --folder: the run still starts and writes the lock, but has no place for a log.
    RunResult result = run({.render_dir = ""});
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find("progress 0 status 0 Validating server credentials"), std::string::npos)
        << result.output;
    // The publisher itself writes nothing; publish_host says why there is nothing to show.
    EXPECT_EQ(result.errors,
              "publish_host: the publisher ended with exit code 1; with no render folder (--folder) it keeps "
              "no log\n");
    // The lock record is written even though this run ends in failure.
    expect_lock_record(read_file(lock_path()));
}

// Bad host data or post.xml: exit 1 with the line that says what was wrong.
struct BadInputCase {
    const char* label;
    const char* expected_line;  // in publish.log, or on standard error when there is no log
    // True for cases where the render folder cannot hold publish.log (a regular file, or absent),
    // so the line can only appear on standard error.
    bool on_standard_error;
};

// The fixture plus one BadInputCase per instantiated test.
class PublisherBadInputTest : public PublisherProgramTest, public testing::WithParamInterface<BadInputCase> {
  protected:
    // Always writes a valid vimeo post first, then breaks exactly one thing named by the label. An
    // unknown label leaves a good run.
    RunOptions prepare(const std::string& label) {
        RunOptions options;
        write_post(post_for("vimeo"));
        if (label == "FolderIsAFile") {
            // A regular file stands where the folder should be, so no publish.log can be made
            // under it.
            options.render_dir = work_.file("a-file");
            std::ofstream(*options.render_dir) << "not a folder";
        } else if (label == "FolderMissing") {
            // Named but never created.
            options.render_dir = work_.file("missing");
        } else if (label == "EmptyUser") {
            options.user = "";
        } else if (label == "EmptyPassword") {
            options.password = "";
        } else if (label == "PostMissing") {
            // Removes the valid post written just above.
            fs::remove(render_ + "/post.xml");
        } else if (label == "PostNotWellFormed") {
            // The title element is never closed, so the document is not well formed.
            write_post("<publish publishto=\"vimeo\"><title></publish>");
        } else if (label == "PostEmpty") {
            write_post("");
        } else if (label == "NoPublishto") {
            write_post("<publish><title><![CDATA[x]]></title></publish>");
        } else if (label == "OtherRootElement") {
            // Well formed and has publishto, but the root element is not publish.
            write_post("<publication publishto=\"vimeo\"/>");
        }
        return options;
    }
};

TEST_P(PublisherBadInputTest, EndsWithExitCodeOneAndItsLine) {
    const BadInputCase& expected = GetParam();
    RunResult result = run(prepare(expected.label));
    EXPECT_EQ(result.exit_code, 1);
    // Looks on standard error for the two cases without a log, otherwise in publish.log.
    const std::string& where = expected.on_standard_error ? result.errors : result.log;
    std::string line = expected.expected_line;
    size_t at = line.find("<render>");
    // Swaps the 8-character "<render>" placeholder for the real folder, e.g. "File
    // <render>/post.xml" becomes "File <work>/render/post.xml".
    if (at != std::string::npos) line.replace(at, 8, render_);
    EXPECT_NE(where.find("ERROR: " + line), std::string::npos) << where;
    // Either way the line reaches the terminal: publish_host repeats what the run logged.
    EXPECT_NE(result.errors.find("ERROR: " + line), std::string::npos) << result.errors;
    // No "Publish type" line shows that each case stops before dispatch to a path.
    EXPECT_EQ(result.log.find("Publish type"), std::string::npos) << result.log;
    EXPECT_EQ(result.log.find("Ready"), std::string::npos) << result.log;
    // The first progress record is sent before any of these checks fail.
    EXPECT_NE(result.output.find("Validating server credentials"), std::string::npos) << result.output;
}

// The name generator uses each label as the test's suffix, so labels must stay letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublisherBadInputTest,
    testing::Values(BadInputCase{"FolderIsAFile", "Failed to retrieve user credentials!", true},
                    BadInputCase{"FolderMissing", "Failed to retrieve user credentials!", true},
                    BadInputCase{"EmptyUser", "Failed to retrieve user credentials!", false},
                    BadInputCase{"EmptyPassword", "Failed to retrieve user credentials!", false},
                    BadInputCase{"PostMissing", "XML memory allocation error", false},
                    BadInputCase{"PostNotWellFormed", "XML memory allocation error", false},
                    BadInputCase{"PostEmpty", "XML memory allocation error", false},
                    BadInputCase{"NoPublishto",
                                 "Failed to determine the type of publication (Lumenra Web, Vimeo, YouTube). "
                                 "File <render>/post.xml might be corrupt.",
                                 false},
                    BadInputCase{"OtherRootElement",
                                 "Failed to determine the type of publication (Lumenra Web, Vimeo, YouTube). "
                                 "File <render>/post.xml might be corrupt.",
                                 false}),
    [](const testing::TestParamInfo<BadInputCase>& info) { return info.param.label; });

// The log keeps the lines of earlier runs; the terminal shows only those of the run that failed.
TEST_F(PublisherProgramTest, TheTerminalShowsTheErrorsOfThisRunOnly) {
    // The first run logs the credentials error into render/publish.log, which the second run
    // appends to.
    RunResult first = run({.user = ""});
    ASSERT_NE(first.log.find("ERROR: Failed to retrieve user credentials!"), std::string::npos) << first.log;
    // No post was ever written to render, so this run gets past the credentials and fails at the
    // XML step.
    RunResult second = run({});
    EXPECT_EQ(second.exit_code, 1);
    const std::string heading =
        "publish_host: the publisher ended with exit code 1; the errors it logged in " + render_ +
        "/publish.log:\n";
    const size_t at = second.errors.find(heading);
    ASSERT_NE(at, std::string::npos) << second.errors;
    // regex_match over everything after the heading allows exactly one line. The earlier run's
    // credentials line may not be repeated.
    EXPECT_TRUE(std::regex_match(
        second.errors.substr(at + heading.size()),
        std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{2} ERROR: XML memory allocation error\n")))
        << second.errors;
    EXPECT_EQ(second.errors.find("Failed to retrieve user credentials!"), std::string::npos) << second.errors;
}

TEST_F(PublisherProgramTest, TheLogStartsWithTheBannerAndTheRenderFolder) {
    // An empty user ends the run right after the render directory line, so regex_match can demand
    // that the whole log be these five lines.
    RunResult result = run({.user = ""});
    // The continuation lines pad 17 spaces, the width of "00:00:00.00 INFO " (11 plus 6), so their
    // colons line up with the stamped line's.
    std::regex banner(
        "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{2} INFO : =========================\n"
        " {17}: Starting publisher upload\n"
        " {17}: =========================\n"
        "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{2} INFO : Render directory: ([^\n]*)\n"
        "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{2} ERROR: Failed to retrieve user credentials!\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(result.log, match, banner)) << result.log;
    EXPECT_EQ(match[1], render_);
}

// A render folder whose name holds line breaks and other control characters: the lines that name
// it, or post.xml in it, show those characters as \\xHH, so that the name starts no line of its own.
TEST_F(PublisherProgramTest, ControlCharactersInTheRenderFolderNameAreEscapedInTheLog) {
    // The name holds a newline followed by text shaped like a Ready log line, a carriage return
    // and DEL (0x7f).
    const std::string folder = work_.file("take\n00:00:00.00 INFO : Ready\r\x7f");
    // The expected form: each control byte as \x and two uppercase hex digits: \n gives \x0A, \r
    // gives \x0D, DEL gives \x7F.
    const std::string shown = work_.file("take\\x0A00:00:00.00 INFO : Ready\\x0D\\x7F");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The wrong root element makes the run fail at the type step, whose error line names post.xml
    // inside the folder.
    std::ofstream(folder + "/post.xml") << "<publication publishto=\"vimeo\"/>";
    RunResult result = run({.render_dir = folder});
    EXPECT_EQ(result.exit_code, 1);
    for (const std::string& line :
         {"INFO : Render directory: " + shown + "\n",
          "ERROR: Failed to determine the type of publication (Lumenra Web, Vimeo, YouTube). File " + shown +
              "/post.xml might be corrupt.\n"}) {
        EXPECT_NE(result.log.find(line), std::string::npos) << line << "\n" << result.log;
    }
    // The raw name, line break included, must appear nowhere in the log.
    EXPECT_EQ(result.log.find(folder), std::string::npos) << result.log;
}

// Each destination runs its own path; the real paths open with the destination's name.
struct DispatchCase {
    const char* label;
    // The publishto attribute written into post.xml.
    const char* publishto;
    // Expected after "INFO : Publish type: " in the log.
    const char* publish_type;
};

class PublisherDispatchTest : public PublisherProgramTest,
                              public testing::WithParamInterface<DispatchCase> {};

// The exit code is not checked: the real paths run against a settings file that holds only the
// namespace.
TEST_P(PublisherDispatchTest, RunsThePathOfTheDestination) {
    write_post(post_for(GetParam().publishto));
    RunResult result = run({});
    EXPECT_NE(result.log.find(std::string("INFO : Publish type: ") + GetParam().publish_type),
              std::string::npos)
        << result.log;
    EXPECT_EQ(result.log.find("Failed to determine"), std::string::npos) << result.log;
}

// VIMEO and YouTube show matching is case-insensitive. An unrecognised value such as ftp still
// takes the web service path.
INSTANTIATE_TEST_SUITE_P(Cases, PublisherDispatchTest,
                         testing::Values(DispatchCase{"Web", "lumenraweb", "LUMENRA Web"},
                                         DispatchCase{"VimeoInCapitals", "VIMEO", "Vimeo"},
                                         DispatchCase{"YouTubeMixedCase", "YouTube", "YouTube"},
                                         DispatchCase{"UnknownGoesToTheWebService", "ftp", "LUMENRA Web"}),
                         [](const testing::TestParamInfo<DispatchCase>& info) { return info.param.label; });

TEST_F(PublisherProgramTest, AMissingSettingFailsThePathThatNeedsItWithALine) {
    // The web path needs web_service_url, which the fixture's settings never contain.
    write_post(post_for("lumenraweb"));
    RunResult result = run({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(
        result.log.find("ERROR: Setting \"web_service_url\" is missing from the settings file " + settings_),
        std::string::npos)
        << result.log;
    EXPECT_EQ(result.log.find("Ready"), std::string::npos);
}

TEST_F(PublisherProgramTest, SettingsLinesThatAreNotUnderstoodAreLogged) {
    write_settings("this line has no equals sign\n");
    // An empty user ends the run early, after the settings have been read and any bad line logged.
    RunResult result = run({.user = ""});
    EXPECT_NE(result.log.find("ERROR: Settings file " + settings_ +
                              ", line 2: not a \"key = value\" line; ignored"),
              std::string::npos)
        << result.log;
}

TEST_F(PublisherProgramTest, TheSettingsFileBesideTheProgramIsRead) {
    // A copy of the program in a folder of its own, with the namespace only in its settings.
    std::string bin = work_.file("bin");
    // The copy sits apart from the fixture's settings, so only the conf file beside it can supply
    // the namespace.
    fs::create_directory(bin);
    fs::copy_file(LUMENRA_PUBLISH, bin + "/LumenraPublish");
    // Makes the copy readable, writable and executable by its owner so publish_host can start it.
    fs::permissions(bin + "/LumenraPublish", fs::perms::owner_all);
    std::ofstream(bin + "/LumenraPublish.conf") << "ipc_namespace = " << ipc_namespace_ << "\n";
    // With the fixture's file gone and LUMENRA_PUBLISH_CONFIG given as empty, an answer record in
    // the output shows the copy reached publish_host's namespace.
    fs::remove(settings_);
    RunResult result = run(
        {.publisher = bin + "/LumenraPublish", .user = "", .environment = {{"LUMENRA_PUBLISH_CONFIG", ""}}});
    EXPECT_NE(result.output.find("answer 2 status 0"), std::string::npos) << result.output;
    EXPECT_NE(result.log.find("Failed to retrieve user credentials!"), std::string::npos) << result.log;
}

TEST_F(PublisherProgramTest, AnInvalidNamespaceInTheSettingsIsReported) {
    // A value holding a path step. The publisher itself reports it on standard error, with its own
    // name as prefix.
    std::ofstream(settings_) << "ipc_namespace = ../escape\n";
    RunResult result = run({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(
        result.errors.find("LumenraPublish: ipc_namespace \"../escape\" in " + settings_ + " is not valid"),
        std::string::npos)
        << result.errors;
}

TEST_F(PublisherProgramTest, ARunningPublishersLockFileIsOverwritten) {
    std::string folder = temp_ + "/lumenra-" + std::to_string(getuid());
    // Created ahead of the publisher with mode 0700.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // 200 bytes of x stand for the lock file of a publisher already running.
    std::ofstream(lock_path()) << std::string(200, 'x');
    run({.user = ""});
    std::string content = read_file(lock_path());
    // The size stays 200: the record overwrites the first 128 bytes without truncating the file.
    EXPECT_EQ(content.size(), 200u);
    expect_lock_record(content);
}

TEST_F(PublisherProgramTest, ATemporaryFolderOthersCanReachGetsNoLockFileAndTheRunGoesOn) {
    std::string folder = temp_ + "/lumenra-" + std::to_string(getuid());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // chmod after mkdir sets 0755 exactly, whatever the umask stripped at creation.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    RunResult result = run({.user = ""});
    // No lock file in a folder others can reach, yet the run still reaches the credentials step.
    EXPECT_FALSE(fs::exists(lock_path()));
    EXPECT_NE(result.log.find("Failed to retrieve user credentials!"), std::string::npos) << result.log;
}

// With scripted paths: what each path is handed, and how the program ends after it.
class ScriptedPathTest : public PublisherProgramTest {
  protected:
    // Writes the post, swaps in the scripted publisher, tells it through the environment what to
    // return and where to write its record, and parses that record. parse with exceptions off
    // returns a discarded value if the record is missing or malformed, which each test checks.
    nlohmann::json run_scripted(const std::string& publishto, int path_result, RunOptions options,
                                RunResult& result) {
        write_post(post_for(publishto));
        std::string record = work_.file("path-record.json");
        options.publisher = SCRIPTED_PUBLISHER;
        // Replaces any environment the caller set, and hands over the password the record is
        // checked against.
        options.environment = {{"SCRIPTED_PATH_RESULT", std::to_string(path_result)},
                               {"SCRIPTED_PATH_RECORD", record},
                               {"SCRIPTED_EXPECTED_PASSWORD", options.password}};
        result = run(options);
        // Taken right after run returns, so it includes any pause the program makes before
        // exiting.
        finished_at_ns_ = monotonic_ns();
        return nlohmann::json::parse(read_file(record), nullptr, false);
    }
    int64_t finished_at_ns_ = 0;
};

TEST_F(ScriptedPathTest, ASuccessfulPathIsFollowedByReadyAndThePause) {
    for (const char* target : {"lumenraweb", "vimeo", "youtube"}) {
        RunResult result;
        // Path result 0 makes the scripted path report success.
        nlohmann::json record = run_scripted(target, 0, {}, result);
        ASSERT_FALSE(record.is_discarded()) << target << "\n" << result.log;
        EXPECT_EQ(result.exit_code, 0) << target;
        // If the path line is missing, npos exceeds ready and the ordering check below fails.
        size_t path_line = result.log.find("INFO : Scripted");
        size_t ready = result.log.find("INFO : Ready");
        ASSERT_NE(ready, std::string::npos) << result.log;
        EXPECT_LT(path_line, ready);
        // At least 2'000'000'000 ns, that is 2 s, must pass between the path returning and the run
        // ending.
        EXPECT_GE(finished_at_ns_ - record["returned_at_ns"].get<int64_t>(), 2'000'000'000) << target;
        EXPECT_NE(result.output.find("title Harbour at dawn"), std::string::npos) << result.output;
    }
}

TEST_F(ScriptedPathTest, AFailedPathEndsWithoutReady) {
    RunResult result;
    // Path result 1 makes the scripted path report failure.
    nlohmann::json record = run_scripted("vimeo", 1, {}, result);
    ASSERT_FALSE(record.is_discarded()) << result.log;
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.log.find("Scripted vimeo path"), std::string::npos);
    EXPECT_EQ(result.log.find("Ready"), std::string::npos) << result.log;
    // It logged no ERROR line: the terminal is told where to look.
    EXPECT_NE(result.errors.find("publish_host: the publisher ended with exit code 1; see its log " +
                                 render_ + "/publish.log\n"),
              std::string::npos)
        << result.errors;
}

TEST_F(ScriptedPathTest, TheWebServicePathGetsTheDocumentWithCredentials) {
    RunResult result;
    // new_publication also checks that --new reaches the path as a flag.
    nlohmann::json record = run_scripted("lumenraweb", 1, {.new_publication = true}, result);
    ASSERT_FALSE(record.is_discarded()) << result.log;
    EXPECT_EQ(record["path"], "web");
    EXPECT_EQ(record["render_dir"], render_);
    EXPECT_EQ(record["post_xml_path"], render_ + "/post.xml");
    EXPECT_EQ(record["user"], "ann");
    EXPECT_TRUE(record["password_matches"].get<bool>());
    EXPECT_TRUE(record["new_publication"].get<bool>());
    EXPECT_EQ(record["document_uid"], "ann");
    EXPECT_TRUE(record["document_pwd_matches"].get<bool>());
    EXPECT_TRUE(record["text_has_credentials"].get<bool>());
    EXPECT_EQ(record["title"], "Harbour at dawn");
    // The credentials reach the path's document, but post.xml on disk keeps no pwd attribute.
    EXPECT_EQ(read_file(render_ + "/post.xml").find("pwd="), std::string::npos);
}

TEST_F(ScriptedPathTest, TheVideoPathsGetTheTokensButNoCredentialsInTheDocument) {
    for (const char* target : {"VIMEO", "youtube"}) {
        RunResult result;
        // For video destinations the user and password fields carry tokens; both must reach the
        // path unchanged.
        nlohmann::json record =
            run_scripted(target, 1, {.user = "token-123", .password = "token-secret-456"}, result);
        ASSERT_FALSE(record.is_discarded()) << result.log;
        EXPECT_EQ(record["user"], "token-123");
        EXPECT_TRUE(record["password_matches"].get<bool>());
        // An empty uid means the video document carries no user, while publishto keeps the case
        // given, e.g. VIMEO.
        EXPECT_EQ(record["document_uid"], "");
        EXPECT_EQ(record["document_publishto"], target);
        EXPECT_EQ(record["title"], "Harbour at dawn");
    }
}

// A save killed midway leaves its temporary file beside post.xml or sync.xml. The next run removes
// such files, whatever its destination, before the path runs; only regular files named exactly as
// the publisher names its temporaries go.
TEST_F(ScriptedPathTest, WhatKilledSavesLeftIsRemovedWhenARunStarts) {
    // post.xml or sync.xml, then .save- and exactly six letters or digits.
    const std::vector<std::string> left = {"post.xml.save-Ab3dE9", "sync.xml.save-x1Y2z3"};
    // Each fails the pattern by one thing: only three characters, a different base name, an
    // underscore, or no .save- suffix at all.
    const std::vector<std::string> others = {"sync.xml.save-abc", "clip.mp4.save-abcdef",
                                             "post.xml.save-ab_def", "a.mp4"};
    for (const std::string& name : left) std::ofstream(render_ + "/" + name) << "<publish";
    for (const std::string& name : others) std::ofstream(render_ + "/" + name) << "x";
    // A directory and, below, a symbolic link with matching names must both survive.
    ASSERT_TRUE(fs::create_directory(render_ + "/sync.xml.save-Dir123"));
    std::ofstream(work_.file("outside.xml")) << "not the publisher's";
    fs::create_symlink(work_.file("outside.xml"), render_ + "/post.xml.save-Lnk123");

    RunResult result;
    // The path fails, which shows removal happens before the path runs and does not depend on its
    // result.
    nlohmann::json record = run_scripted("youtube", 1, {}, result);
    ASSERT_FALSE(record.is_discarded()) << result.log;
    for (const std::string& name : left) EXPECT_FALSE(fs::exists(render_ + "/" + name)) << name;
    for (const std::string& name : others) EXPECT_TRUE(fs::exists(render_ + "/" + name)) << name;
    EXPECT_TRUE(fs::is_directory(render_ + "/sync.xml.save-Dir123"));
    EXPECT_TRUE(fs::is_symlink(render_ + "/post.xml.save-Lnk123"));
    // The link's target keeps its content, so the link itself was not followed.
    EXPECT_EQ(read_file(work_.file("outside.xml")), "not the publisher's");
}

TEST_F(ScriptedPathTest, LongTextsArriveWhole) {
    // A render folder of 260 characters: its post.xml path is longer than a 260-byte buffer.
    std::string deep = render_;
    while (deep.size() + 61 < 259) deep += "/" + std::string(60, 'd');
    // Pads with one last step to exactly 260, e.g. from 223: "/" plus 36 e's. render_ must be
    // shorter than 259 characters.
    deep += "/" + std::string(259 - deep.size(), 'e');
    ASSERT_EQ(deep.size(), 260u);
    fs::create_directories(deep);
    // run_scripted writes post.xml and run uses the default folder from render_, so both now use
    // the deep path.
    render_ = deep;
    RunOptions options;
    options.user = std::string(2048, 'u');
    // 2048 characters ending in '!', so a copy cut at 2047 would lose the '!' and fail
    // password_matches.
    options.password = std::string(2047, 'p') + "!";
    RunResult result;
    nlohmann::json record = run_scripted("vimeo", 0, options, result);
    ASSERT_FALSE(record.is_discarded()) << result.output;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(record["render_dir"], deep);
    EXPECT_EQ(record["post_xml_path"], deep + "/post.xml");
    // The user's full 2048 characters must arrive.
    EXPECT_EQ(record["user"].get<std::string>().size(), 2048u);
    EXPECT_TRUE(record["password_matches"].get<bool>());
}

}  // namespace

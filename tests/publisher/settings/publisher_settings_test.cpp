// The installation's settings file: its line format, where it is found, and what a path
// that needs a missing key logs.
#include "program/publisher_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "peer_process.h"
#include "program/publish_log.h"

namespace {

// Holds a comment, a blank line, surrounding spaces with a CRLF ending, a value that itself
// contains "=", a repeated key and an empty value.
const char* example =
    "# Lumenra publisher\n"
    "web_service_url = https://publish.example.test/svc/\n"
    "\n"
    "  vimeo_consumer_key=abc  \r\n"
    "vimeo_api_url = http://vimeo.example.test/api?format=xml&x=1\n"
    "ipc_namespace = first\n"
    "ipc_namespace = second\n"
    "ca_file =\n";

TEST(PublisherSettingsTest, ReadsKeyValueLines) {
    auto settings = PublisherSettings::parse(example, "example.conf");
    EXPECT_EQ(settings.value("web_service_url"), "https://publish.example.test/svc/");
    EXPECT_EQ(settings.value("vimeo_consumer_key"), "abc");
    EXPECT_EQ(settings.value("vimeo_api_url"), "http://vimeo.example.test/api?format=xml&x=1");
    // The later of two lines with the same key wins.
    EXPECT_EQ(settings.value("ipc_namespace"), "second");
    // An empty value is present as "", not missing.
    EXPECT_EQ(settings.value("ca_file"), "");
    EXPECT_EQ(settings.value("youtube_upload_url"), std::nullopt);
    // A comment line is not read as a key.
    EXPECT_EQ(settings.value("# Lumenra publisher"), std::nullopt);
    EXPECT_TRUE(settings.problems().empty());
}

TEST(PublisherSettingsTest, ALineWithoutKeyIsReportedByNumberWithoutItsText) {
    auto settings = PublisherSettings::parse(
        "web_service_url = https://a.test/\nsecret-without-key\n= value\n", "bad.conf");
    ASSERT_EQ(settings.problems().size(), 2u);
    EXPECT_NE(settings.problems()[0].find("bad.conf, line 2"), std::string::npos) << settings.problems()[0];
    // The report leaves out the line's text, which could be a secret value with no key in front of
    // it.
    EXPECT_EQ(settings.problems()[0].find("secret-without-key"), std::string::npos);
    EXPECT_NE(settings.problems()[1].find("line 3"), std::string::npos);
    EXPECT_EQ(settings.value("web_service_url"), "https://a.test/");
}

// Captures what the log writes while the object lives.
class CapturedLog {
  public:
    // std::tmpfile gives an anonymous file that is removed when closed; the log writes into it
    // from now on.
    CapturedLog() : file_(std::tmpfile()) { log_init(file_); }
    std::string text() {
        // Flushing first puts everything buffered into the file, and rewinding lets it be read
        // from the start.
        std::fflush(file_);
        std::rewind(file_);
        std::ostringstream out;
        for (int c; (c = std::fgetc(file_)) != EOF;) out << static_cast<char>(c);
        return out.str();
    }
    ~CapturedLog() { log_close(); }

  private:
    FILE* file_;
};

TEST(PublisherSettingsTest, AMissingOrEmptyRequiredKeyIsLoggedWithTheFile) {
    // The log is captured only after parsing, so only the messages from require are checked.
    auto settings = PublisherSettings::parse("ca_file =\nvimeo_consumer_secret = s3cr3t\n", "/etc/x.conf");
    CapturedLog log;
    EXPECT_EQ(settings.require("web_service_url"), std::nullopt);
    // For require, an empty value counts as missing, just like an absent key.
    EXPECT_EQ(settings.require("ca_file"), std::nullopt);
    EXPECT_EQ(settings.require("vimeo_consumer_secret"), "s3cr3t");
    std::string text = log.text();
    EXPECT_NE(text.find("ERROR: Setting \"web_service_url\" is missing from the settings file /etc/x.conf"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"ca_file\""), std::string::npos) << text;
    // A key's value is never written to the log.
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
}

TEST(PublisherSettingsTest, TheFileNamedByTheVariableIsRead) {
    peers::TempFolder folder;
    std::string path = folder.file("LumenraPublish.conf");
    std::ofstream(path) << "youtube_upload_url = http://127.0.0.1:9\n";
    // The variable points load at this file. It is unset right after so later tests get the
    // default lookup.
    setenv(SETTINGS_FILE_VARIABLE, path.c_str(), 1);
    auto settings = PublisherSettings::load();
    unsetenv(SETTINGS_FILE_VARIABLE);
    EXPECT_EQ(settings.source(), path);
    EXPECT_EQ(settings.value("youtube_upload_url"), "http://127.0.0.1:9");
}

TEST(PublisherSettingsTest, AFileThatCannotBeReadGivesNoSettingsAndSaysWhy) {
    setenv(SETTINGS_FILE_VARIABLE, "/nonexistent/LumenraPublish.conf", 1);
    auto settings = PublisherSettings::load();
    unsetenv(SETTINGS_FILE_VARIABLE);
    EXPECT_EQ(settings.value("ipc_namespace"), std::nullopt);
    ASSERT_EQ(settings.problems().size(), 1u);
    EXPECT_NE(settings.problems()[0].find("/nonexistent/LumenraPublish.conf cannot be read"),
              std::string::npos);
}

TEST(PublisherSettingsTest, WithoutTheVariableTheFileBesideTheProgramIsRead) {
    unsetenv(SETTINGS_FILE_VARIABLE);
    auto settings = PublisherSettings::load();
    // canonical resolves links and dot segments so the build folder from the environment compares
    // equal to the path load reports.
    auto expected =
        std::filesystem::canonical(std::getenv("LUMENRA_BUILD_DIR")) / "tests" / "LumenraPublish.conf";
    EXPECT_EQ(settings.source(), expected);
}

}  // namespace

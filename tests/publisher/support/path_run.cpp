// Running a publication path in process.
#include "path_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "program/publication_paths.h"
#include "program/publication_xml.h"
#include "program/publisher_settings.h"
#include "publisher_harness.h"

namespace publisher_test {

namespace {

// Runs `path` on the parsed post.xml of the folder, as the program runs a path after start-up.
template <typename Path>
PathOutcome run_in_process(const RenderFolder& folder, const std::string& settings, Path path) {
    // The settings are installed process-wide for the path and reset after the harness's scope, so
    // later tests do not see them.
    set_publisher_settings(PublisherSettings::parse(settings, "test settings"));
    PathOutcome outcome;
    // post.xml is captured first so expect_failure_reported can compare it byte for byte with
    // post_after.
    outcome.post_before = folder.read("post.xml");
    // The harness appends to publish.log, so this starting size is the offset of the run's own
    // lines.
    const size_t logged_before = folder.read("publish.log").size();
    {
        PublisherHarness harness(folder.path());
        xmlDocPtr document = xml_read_post_file(folder.file("post.xml"));
        // EXPECT rather than ASSERT, because this function returns a PathOutcome; the path still
        // runs on a null document.
        EXPECT_NE(document, nullptr);
        xml_read_texts(document);
        // Only the path call is timed, not the parsing or the cleanup.
        const auto started = std::chrono::steady_clock::now();
        outcome.result = path(document);
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        xmlFreeDoc(document);
        xml_release_texts();
        // harness.log() flushes every stdio stream first, so lines still buffered are included.
        outcome.log = harness.log().substr(logged_before);
        outcome.progress = harness.progress();
    }
    set_publisher_settings(PublisherSettings{});
    outcome.post_after = folder.read("post.xml");
    return outcome;
}

}  // namespace

PathOutcome run_publication_path(PublicationPath path, const RenderFolder& folder,
                                 const std::string& settings, const char* user, const char* password) {
    return run_in_process(folder, settings, [&](xmlDocPtr document) {
        // The post.xml path is passed as well, so the path can rewrite that file.
        return path(document, folder.path().c_str(), user, password, folder.file("post.xml").c_str());
    });
}

PathOutcome run_publication_path(PublicationPath path, const RenderFolder& folder,
                                 const std::string& post_xml, const std::string& settings, const char* user,
                                 const char* password) {
    // post.xml is overwritten before delegating, so post_before holds this new content.
    folder.write("post.xml", post_xml);
    return run_publication_path(path, folder, settings, user, password);
}

PathOutcome run_web_publication_path(const RenderFolder& folder, const std::string& settings,
                                     const char* user, const char* password, bool new_publication) {
    return run_in_process(folder, settings, [&](xmlDocPtr document) {
        // Credentials are added before serializing, so the serialized document carries them as the
        // program's does.
        xml_add_credentials(document, user, password);
        SerializedDocument serialized(document);
        return run_web_service_path(document, serialized, user, password, folder.path().c_str(),
                                    folder.file("post.xml").c_str(), new_publication);
    });
}

void expect_failure_reported(const PathOutcome& outcome, const std::vector<std::string>& texts) {
    // A failed video path still returns 0; the failure shows in a progress record with status 4
    // and progress 0.
    EXPECT_EQ(outcome.result, 0);
    ASSERT_TRUE(outcome.progress.has_value());
    EXPECT_EQ(outcome.progress->status, 4);
    EXPECT_EQ(outcome.progress->progress, 0);
    EXPECT_NE(std::find(texts.begin(), texts.end(), outcome.progress->text), texts.end())
        << outcome.progress->text;
    // The log must hold an ERROR line with exactly the reported text followed by a newline.
    EXPECT_NE(outcome.log.find("ERROR: " + outcome.progress->text + "\n"), std::string::npos) << outcome.log;
    EXPECT_EQ(outcome.log.find("Upload OK"), std::string::npos);
    EXPECT_EQ(outcome.post_after, outcome.post_before);
}

bool write_sparse_file(const std::string& path, int64_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // ftruncate extends the empty file with a hole; 512 MiB costs no data writes. The descriptor
    // is closed even when ftruncate fails, and both results decide the return value.
    bool written = ftruncate(fd, static_cast<off_t>(size)) == 0;
    return close(fd) == 0 && written;
}

std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
    // The search resumes after the inserted value, so a value holding the placeholder is not
    // replaced again: "{x}{x}" with "{x}" → "a{x}" gives "a{x}a{x}".
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// The socket is non-blocking so accept4 in was_contacted returns at once. Binding to port 0 lets
// the kernel pick a free port, which getsockname reads back; on any failure port_ stays 0.
Listener::Listener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

Listener::~Listener() {
    close(fd_);
}

bool Listener::was_contacted() const {
    // A waiting connection is accepted and closed; with none, the non-blocking accept fails and
    // the answer is false. Each call consumes one connection, so a client seen once is not
    // reported twice.
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return false;
    close(client);
    return true;
}

}  // namespace publisher_test

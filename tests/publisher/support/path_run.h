// Running a video publication path in process, as the program would after start-up: the
// log in the render folder, progress into a shared block the test reads as the host, and
// what it did to post.xml. With the helpers its fault tests share.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <vector>

#include "publish_host.h"
#include "render_folder.h"

namespace publisher_test {

using PublicationPath = int (*)(xmlDocPtr document, const char* render_dir, const char* user,
                                const char* password, const char* post_xml_path);

struct PathOutcome {
    int result = -1;
    std::string log;                                       // what the run added to publish.log
    std::optional<publish_host::ProgressRecord> progress;  // the last record
    std::string post_before;
    std::string post_after;
    double seconds = 0;  // how long the path ran
};

// Installs the settings text, reads the publication texts of the folder's post.xml and runs the
// path on the folder with the host's user and password.
PathOutcome run_publication_path(PublicationPath path, const RenderFolder& folder,
                                 const std::string& settings, const char* user, const char* password);
// The same after writing post.xml.
PathOutcome run_publication_path(PublicationPath path, const RenderFolder& folder,
                                 const std::string& post_xml, const std::string& settings, const char* user,
                                 const char* password);

// Runs the web-service path on the folder's post.xml as the program does (the credentials added
// to the document), with the settings text installed.
PathOutcome run_web_publication_path(const RenderFolder& folder, const std::string& settings,
                                     const char* user, const char* password, bool new_publication);

// The failure ended as the video paths end one: result 0, an ERROR line and a progress
// record with status 4 carrying one of the texts, no "Upload OK", post.xml untouched.
void expect_failure_reported(const PathOutcome& outcome, const std::vector<std::string>& texts);

// A file of `size` bytes without data blocks (reads as zeros), so large files cost no writes.
bool write_sparse_file(const std::string& path, int64_t size);

// Every `placeholder` in the text replaced by `value`.
std::string replaced(std::string text, const std::string& placeholder, const std::string& value);

// A loopback port that accepts connections nobody serves, to see whether a client came.
class Listener {
  public:
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int port() const { return port_; }
    bool was_contacted() const;

  private:
    int fd_;
    int port_ = 0;
};

}  // namespace publisher_test

// An installation for end-to-end runs of the real LumenraPublish through publish_host: a
// settings file, a private temporary folder, the user's credentials in files and a namespace
// of its own for the shared block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_run.h"
#include "peer_process.h"
#include "render_folder.h"
#include "video_stand_in.h"

namespace publisher_test {

struct PublicationResult {
    int exit_code = -1;
    std::string output;  // publish_host's lines: answers and progress records
    std::string log;     // what this run appended to publish.log
};

class PublicationRun {
  public:
    // `settings` holds the installation's lines (addresses, consumer, ca_file); the namespace
    // line is added here.
    PublicationRun(const std::string& settings, const std::string& user, const std::string& password);

    // Starts a run without waiting for it; finish() waits and collects. `environment` entries
    // ("NAME=value") are added to the programs' environment.
    std::unique_ptr<HostRun> start(const RenderFolder& folder, bool new_publication = false,
                                   const std::vector<std::string>& environment = {});
    PublicationResult finish(HostRun& run, const RenderFolder& folder);
    PublicationResult publish(const RenderFolder& folder, bool new_publication = false);

    // The publisher's temporary folder.
    std::string temp_folder() const { return work_.file("tmp"); }

  private:
    peers::TempFolder work_;
    std::string ipc_namespace_;
    size_t log_before_ = 0;
};

// Waits for the run while it reads the publisher's peak resident memory (VmHWM in
// /proc/<pid>/status) every few milliseconds; the highest value read, in KiB (0 when none
// could be read). The run is left for finish() to collect.
int64_t peak_resident_kib_until_end(HostRun& run);

// Publishes a folder with post.xml and big.mp4, a sparse file of 512 MiB, while it reads the
// publisher's peak memory; the run succeeds, the stand-in's first upload has the file's size
// and MD5, and the peak stays under 64 MiB (not judged under a sanitizer, whose own memory
// hides the publisher's).
void expect_large_file_streamed(PublicationRun& run, const RenderFolder& folder, const std::string& post_xml,
                                VideoStandIn& peer);

// The last "progress ..." line of publish_host's output.
std::string last_progress_line(const std::string& output);
// The files below the folders (recursively) that hold `text`; files above 16 MiB (videos)
// are passed over.
std::vector<std::string> files_holding(const std::vector<std::string>& folders, const std::string& text);

}  // namespace publisher_test

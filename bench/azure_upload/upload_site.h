// One storage site of the upload benchmark: an Azurite over HTTP or HTTPS with a container and
// its SAS, the web-service stand-in that grants that SAS to LumenraPublish, and the ways the
// benchmark uploads into the container: the publisher's block upload in this process,
// LumenraPublish run by publish_host, `curl -T` and `rclone copy`, all with the same SAS.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "azure/azure_publish_api.h"
#include "blob_peers.h"
#include "peer_process.h"
#include "test_certificates.h"
#include "web_service_stand_in.h"

namespace upload_bench {

// How a run of LumenraPublish went.
struct PublishRun {
    bool ok = false;
    double seconds = 0;          // publish_host from start to end, the publisher's pause included
    double listing_seconds = 0;  // from "Start synchronization/uploads" to "Files on remote side"
    int uploaded_files = 0;      // "Uploading:" lines of the run
    std::string failure;         // what went wrong, when not ok
};

// How a run of another program went.
struct ProgramRun {
    bool ok = false;
    double seconds = 0;
    std::string failure;
};

class UploadSite {
  public:
    // Starts Azurite (over HTTPS with a throw-away authority when `https`) and the web-service
    // stand-in; null with `error` set on failure. `bin_dir` holds LumenraPublish and publish_host.
    static std::unique_ptr<UploadSite> start(bool https, const std::string& bin_dir, std::string& error);

    bool https() const { return certificates_.has_value(); }
    // The container's client, in this process; the process trusts the site's authority from now.
    AzurePublishAPI& client();

    // LumenraPublish publishes `folder` under `blob_prefix` (in the container), as a new
    // publication or as an update of the one already there.
    PublishRun publish(const std::string& folder, const std::string& blob_prefix, bool new_publication);
    // `rclone copy` of the folder's files (not the publisher's own) to `blob_prefix`; `transfers`
    // 0 keeps rclone's default.
    ProgramRun rclone_copy(const std::string& folder, const std::string& blob_prefix, int transfers);
    // One Put Blob of the file with `curl -T`.
    ProgramRun curl_put_blob(const std::string& path, const std::string& blob_name);
    // The block protocol with curl: one Put Block for each of `blocks` (files, in order), one
    // after another over one connection, then a Put Block List of them; `work` holds curl's
    // configuration. What the block protocol itself costs, without the publisher's code.
    ProgramRun curl_put_blocks(const std::vector<std::string>& blocks, const std::string& blob_name,
                               const std::string& work);

    // The committed blobs under the prefix and their bytes, as the client lists them; -1 when
    // the listing fails.
    int64_t stored_count(const std::string& blob_prefix, int64_t* bytes = nullptr);
    // The size of one blob as listed; -1 when it is not listed.
    int64_t stored_size(const std::string& blob_name);

  private:
    UploadSite() = default;
    // The blob's URL with the SAS, and "&operation" when one is given ("comp=block&...").
    std::string blob_url(const std::string& blob_name, const std::string& operation = "") const;

    peers::TempFolder folder_;  // certificates, settings, the publisher's temporary folder
    std::optional<peers::TestCertificates> certificates_;
    std::unique_ptr<blob_peers::Azurite> azurite_;
    std::optional<publisher_test::WebServiceStandIn> service_;
    std::unique_ptr<AzurePublishAPI> client_;
    std::string sas_url_;
    std::string bin_dir_;
    std::string settings_file_;
    std::string password_file_;
    std::string rclone_config_;
    std::string ipc_namespace_;
};

}  // namespace upload_bench

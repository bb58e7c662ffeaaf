// The storage site of the upload benchmark and the programs that upload into it.
#include "upload_site.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "azure/azure_blob_list.h"
#include "http/text_codecs.h"
#include "veltservices.h"

namespace upload_bench {

namespace {

// Container created in each Azurite; the SAS is issued for it, and rclone's remote path names it.
constexpr const char* container = "bench";
constexpr const char* user = "bench@example.org";
constexpr const char* password = "bench-password";
// The storage version curl's requests name: one that takes a Put Blob of any of the benchmark's sizes.
constexpr const char* curl_storage_version = "x-ms-version: 2019-12-12";

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns an empty string when the file cannot be read, so a publish.log that does not exist yet
// counts as 0 bytes.
std::string read_all(const std::string& path) {
    std::ifstream input(path, std::ios::binary);
    std::stringstream content;
    content << input.rdbuf();
    return content.str();
}

// The time of day of a publish.log line ("hh:mm:ss.ss LEVEL: text") in seconds; -1 when the
// line does not start with one.
double log_time(const std::string& line) {
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (std::sscanf(line.c_str(), "%2d:%2d:%lf", &hours, &minutes, &seconds) != 3) return -1;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

// Seconds between the log lines holding `from` and `to` (the first of each in `log`).
double logged_interval(const std::string& log, const std::string& from, const std::string& to) {
    // Only the first line holding each text counts, and -1 is returned when either is missing.
    double start = -1, end = -1;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (start < 0 && line.find(from) != std::string::npos) start = log_time(line);
        if (end < 0 && line.find(to) != std::string::npos) end = log_time(line);
    }
    if (start < 0 || end < 0) return -1;
    // Start 86399.5 and end 0.5 give 0.5 + 86400 − 86399.5 = 1.0 s.
    return end >= start ? end - start : end + 86400 - start;  // across midnight
}

// Searching again from at+1 means overlapping occurrences are also counted.
int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

std::unique_ptr<UploadSite> UploadSite::start(bool https, const std::string& bin_dir, std::string& error) {
    std::unique_ptr<UploadSite> site(new UploadSite());
    site->bin_dir_ = bin_dir;
    blob_peers::Azurite::Options options;
    if (https) {
        site->certificates_ = peers::make_test_certificates(site->folder_.path(), error);
        if (!site->certificates_) return nullptr;
        // Points into the site's own certificates_, which live as long as the site and its
        // Azurite.
        options.tls = &*site->certificates_;
    }
    site->azurite_ = blob_peers::Azurite::start(options, error);
    if (!site->azurite_) return nullptr;
    site->sas_url_ = site->azurite_->create_container(container, error);
    if (site->sas_url_.empty()) return nullptr;
    site->client_ = std::make_unique<AzurePublishAPI>(blob_peers::as_handed_over(site->sas_url_));

    site->service_ =
        publisher_test::WebServiceStandIn::start({user, password, site->sas_url_, "", "", ""}, error);
    if (!site->service_) return nullptr;

    const std::string publisher_tmp = site->folder_.file("tmp");
    mkdir(publisher_tmp.c_str(), 0700);
    // The pid and, for HTTPS, the "s" keep this process's HTTP and HTTPS sites apart from each
    // other and from other processes.
    site->ipc_namespace_ = "-bench" + std::to_string(getpid()) + (https ? "s" : "");
    site->settings_file_ = site->folder_.file("publish.conf");
    std::ofstream settings(site->settings_file_);
    settings << "web_service_url = " << site->service_->base_url()
             << "\nipc_namespace = " << site->ipc_namespace_ << "\n";
    // The publisher trusts the throw-away authority only through this setting, so it is written
    // only for HTTPS.
    if (https) settings << "ca_file = " << site->certificates_->ca_certificate << "\n";
    site->password_file_ = site->folder_.file("password");
    std::ofstream(site->password_file_) << password << "\n";
    site->rclone_config_ = site->folder_.file("rclone.conf");
    // Left empty: the remote is named on rclone's command line as ":azureblob:", and the SAS comes
    // from the environment.
    std::ofstream(site->rclone_config_) << "";
    return site;
}

AzurePublishAPI& UploadSite::client() {
    // LumenraPublish trusts the authority through its ca_file setting; this process the same way.
    qv_http_set_ca_file(https() ? certificates_->ca_certificate.c_str() : nullptr);
    return *client_;
}

PublishRun UploadSite::publish(const std::string& folder, const std::string& blob_prefix,
                               bool new_publication) {
    PublishRun run;
    if (!service_->set({{"blob_prefix", blob_prefix}})) {
        run.failure = "the web-service stand-in refused the blob prefix";
        return run;
    }
    const std::string log_path = folder + "/publish.log";
    // publish.log in the folder grows across runs; only the part after its earlier size, for
    // example from byte 5000 onward, belongs to this run.
    const size_t log_before = read_all(log_path).size();
    std::vector<std::string> argv = {bin_dir_ + "/publish_host", "--folder",     folder, "--user",      user,
                                     "--password-file",          password_file_, "--ns", ipc_namespace_};
    if (new_publication) argv.push_back("--new");
    std::string output;
    const auto started = std::chrono::steady_clock::now();
    const int code = peers::run_program(
        argv, &output, {{"LUMENRA_PUBLISH_CONFIG", settings_file_}, {"TMPDIR", folder_.file("tmp")}});
    run.seconds = seconds_since(started);
    // Read even on failure, so the failure text carries this run's log.
    const std::string log = read_all(log_path).substr(log_before);
    if (code != 0) {
        run.failure = "LumenraPublish ended with " + std::to_string(code) + "\n" + log;
        return run;
    }
    run.listing_seconds = logged_interval(log, "Start synchronization/uploads", "Files on remote side");
    // Each "INFO : Uploading: " line is one file sent; an unchanged republication should have
    // none.
    run.uploaded_files = count_of(log, "INFO : Uploading: ");
    run.ok = true;
    return run;
}

ProgramRun UploadSite::rclone_copy(const std::string& folder, const std::string& blob_prefix, int transfers) {
    // Leaves out the publisher's own files in the folder, so rclone copies the same set that
    // check_stored expects from the publication.
    std::vector<std::string> argv = {
        "rclone",    "copy",         folder,      ":azureblob:" + std::string(container) + "/" + blob_prefix,
        "--config",  rclone_config_, "--exclude", "post.xml",
        "--exclude", "publish.log",  "--exclude", "sync.xml",
        "--exclude", "*.save-*"};
    if (transfers > 0) {
        argv.push_back("--transfers");
        argv.push_back(std::to_string(transfers));
    }
    if (https()) {
        argv.push_back("--ca-cert");
        argv.push_back(certificates_->ca_certificate);
    }
    ProgramRun run;
    std::string output;
    const auto started = std::chrono::steady_clock::now();
    // rclone reads the SAS URL from this variable, so it does not appear on the command line.
    const int code = peers::run_program(argv, &output, {{"RCLONE_AZUREBLOB_SAS_URL", sas_url_}});
    run.seconds = seconds_since(started);
    run.ok = code == 0;
    if (!run.ok) run.failure = "rclone ended with " + std::to_string(code) + ": " + output;
    return run;
}

// Puts the blob name between the container URL and its query: "<container>?<SAS>" becomes
// "<container>/<blob>?<SAS>", followed by "&comp=…" when an operation is given.
std::string UploadSite::blob_url(const std::string& blob_name, const std::string& operation) const {
    const size_t question = sas_url_.find('?');
    return sas_url_.substr(0, question) + "/" + blob_name + sas_url_.substr(question) +
           (operation.empty() ? "" : "&" + operation);
}

ProgramRun UploadSite::curl_put_blob(const std::string& path, const std::string& blob_name) {
    const std::string url = blob_url(blob_name);
    // -o sends the body to /dev/null and -w prints only the status code, so what curl outputs is
    // just the status, such as "201".
    std::vector<std::string> argv = {"curl", "-sS",
                                     "-o",   "/dev/null",
                                     "-w",   "%{http_code}",
                                     "-T",   path,
                                     "-H",   "x-ms-blob-type: BlockBlob",
                                     "-H",   curl_storage_version};
    if (https()) {
        argv.push_back("--cacert");
        argv.push_back(certificates_->ca_certificate);
    }
    argv.push_back(url);
    ProgramRun run;
    std::string status;
    const auto started = std::chrono::steady_clock::now();
    const int code = peers::run_program(argv, &status);
    run.seconds = seconds_since(started);
    // Needs both curl's exit status 0 and the status 201; any other status also counts as a
    // failure.
    run.ok = code == 0 && status == "201";
    if (!run.ok) run.failure = "curl -T ended with " + std::to_string(code) + ": " + status;
    return run;
}

ProgramRun UploadSite::curl_put_blocks(const std::vector<std::string>& blocks, const std::string& blob_name,
                                       const std::string& work) {
    // curl reads its arguments from a configuration file: a few hundred URLs with their SAS
    // would not fit a command line. Each transfer writes its status on a line of its own.
    const std::string config_path = work + "/curl-blocks.conf";
    const std::string list_path = work + "/curl-blocks.xml";
    // Options for every transfer; `next` clears them, so the Put Block List names them again.
    const std::string each_transfer = "silent\nshow-error\nwrite-out = \"%{http_code}\\n\"\n" +
                                      (https() ? "cacert = \"" + certificates_->ca_certificate + "\"\n" : "");
    std::ofstream config(config_path);
    std::string list = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
    config << each_transfer;
    for (size_t index = 0; index < blocks.size(); ++index) {
        // Block ids come from the publisher's own make_block_id, and the same ids go into the Put
        // Block URL, url-encoded, and into the list.
        const std::string id = AzurePublishAPI::make_block_id(static_cast<int>(index));
        list += "<Latest>" + id + "</Latest>";
        config << "upload-file = \"" << blocks[index] << "\"\noutput = /dev/null\nurl = \""
               << blob_url(blob_name, "comp=block&blockid=" + url_encode(id)) << "\"\n";
    }
    std::ofstream(list_path) << list << "</BlockList>";
    // "next" starts the Put Block List transfer, which sends the list file as a PUT with the
    // storage version header.
    config << "next\n" << each_transfer << "request = PUT\ndata-binary = \"@" << list_path
           << "\"\noutput = /dev/null\nheader = \"" << curl_storage_version << "\"\nurl = \""
           << blob_url(blob_name, "comp=blocklist") << "\"\n";
    config.close();

    ProgramRun run;
    std::string statuses;
    const auto started = std::chrono::steady_clock::now();
    const int code = peers::run_program({"curl", "--config", config_path}, &statuses);
    run.seconds = seconds_since(started);
    std::string expected;  // 201 for every Put Block and for the Put Block List
    // One 201 line per block plus one for the list; 256 blocks give 257 lines.
    for (size_t index = 0; index <= blocks.size(); ++index) expected += "201\n";
    run.ok = code == 0 && statuses == expected;
    if (!run.ok) run.failure = "curl's Put Blocks ended with " + std::to_string(code) + ": " + statuses;
    return run;
}

// Lists through client(), which first sets the process's CA file to match this site.
int64_t UploadSite::stored_count(const std::string& blob_prefix, int64_t* bytes) {
    AzBlobList list;
    if (!client().ListBlobs(list, blob_prefix)) return -1;
    int64_t count = 0, total = 0;
    for (uint32_t i = 0; i < list.blobs.count; ++i) {
        if (list.blobs.items[i].size <= 0) continue;  // uncommitted blocks hold no file
        ++count;
        total += list.blobs.items[i].size;
    }
    if (bytes) *bytes = total;
    return count;
}

int64_t UploadSite::stored_size(const std::string& blob_name) {
    const size_t slash = blob_name.rfind('/');
    AzBlobList list;
    // Lists under the part before the last slash and then matches the full name; a name without a
    // slash gives -1.
    if (slash == std::string::npos || !client().ListBlobs(list, blob_name.substr(0, slash))) return -1;
    for (uint32_t i = 0; i < list.blobs.count; ++i) {
        if (list.blobs.items[i].name && blob_name == list.blobs.items[i].name)
            return list.blobs.items[i].size;
    }
    return -1;
}

}  // namespace upload_bench

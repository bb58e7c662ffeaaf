// The peers of the blob storage client's tests: a real Azurite, administered with the account
// key through tests/peers/azurite_admin.py, and the small XML stand-in of blob storage
// (tests/peers/blob_storage_stand_in.py) for paging and injected failures.
#pragma once

#include <peer_process.h>
#include <test_certificates.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace blob_peers {

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// Bytes that differ from block to block, so that a misplaced block shows.
std::string patterned_bytes(size_t size, unsigned seed);

// The SAS URL as the web service hands it over: percent-encoded as a whole.
std::string as_handed_over(const std::string& sas_url);

// Azurite with memory storage on a free loopback port, its account key made up for the run.
class Azurite {
  public:
    struct Options {
        // Over HTTPS when given: Azurite serves the server certificate, and the administration
        // trusts the authority.
        const peers::TestCertificates* tls = nullptr;
        // How long Azurite keeps an idle connection open (0: its default, 5 seconds).
        int keep_alive_seconds = 0;
    };
    static std::unique_ptr<Azurite> start(std::string& error) { return start(Options{}, error); }
    static std::unique_ptr<Azurite> start(const Options& options, std::string& error);

    // Creates the container; its SAS URL (read, write, delete, list) as issued.
    std::string create_container(const std::string& container, std::string& error);
    // A SAS URL of the container that grants only `permissions` ("rwl": no deletion), as issued;
    // empty on failure.
    std::string sas_url(const std::string& container, const std::string& permissions);

    struct blob {
        int status = 0;
        nlohmann::json headers;  // names in lower case
        std::string bytes;
    };
    // Read with the account key, not through the client under test.
    blob get_blob(const std::string& container, const std::string& name);
    // Committed blob names under the prefix.
    std::vector<std::string> list(const std::string& container, const std::string& prefix);
    // The SHA-256 (hexadecimal) of each committed blob's bytes under the prefix, by blob name;
    // none when they cannot be read.
    std::optional<std::map<std::string, std::string>> digests(const std::string& container,
                                                              const std::string& prefix);
    // The new snapshot's identifier, empty on failure.
    std::string snapshot(const std::string& container, const std::string& name);
    // Stores the bytes as a blob of that name, as another client would: every character of the
    // name but "/" goes percent-encoded into the request's path. False on failure.
    bool put_blob(const std::string& container, const std::string& name, const std::string& bytes);
    // Deletes the blob with its snapshots, with the account key. False on failure.
    bool delete_blob(const std::string& container, const std::string& name);

    // "http://127.0.0.1:<port>", or https.
    std::string service_url() const;

  private:
    Azurite(peers::PeerProcess process, std::string key, std::string ca_file);
    std::string admin(const std::vector<std::string>& arguments, bool* ok);

    peers::TempFolder folder_;
    peers::PeerProcess process_;
    std::string key_;
    std::string ca_file_;  // the authority of an HTTPS Azurite; empty over HTTP
};

// The XML stand-in, answering as its scenario says (see the script's description).
class BlobStandIn {
  public:
    // Over HTTPS when `tls` is given (the client must trust its authority).
    static std::unique_ptr<BlobStandIn> start(const nlohmann::json& scenario, std::string& error,
                                              const peers::TestCertificates* tls = nullptr);

    // A container SAS URL for the stand-in, as issued (the signature holds a "+").
    std::string sas_url(const std::string& container = "pubs") const;
    // Every request received so far, in order.
    std::vector<nlohmann::json> requests() const;
    // The requests of one method and comp value ("" for none).
    std::vector<nlohmann::json> requests(const std::string& method, const std::string& comp) const;

  private:
    BlobStandIn(peers::PeerProcess process, std::unique_ptr<peers::TempFolder> folder, bool https);
    std::unique_ptr<peers::TempFolder> folder_;
    peers::PeerProcess process_;
    bool https_;
};

// Debian's rclone, a second opinion on what a container holds, reading through the container's
// SAS URL as issued: the blob's bytes, or none when rclone cannot read it.
std::optional<std::string> rclone_read(const std::string& sas_url, const std::string& container,
                                       const std::string& name);

// The headers of a logged request, in order, as (name, value) pairs.
std::vector<std::pair<std::string, std::string>> headers_of(const nlohmann::json& request);
// The value of a logged request's header (name compared without case); empty when absent.
std::string header_value(const nlohmann::json& request, const std::string& name);
bool has_header(const nlohmann::json& request, const std::string& name);

}  // namespace blob_peers

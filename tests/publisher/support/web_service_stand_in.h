// The web-service stand-in (tests/peers/web_service/web_service_peer.py) run for a test.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fault_relay.h"
#include "peer_process.h"

namespace publisher_test {

class WebServiceStandIn {
  public:
    struct Options {
        std::string user;
        std::string password;
        std::string sas_url;          // container SAS of the running blob storage
        std::string relay_to;         // "127.0.0.1:<port>" of the storage: hand out a SAS through the relay
        std::string tls_certificate;  // PEM files: answer HTTPS instead of HTTP
        std::string tls_key;
    };
    // Starts the stand-in; none, with `error` set, on failure.
    static std::optional<WebServiceStandIn> start(const Options& options, std::string& error);

    // The base address the publisher's web_service_url setting takes ("http://127.0.0.1:<port>/").
    std::string base_url() const { return process_.url(https_) + "/"; }
    // Sets switches (a JSON object, see the script); false when the stand-in refused them.
    bool set(const nlohmann::json& switches);
    // The relay in front of the blob storage (started with `relay_to`).
    RelayControl& storage_relay() { return storage_relay_; }
    // What it received: {"logins": [...], "activations": [...]}.
    nlohmann::json state();
    peers::PeerProcess& process() { return process_; }

  private:
    WebServiceStandIn(std::unique_ptr<peers::TempFolder> folder, peers::PeerProcess process, bool https)
        : folder_(std::move(folder)),
          process_(std::move(process)),
          https_(https),
          storage_relay_(base_url() + "_control/relay/") {}
    std::optional<nlohmann::json> control(const std::string& command, const nlohmann::json& arguments);

    std::unique_ptr<peers::TempFolder> folder_;  // holds the password file
    peers::PeerProcess process_;
    bool https_;
    RelayControl storage_relay_;
};

}  // namespace publisher_test

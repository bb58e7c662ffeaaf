// The web-service stand-in (tests/peers/web_service/web_service_peer.py) run for a test.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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
    // Makes the relay stall once `after_bytes` more request bytes have passed.
    bool stall(uint64_t after_bytes);
    // Makes the relay hold the `nth` request (from now) of `method` whose query's comp is `comp`
    // ("" for none): "before" it reaches the storage, or "after" the storage answered it.
    bool hold(const std::string& method, const std::string& comp, int nth, const std::string& when);
    // Ends a stall or hold; `drop` closes the stalled connections.
    bool release(bool drop);
    // What it received: {"logins": [...], "activations": [...], "relay": {...}}.
    nlohmann::json state();
    peers::PeerProcess& process() { return process_; }

  private:
    WebServiceStandIn(std::unique_ptr<peers::TempFolder> folder, peers::PeerProcess process, bool https)
        : folder_(std::move(folder)), process_(std::move(process)), https_(https) {}
    std::optional<nlohmann::json> control(const std::string& command, const nlohmann::json& arguments);

    std::unique_ptr<peers::TempFolder> folder_;  // holds the password file
    peers::PeerProcess process_;
    bool https_;
};

}  // namespace publisher_test

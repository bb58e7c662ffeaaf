// A video-service stand-in (tests/peers/video/vimeo_peer.py or youtube_peer.py) run for a
// test, with a folder for the uploads it stores.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "peer_process.h"

namespace publisher_test {

class VideoStandIn {
  public:
    struct Options {
        std::string script;                  // file name in tests/peers/video
        std::vector<std::string> arguments;  // the script's own arguments
        std::string tls_certificate;         // PEM files: answer HTTPS instead of HTTP
        std::string tls_key;
    };
    // Starts the stand-in; none, with `error` set, on failure.
    static std::optional<VideoStandIn> start(const Options& options, std::string& error);

    // "http://127.0.0.1:<port>" (https when it answers HTTPS), without a closing "/".
    std::string base_url() const { return process_.url(https_); }
    // Sets switches (a JSON object, see the script); false when the stand-in refused them.
    bool set(const nlohmann::json& switches);
    // Switches back to their defaults, records emptied.
    bool reset();
    // Its switches and what it received (see the script).
    nlohmann::json state();
    // The bytes of an upload record (its "path"); empty when the stand-in did not keep them.
    static std::string stored_bytes(const nlohmann::json& upload);
    // A folder that lives as long as the stand-in, for files the test hands it.
    const peers::TempFolder& folder() const { return *folder_; }
    peers::PeerProcess& process() { return process_; }

  private:
    VideoStandIn(std::unique_ptr<peers::TempFolder> folder, peers::PeerProcess process, bool https)
        : folder_(std::move(folder)), process_(std::move(process)), https_(https) {}

    std::unique_ptr<peers::TempFolder> folder_;  // uploads under store/, the test's files beside
    peers::PeerProcess process_;
    bool https_;
};

}  // namespace publisher_test

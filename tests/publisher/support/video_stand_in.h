// A video-service stand-in (tests/peers/video/vimeo_peer.py or youtube_peer.py) run for a
// test, over HTTP or over HTTPS with a throw-away authority, with a folder for the uploads it
// stores; and a fixture for the tests of a suite that share one.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "peer_process.h"
#include "test_certificates.h"

namespace publisher_test {

class VideoStandIn {
  public:
    struct Options {
        std::string script;                  // file name in tests/peers/video
        std::vector<std::string> arguments;  // the script's own; "{folder}" is the stand-in's folder
        std::vector<std::pair<std::string, std::string>> files;  // written into that folder first
        bool https = false;  // answer HTTPS with a throw-away authority's certificate
    };
    // Starts the stand-in; null, with `error` set, on failure.
    static std::unique_ptr<VideoStandIn> start(const Options& options, std::string& error);

    // "http://127.0.0.1:<port>" (https when it answers HTTPS), without a closing "/".
    std::string base_url() const { return process_.url(https_); }
    int port() const { return process_.port(); }
    // The authority to trust over HTTPS (a PEM file); empty over HTTP.
    std::string ca_file() const { return https_ ? certificates_.ca_certificate : std::string(); }
    // Sets switches (a JSON object, see the script); false when the stand-in refused them.
    bool set(const nlohmann::json& switches);
    // Switches back to their defaults, records emptied.
    bool reset();
    // Its switches and what it received (see the script).
    nlohmann::json state();
    // The bytes of an upload record (its "path"); empty when the stand-in did not keep them.
    static std::string stored_bytes(const nlohmann::json& upload);

  private:
    VideoStandIn(std::unique_ptr<peers::TempFolder> folder, peers::TestCertificates certificates,
                 peers::PeerProcess process, bool https)
        : folder_(std::move(folder)),
          certificates_(std::move(certificates)),
          process_(std::move(process)),
          https_(https) {}

    std::unique_ptr<peers::TempFolder> folder_;  // uploads under store/, certificates and given files beside
    peers::TestCertificates certificates_;
    peers::PeerProcess process_;
    bool https_;
};

using StandInStart = std::unique_ptr<VideoStandIn> (*)(bool https, std::string& error);

// The tests of a suite share one stand-in over HTTP, started by `start` before the first
// test and reset before each.
template <StandInStart start>
class SharedStandInTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        peer_ = start(false, error).release();
        ASSERT_NE(peer_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(peer_, nullptr);
        ASSERT_TRUE(peer_->reset());
    }

    static inline VideoStandIn* peer_ = nullptr;
};

// The tests of a suite that publish over both schemes: one stand-in over HTTP (peers_[0])
// and one over HTTPS (peers_[1]), for the whole suite.
template <StandInStart start>
class BothSchemesStandInTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (bool https : {false, true}) {
            std::string error;
            peers_[https] = start(https, error).release();
            ASSERT_NE(peers_[https], nullptr) << error;
        }
    }
    static void TearDownTestSuite() {
        for (VideoStandIn*& peer : peers_) {
            delete peer;
            peer = nullptr;
        }
    }

    static inline VideoStandIn* peers_[2] = {nullptr, nullptr};
};

}  // namespace publisher_test

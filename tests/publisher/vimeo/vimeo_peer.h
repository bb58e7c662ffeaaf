// The Vimeo stand-in (tests/peers/video/vimeo_peer.py) with the installation's credentials
// it checks signatures against, over HTTP or over HTTPS with a throw-away authority.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "peer_process.h"
#include "test_certificates.h"
#include "video_stand_in.h"

namespace vimeo_test {

// The installation's consumer (40 hexadecimal characters each, as Vimeo hands them out).
inline constexpr const char* consumer_key = "3f1c0e9a7b2d4c6e8f0a1b2c3d4e5f60718293a4";
inline constexpr const char* consumer_secret = "9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a291807";
// The user's token and secret, as the host hands them over.
inline constexpr const char* token = "c4a8e2f61b3d5079a1c2e3f4d5b6a798";
inline constexpr const char* token_secret = "Ts3cr&t=9 z%";

class VimeoPeer {
  public:
    // Starts the stand-in; it knows the consumer above and the tokens given (token -> secret)
    // besides the user's. Null with `error` set on failure.
    static std::unique_ptr<VimeoPeer> start(bool https,
                                            const std::vector<std::pair<std::string, std::string>>& tokens,
                                            std::string& error);

    publisher_test::VideoStandIn& stand_in() { return *stand_in_; }
    std::string api_url() const { return stand_in_->base_url() + "/api/rest/v2"; }
    // The authority to trust over HTTPS (empty over HTTP).
    std::string ca_file() const { return https_ ? certificates_.ca_certificate : std::string(); }
    // Settings lines for the publisher: the API address, the consumer and (over HTTPS) ca_file.
    std::string settings() const;
    // Switches back to the defaults and records emptied (false when the stand-in refused).
    bool reset() { return stand_in_->reset(); }
    nlohmann::json state() { return stand_in_->state(); }

  private:
    peers::TempFolder folder_;
    peers::TestCertificates certificates_;
    std::optional<publisher_test::VideoStandIn> stand_in_;
    bool https_ = false;
};

// Further tokens the stand-in knows (token -> secret): a secret with "&", none, non-ASCII.
inline const std::vector<std::pair<std::string, std::string>> further_tokens = {
    {"tok-ampersand", "a&b=c d"}, {"tok-no-secret", ""}, {"tok-utf8", "\xC3\xBC&\xE2\x82\xAC"}};

// The tests of a suite share one stand-in over HTTP (knowing the further tokens too),
// reset before each test.
class VimeoStandInTest : public testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static inline VimeoPeer* peer_ = nullptr;
};

// The calls of one API method that the stand-in received, in order.
std::vector<nlohmann::json> calls_of(const nlohmann::json& state, const std::string& method);
// The methods of every call, in order.
std::vector<std::string> methods_called(const nlohmann::json& state);
// A query parameter of a call (decoded); none when absent.
std::optional<std::string> query_value(const nlohmann::json& call, const std::string& name);

}  // namespace vimeo_test

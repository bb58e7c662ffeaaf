// The Vimeo stand-in (tests/peers/video/vimeo_peer.py) with the installation's credentials
// it checks signatures against, and what the tests read of its records.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "video_stand_in.h"

namespace vimeo_test {

// The installation's consumer (40 hexadecimal characters each, as Vimeo hands them out).
inline constexpr const char* consumer_key = "3f1c0e9a7b2d4c6e8f0a1b2c3d4e5f60718293a4";
inline constexpr const char* consumer_secret = "9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a291807";
// The user's token and secret, as the host hands them over.
inline constexpr const char* token = "c4a8e2f61b3d5079a1c2e3f4d5b6a798";
inline constexpr const char* token_secret = "Ts3cr&t=9 z%";
// Further tokens the stand-in knows (token -> secret): a secret with "&", none, non-ASCII.
inline const std::vector<std::pair<std::string, std::string>> further_tokens = {
    {"tok-ampersand", "a&b=c d"}, {"tok-no-secret", ""}, {"tok-utf8", "\xC3\xBC&\xE2\x82\xAC"}};

// Starts the stand-in knowing the consumer, the user's token and the further tokens.
std::unique_ptr<publisher_test::VideoStandIn> start_vimeo_stand_in(bool https, std::string& error);
// Its API endpoint.
std::string vimeo_api_url(const publisher_test::VideoStandIn& peer);
// Settings lines for the publisher: the endpoint, the consumer and (over HTTPS) ca_file.
std::string vimeo_settings(const publisher_test::VideoStandIn& peer);

using VimeoStandInTest = publisher_test::SharedStandInTest<start_vimeo_stand_in>;

// The calls of one API method that the stand-in received, in order.
std::vector<nlohmann::json> calls_of(const nlohmann::json& state, const std::string& method);
// The methods of every call, in order.
std::vector<std::string> methods_called(const nlohmann::json& state);
// A query parameter of a call (decoded); none when absent.
std::optional<std::string> query_value(const nlohmann::json& call, const std::string& name);

}  // namespace vimeo_test

// The control interface that the stand-in services share: a JSON body posted to
// <base>/_control/<command>, answered with JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace publisher_test {

// The JSON answer to `arguments` posted to the address; none when it could not be reached,
// answered another status than 200 or no JSON.
std::optional<nlohmann::json> post_json(const std::string& address, const nlohmann::json& arguments);

// A stand-in's answer to a command posted to <base_url>_control/<command>.
std::optional<nlohmann::json> post_control(const std::string& base_url, const std::string& command,
                                           const nlohmann::json& arguments);

}  // namespace publisher_test

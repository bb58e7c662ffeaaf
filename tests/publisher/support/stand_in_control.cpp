// Steering a stand-in service through its control interface.
#include "stand_in_control.h"

#include "veltservices.h"

namespace publisher_test {

// Returns nullopt when there is no reply or the status is not 200; any other status counts as
// failure even if its body is JSON.
std::optional<nlohmann::json> post_json(const std::string& address, const nlohmann::json& arguments) {
    qv_http_socket socket;
    std::string body = arguments.dump();
    const char* reply =
        socket.GetHttpData(address.c_str(), true, body.c_str(), static_cast<int>(body.size()), nullptr);
    if (!reply || socket.GetStatusCode() != 200) return std::nullopt;
    // Parsing with exceptions turned off gives a discarded value for a body that is not JSON, so a
    // bad reply becomes nullopt instead of a throw.
    nlohmann::json value = nlohmann::json::parse(reply, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<nlohmann::json> post_control(const std::string& base_url, const std::string& command,
                                           const nlohmann::json& arguments) {
    // base_url must already end in "/": nothing is inserted before "_control/".
    return post_json(base_url + "_control/" + command, arguments);
}

}  // namespace publisher_test

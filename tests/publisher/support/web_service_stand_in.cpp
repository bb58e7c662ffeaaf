// Starting and steering the web-service stand-in.
#include "web_service_stand_in.h"

#include <fstream>

#include "stand_in_control.h"

namespace publisher_test {

std::optional<WebServiceStandIn> WebServiceStandIn::start(const Options& options, std::string& error) {
    auto folder = std::make_unique<peers::TempFolder>();
    std::string password_file = folder->file("password");
    // The password reaches the script only through this file's path; the folder is kept in the
    // object so the file outlives the start.
    std::ofstream(password_file) << options.password << "\n";
    peers::PeerOptions peer;
    peer.argv = {peers::system_python,
                 peers::peers_dir() + "/web_service/web_service_peer.py",
                 "--port",
                 "{port}",
                 "--user",
                 options.user,
                 "--password-file",
                 password_file,
                 "--sas-url",
                 options.sas_url};
    // The relay argument is passed only when a storage address is given.
    if (!options.relay_to.empty()) {
        peer.argv.push_back("--relay-to");
        peer.argv.push_back(options.relay_to);
    }
    // Only a non-empty certificate path turns on HTTPS; both --tls-cert and --tls-key are then
    // passed.
    bool https = !options.tls_certificate.empty();
    if (https) {
        for (const std::string& argument : {std::string("--tls-cert"), options.tls_certificate,
                                            std::string("--tls-key"), options.tls_key}) {
            peer.argv.push_back(argument);
        }
    }
    auto process = peers::PeerProcess::start(peer, error);
    if (!process) return std::nullopt;
    // The constructor derives the relay's control address from base_url(), which needs process_
    // and https_; they are declared before storage_relay_, so they are set first.
    return WebServiceStandIn(std::move(folder), std::move(*process), https);
}

std::optional<nlohmann::json> WebServiceStandIn::control(const std::string& command,
                                                         const nlohmann::json& arguments) {
    // base_url() already ends in "/", so it goes to post_control as it is.
    return post_control(base_url(), command, arguments);
}

bool WebServiceStandIn::set(const nlohmann::json& switches) {
    return control("set", switches).has_value();
}

nlohmann::json WebServiceStandIn::state() {
    // A failed call gives a null JSON value.
    return control("state", nlohmann::json::object()).value_or(nlohmann::json());
}

}  // namespace publisher_test

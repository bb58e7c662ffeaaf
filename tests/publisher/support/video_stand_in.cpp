// Starting and steering a video-service stand-in.
#include "video_stand_in.h"

#include <sys/stat.h>

#include <fstream>

#include "host_run.h"
#include "path_run.h"
#include "stand_in_control.h"

namespace publisher_test {

std::unique_ptr<VideoStandIn> VideoStandIn::start(const Options& options, std::string& error) {
    auto folder = std::make_unique<peers::TempFolder>();
    std::string store = folder->file("store");
    // An empty folder path means the temporary folder could not be made, so the store directory is
    // not attempted.
    if (folder->path().empty() || mkdir(store.c_str(), 0700) != 0) {
        error = "cannot create the stand-in's folder";
        return nullptr;
    }
    // The given files are written before the script starts, so the script can read them at launch.
    for (const auto& [name, content] : options.files) std::ofstream(folder->file(name)) << content;
    peers::PeerOptions peer;
    // The literal "{port}" is handed to PeerProcess::start unchanged in argv.
    peer.argv = {peers::system_python,
                 peers::peers_dir() + "/video/" + options.script,
                 "--port",
                 "{port}",
                 "--store",
                 store};
    for (const std::string& argument : options.arguments)
        peer.argv.push_back(replaced(argument, "{folder}", folder->path()));
    peers::TestCertificates certificates;
    if (options.https) {
        auto made = peers::make_test_certificates(folder->path(), error);
        // On failure, `error` is left as make_test_certificates set it.
        if (!made) return nullptr;
        // The certificates are kept in the object so ca_file() can return the authority's path
        // later.
        certificates = *made;
        for (const std::string& argument : {std::string("--tls-cert"), certificates.server_certificate,
                                            std::string("--tls-key"), certificates.server_key})
            peer.argv.push_back(argument);
    }
    auto process = peers::PeerProcess::start(peer, error);
    if (!process) return nullptr;
    return std::unique_ptr<VideoStandIn>(
        new VideoStandIn(std::move(folder), std::move(certificates), std::move(*process), options.https));
}

bool VideoStandIn::set(const nlohmann::json& switches) {
    // base_url() has no closing "/", so one is appended: the post goes to <base>/_control/set.
    return post_control(base_url() + "/", "set", switches).has_value();
}

bool VideoStandIn::reset() {
    return post_control(base_url() + "/", "reset", nlohmann::json::object()).has_value();
}

nlohmann::json VideoStandIn::state() {
    // Gives a null JSON value when the control call fails, so callers indexing its records find
    // nothing.
    return post_control(base_url() + "/", "state", nlohmann::json::object()).value_or(nlohmann::json());
}

std::string VideoStandIn::stored_bytes(const nlohmann::json& upload) {
    // A record without a string "path" yields empty bytes instead of a read.
    if (!upload.contains("path") || !upload["path"].is_string()) return {};
    return read_all(upload["path"].get<std::string>());
}

}  // namespace publisher_test

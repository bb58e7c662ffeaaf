// Starting the scripted HTTP stand-in twice: plain and with TLS.
#include "http_peers.h"

namespace peers {

// Each step returns null at its first failure, with `error` set by that step; a plain peer already
// started is stopped when the partly filled HttpPeers is destroyed on that return.
std::unique_ptr<HttpPeers> start_http_peers(std::string& error) {
    auto peers = std::make_unique<HttpPeers>();
    auto certificates = make_test_certificates(peers->folder.path(), error);
    if (!certificates) return nullptr;
    peers->certificates = *certificates;
    std::string script = peers_dir() + "/http_peer.py";
    peers->http = PeerProcess::start({system_python, script, "--port", "{port}"}, error);
    if (!peers->http) return nullptr;
    peers->https = PeerProcess::start({system_python, script, "--port", "{port}", "--cert",
                                       certificates->server_certificate, "--key", certificates->server_key},
                                      error);
    if (!peers->https) return nullptr;
    return peers;
}

HttpPeers* shared_http_peers(std::string& error) {
    static std::string start_error;
    // A function-local static is initialized once, thread-safely, at the first call; a failed
    // start is not retried, so every later call gets null and the same start_error.
    static std::unique_ptr<HttpPeers> shared = start_http_peers(start_error);
    error = start_error;
    return shared.get();
}

}  // namespace peers

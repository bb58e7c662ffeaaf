// The scripted HTTP stand-in (tests/peers/http_peer.py) on plain HTTP and on HTTPS with a
// throw-away authority, for tests of HTTP clients.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "peer_process.h"
#include "test_certificates.h"

namespace peers {

struct HttpPeers {
    TempFolder folder;  // holds the certificates
    TestCertificates certificates;
    std::optional<PeerProcess> http;
    std::optional<PeerProcess> https;
};

// Both servers running; null with `error` set when one cannot be started.
std::unique_ptr<HttpPeers> start_http_peers(std::string& error);

// One pair of servers for the whole test program, started at the first call and stopped
// when the program ends; null with `error` set when they cannot be started.
HttpPeers* shared_http_peers(std::string& error);

}  // namespace peers

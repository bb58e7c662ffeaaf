// A throw-away certificate authority and a server certificate signed by it, made with the
// openssl tool when a test runs, so that HTTPS is tested against a real TLS server.
#pragma once

#include <optional>
#include <string>

namespace peers {

struct TestCertificates {
    std::string ca_certificate;      // PEM: the authority to trust (a client's ca_file)
    std::string server_certificate;  // PEM: for 127.0.0.1 and localhost, signed by the authority
    std::string server_key;          // PEM: the server's private key
};

// Writes the files into `folder` (which must exist). None, with `error` holding openssl's
// output, when a step fails.
std::optional<TestCertificates> make_test_certificates(const std::string& folder, std::string& error);

}  // namespace peers

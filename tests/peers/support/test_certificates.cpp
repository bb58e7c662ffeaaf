// Certificates for the HTTPS stand-ins, made by the openssl tool.
#include "test_certificates.h"

#include <fstream>
#include <vector>

#include "peer_process.h"

namespace peers {

namespace {

// Elliptic-curve keys: quick to make, accepted by every TLS library.
const std::vector<std::string> new_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                          "-nodes"};

// Runs one openssl step with its stdout and stderr captured together; on failure `error` becomes,
// for example, "openssl req failed (1): " followed by that output. argv needs at least two
// entries.
bool run_step(std::vector<std::string> argv, std::string& error) {
    std::string output;
    int code = run_program(argv, &output);
    if (code == 0) return true;
    error = argv[0] + " " + argv[1] + " failed (" + std::to_string(code) + "): " + output;
    return false;
}

// head is taken by value, so the step vectors are left unchanged; this appends the key options to
// the two req steps.
std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

}  // namespace

std::optional<TestCertificates> make_test_certificates(const std::string& folder, std::string& error) {
    // Every file goes into `folder`, whose owner removes it; the CA key, the request and the
    // extension file stay there beside the three returned paths.
    TestCertificates files{folder + "/test-ca.pem", folder + "/server.pem", folder + "/server.key"};
    std::string ca_key = folder + "/test-ca.key";
    std::string request = folder + "/server.csr";
    std::string extensions = folder + "/server.ext";
    {
        std::ofstream out(extensions);
        out << "subjectAltName = IP:127.0.0.1, DNS:localhost\n"
               "basicConstraints = CA:FALSE\n"
               "keyUsage = digitalSignature, keyEncipherment\n"
               "extendedKeyUsage = serverAuth\n";
        if (!out) {
            error = "cannot write " + extensions;
            return std::nullopt;
        }
    }
    // req -x509 makes the authority self-signed in one step; CA:TRUE and keyCertSign let openssl
    // verify certificates it signs. Two days of validity covers a test run.
    std::vector<std::string> ca_step = {"openssl",
                                        "req",
                                        "-x509",
                                        "-days",
                                        "2",
                                        "-subj",
                                        "/CN=Lumenra test CA",
                                        "-addext",
                                        "basicConstraints=critical,CA:TRUE",
                                        "-addext",
                                        "keyUsage=critical,keyCertSign,cRLSign",
                                        "-keyout",
                                        ca_key,
                                        "-out",
                                        files.ca_certificate};
    // The request's key, left unencrypted by -nodes in new_key, is the key the HTTPS peer is given
    // with its certificate.
    std::vector<std::string> request_step = {"openssl",        "req",  "-subj", "/CN=127.0.0.1", "-keyout",
                                             files.server_key, "-out", request};
    std::vector<std::string> sign_step = {"openssl",
                                          "x509",
                                          "-req",
                                          "-in",
                                          request,
                                          "-CA",
                                          files.ca_certificate,
                                          "-CAkey",
                                          ca_key,
                                          "-set_serial",
                                          "1",
                                          "-days",
                                          "2",
                                          "-extfile",
                                          extensions,
                                          "-out",
                                          files.server_certificate};
    // Order matters: the request needs its key, and signing needs both the authority and the
    // request; the first failure stops the chain with its message in `error`.
    if (!run_step(joined(ca_step, new_key), error) || !run_step(joined(request_step, new_key), error) ||
        !run_step(sign_step, error)) {
        return std::nullopt;
    }
    return files;
}

}  // namespace peers

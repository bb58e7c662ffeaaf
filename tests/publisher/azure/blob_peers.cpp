/*
 * Starts the blob storage peers of the tests as child processes and talks to them: Azurite,
 * launched from an npm prefix with a fresh random account key, and a Python XML script fed a JSON
 * scenario. Every Azurite query goes through admin. It runs azurite_admin.py with a subcommand
 * plus the service URL, account and key, and returns the script's standard output and exit status.
 * Blob bytes cross through files in the object's temporary folder. The script peer logs each
 * request as one JSON line, which requests() reads back and the header helpers search, while
 * rclone_read gives an independent read through a SAS URL.
 */
#include "blob_peers.h"

#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>

#include "http/text_codecs.h"

namespace blob_peers {

namespace {

// Azurite's development account name; start pairs it with a random key in AZURITE_ACCOUNTS, and
// admin passes it with that key on every call.
constexpr const char* account = "devstoreaccount1";

// A non-empty LUMENRA_NPM_PREFIX wins; otherwise the npm cache under $HOME is used, and with HOME
// unset the path becomes "/.cache/lumenra/npm" from the root.
std::string azurite_program() {
    const char* prefix = std::getenv("LUMENRA_NPM_PREFIX");
    const char* home = std::getenv("HOME");
    const std::string base =
        prefix && *prefix ? std::string(prefix) : std::string(home ? home : "") + "/.cache/lumenra/npm";
    return base + "/node_modules/.bin/azurite-blob";
}

// Sixty-four random bytes, each the low byte of a random_device draw, base64-encoded to 88
// characters, so the account key differs from run to run.
std::string random_account_key() {
    std::random_device device;
    std::string key(64, '\0');
    for (char& c : key) c = static_cast<char>(device());
    return base64_encode(key);
}

// Strips only trailing CR and LF; other whitespace and all leading text stay.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Azurite and the stand-in take an HTTPS server's certificate and key the same way.
void add_certificate_arguments(std::vector<std::string>& argv, const peers::TestCertificates& tls) {
    // Appends "--cert <server certificate> --key <server key>" in that order.
    for (const std::string& argument :
         {std::string("--cert"), tls.server_certificate, std::string("--key"), tls.server_key}) {
        argv.push_back(argument);
    }
}

}  // namespace

// Binary mode passes bytes unchanged; a file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream input(path, std::ios::binary);
    std::stringstream content;
    content << input.rdbuf();
    return content.str();
}

// Truncates, so an existing file is replaced rather than extended.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream output(path, std::ios::binary | std::ios::trunc);
    output << bytes;
}

// The same size and seed always give the same bytes, since std::mt19937 is fully specified; each
// 32-bit draw is cut to its low 8 bits.
std::string patterned_bytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// Encodes the whole URL, so its ":", "/", "?", "&" and existing "%" escapes are escaped again; one
// url_decode gives the SAS URL back.
std::string as_handed_over(const std::string& sas_url) {
    return url_encode(sas_url);
}

// ---- Azurite ----------------------------------------------------------------------------

Azurite::Azurite(peers::PeerProcess process, std::string key, std::string ca_file)
    : process_(std::move(process)), key_(std::move(key)), ca_file_(std::move(ca_file)) {}

// The account and key reach Azurite through the environment rather than argv; TLS and keep-alive
// options are appended only when asked for.
std::unique_ptr<Azurite> Azurite::start(const Options& azurite, std::string& error) {
    peers::PeerOptions options;
    options.argv = {azurite_program(),       "--blobHost", "127.0.0.1",          "--blobPort", "{port}",
                    "--inMemoryPersistence", "--loose",    "--disableTelemetry", "--silent"};
    const peers::TestCertificates* tls = azurite.tls;
    if (tls) add_certificate_arguments(options.argv, *tls);
    if (azurite.keep_alive_seconds > 0) {
        options.argv.push_back("--blobKeepAliveTimeout");
        options.argv.push_back(std::to_string(azurite.keep_alive_seconds));
    }
    std::string key = random_account_key();
    options.environment = {{"AZURITE_ACCOUNTS", std::string(account) + ":" + key}};
    auto process = peers::PeerProcess::start(options, error);
    if (!process) {
        // The program path is prefixed to the start error so a missing install shows in the test
        // output.
        error = "Azurite did not start (" + options.argv[0] + "; setup/run installs it): " + error;
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it; the CA file is kept only over
    // TLS, and its emptiness later selects HTTP or HTTPS.
    return std::unique_ptr<Azurite>(
        new Azurite(std::move(*process), std::move(key), tls ? tls->ca_certificate : std::string()));
}

std::string Azurite::service_url() const {
    return process_.url(!ca_file_.empty());
}

// Precondition: arguments is not empty. Its first element is the subcommand and goes before the
// shared options, the rest after them. For create_container("pubs") the call is python
// azurite_admin.py create-container --url <service> --account devstoreaccount1 --key <key>
// --container pubs, plus --ca-file <path> over HTTPS. *ok means exit status zero, and the output
// is returned either way.
std::string Azurite::admin(const std::vector<std::string>& arguments, bool* ok) {
    std::vector<std::string> argv = {peers::system_python,
                                     peers::peers_dir() + "/azurite_admin.py",
                                     arguments.front(),
                                     "--url",
                                     service_url(),
                                     "--account",
                                     account,
                                     "--key",
                                     key_};
    argv.insert(argv.end(), arguments.begin() + 1, arguments.end());
    if (!ca_file_.empty()) {
        argv.push_back("--ca-file");
        argv.push_back(ca_file_);
    }
    std::string output;
    *ok = peers::run_program(argv, &output) == 0;
    return output;
}

// On failure the script's output becomes the error and an empty URL is returned.
std::string Azurite::create_container(const std::string& container, std::string& error) {
    bool ok = false;
    std::string output = admin({"create-container", "--container", container}, &ok);
    if (!ok) {
        error = output;
        return {};
    }
    return trimmed(output);
}

std::string Azurite::sas_url(const std::string& container, const std::string& permissions) {
    bool ok = false;
    const std::string output =
        admin({"sas-url", "--container", container, "--permissions", permissions}, &ok);
    return ok ? trimmed(output) : std::string();
}

// The script writes the bytes to blob.bin and prints status and headers as JSON; each call reuses
// that file. A failed run or unparsable reply gives a default blob with status 0 and no bytes.
Azurite::blob Azurite::get_blob(const std::string& container, const std::string& name) {
    const std::string out = folder_.file("blob.bin");
    bool ok = false;
    const std::string output =
        admin({"get-blob", "--container", container, "--blob", name, "--out", out}, &ok);
    blob result;
    if (!ok) return result;
    const auto reply = nlohmann::json::parse(output, nullptr, false);
    if (reply.is_discarded()) return result;
    result.status = reply["status"].get<int>();
    result.headers = reply["headers"];
    result.bytes = read_file(out);
    return result;
}

std::vector<std::string> Azurite::list(const std::string& container, const std::string& prefix) {
    bool ok = false;
    const std::string output = admin({"list", "--container", container, "--prefix", prefix}, &ok);
    const auto names = nlohmann::json::parse(output, nullptr, false);
    // A failure returns one name that embeds the script's output, so a comparison with expected
    // names fails with that output in its message.
    if (!ok || !names.is_array()) return {"<listing failed: " + output + ">"};
    return names.get<std::vector<std::string>>();
}

std::optional<std::map<std::string, std::string>> Azurite::digests(const std::string& container,
                                                                   const std::string& prefix) {
    bool ok = false;
    const std::string output = admin({"digests", "--container", container, "--prefix", prefix}, &ok);
    const auto digests = nlohmann::json::parse(output, nullptr, false);
    // A failed run or anything but a JSON object gives no map, which callers can tell apart from
    // an empty one.
    if (!ok || !digests.is_object()) return std::nullopt;
    return digests.get<std::map<std::string, std::string>>();
}

std::string Azurite::snapshot(const std::string& container, const std::string& name) {
    bool ok = false;
    const std::string output = admin({"snapshot", "--container", container, "--blob", name}, &ok);
    return ok ? trimmed(output) : std::string();
}

bool Azurite::put_blob(const std::string& container, const std::string& name, const std::string& bytes) {
    // The bytes go to put.bin first and the script uploads from that file, which each call
    // overwrites.
    const std::string source = folder_.file("put.bin");
    write_file(source, bytes);
    bool ok = false;
    admin({"put-blob", "--container", container, "--blob", name, "--file", source}, &ok);
    return ok;
}

bool Azurite::delete_blob(const std::string& container, const std::string& name) {
    bool ok = false;
    admin({"delete-blob", "--container", container, "--blob", name}, &ok);
    return ok;
}

std::optional<std::string> rclone_read(const std::string& sas_url, const std::string& container,
                                       const std::string& name) {
    std::string bytes;
    std::string errors;
    // "--config /dev/null" keeps any user rclone configuration out; ":azureblob:" names an
    // on-the-fly remote whose SAS URL comes from the environment. Standard error is collected and
    // dropped, and only a zero exit yields bytes.
    const int exit_code =
        peers::run_program({"rclone", "--config", "/dev/null", "cat", ":azureblob:" + container + "/" + name},
                           &bytes, {{"RCLONE_AZUREBLOB_SAS_URL", sas_url}}, &errors);
    if (exit_code != 0) return std::nullopt;
    return bytes;
}

// ---- The XML stand-in -------------------------------------------------------------------

BlobStandIn::BlobStandIn(peers::PeerProcess process, std::unique_ptr<peers::TempFolder> folder, bool https)
    : folder_(std::move(folder)), process_(std::move(process)), https_(https) {}

std::unique_ptr<BlobStandIn> BlobStandIn::start(const nlohmann::json& scenario, std::string& error,
                                                const peers::TestCertificates* tls) {
    // The scenario and an empty request log are written before the script starts, so requests()
    // finds the log even before any request arrives.
    auto folder = std::make_unique<peers::TempFolder>();
    write_file(folder->file("scenario.json"), scenario.dump());
    write_file(folder->file("requests.log"), "");
    peers::PeerOptions options;
    options.argv = {peers::system_python,
                    peers::peers_dir() + "/blob_storage_stand_in.py",
                    "--port",
                    "{port}",
                    "--scenario",
                    folder->file("scenario.json"),
                    "--log",
                    folder->file("requests.log")};
    if (tls) add_certificate_arguments(options.argv, *tls);
    auto process = peers::PeerProcess::start(options, error);
    // Unlike Azurite::start, the error from PeerProcess::start is passed on without a prefix.
    if (!process) return nullptr;
    // folder_ is declared before process_, so the process object is destroyed before the folder
    // holding its scenario and log.
    return std::unique_ptr<BlobStandIn>(
        new BlobStandIn(std::move(*process), std::move(folder), tls != nullptr));
}

std::string BlobStandIn::sas_url(const std::string& container) const {
    return process_.url(https_) + "/" + container + "?sv=2013-08-15&sr=c&sp=rwdl&sig=a%2Bb%2Fc%3D";
}

std::vector<nlohmann::json> BlobStandIn::requests() const {
    std::vector<nlohmann::json> logged;
    // Each non-empty line is one JSON request in arrival order; a line that does not parse is kept
    // as a discarded value, not skipped.
    std::istringstream lines(read_file(folder_->file("requests.log")));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) logged.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return logged;
}

std::vector<nlohmann::json> BlobStandIn::requests(const std::string& method, const std::string& comp) const {
    std::vector<nlohmann::json> matching;
    for (auto& request : requests()) {
        // A JSON value equals a string only when it is a JSON string with exactly that text, so
        // case matters for method and comp.
        if (request["method"] == method && request["comp"] == comp) matching.push_back(request);
    }
    return matching;
}

std::vector<std::pair<std::string, std::string>> headers_of(const nlohmann::json& request) {
    std::vector<std::pair<std::string, std::string>> headers;
    // Each logged header is a two-element array, name then value; order and duplicates are kept.
    for (const auto& header : request["headers"]) headers.emplace_back(header[0], header[1]);
    return headers;
}

// Returns the first match in logged order; an absent header and an empty value both give "", which
// has_header tells apart.
std::string header_value(const nlohmann::json& request, const std::string& name) {
    for (const auto& [header, value] : headers_of(request)) {
        if (strcasecmp(header.c_str(), name.c_str()) == 0) return value;
    }
    return {};
}

// Same case-insensitive search as header_value, but a header sent with an empty value still counts
// as present.
bool has_header(const nlohmann::json& request, const std::string& name) {
    for (const auto& [header, value] : headers_of(request)) {
        if (strcasecmp(header.c_str(), name.c_str()) == 0) return true;
    }
    return false;
}

}  // namespace blob_peers

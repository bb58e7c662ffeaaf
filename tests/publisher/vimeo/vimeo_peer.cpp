// Starting the Vimeo stand-in and reading its records.
#include "vimeo_peer.h"

#include <fstream>

namespace vimeo_test {

std::unique_ptr<VimeoPeer> VimeoPeer::start(bool https,
                                            const std::vector<std::pair<std::string, std::string>>& tokens,
                                            std::string& error) {
    auto peer = std::make_unique<VimeoPeer>();
    peer->https_ = https;
    nlohmann::json secrets = {{"consumer_key", consumer_key},
                              {"consumer_secret", consumer_secret},
                              {"tokens", {{token, token_secret}}}};
    for (const auto& [name, secret] : tokens) secrets["tokens"][name] = secret;
    std::string secrets_file = peer->folder_.file("secrets.json");
    std::ofstream(secrets_file) << secrets.dump();
    publisher_test::VideoStandIn::Options options{"vimeo_peer.py", {"--secrets", secrets_file}, "", ""};
    if (https) {
        auto certificates = peers::make_test_certificates(peer->folder_.path(), error);
        if (!certificates) return nullptr;
        peer->certificates_ = *certificates;
        options.tls_certificate = certificates->server_certificate;
        options.tls_key = certificates->server_key;
    }
    peer->stand_in_ = publisher_test::VideoStandIn::start(options, error);
    if (!peer->stand_in_) return nullptr;
    return peer;
}

void VimeoStandInTest::SetUpTestSuite() {
    std::string error;
    peer_ = VimeoPeer::start(false, further_tokens, error).release();
    ASSERT_NE(peer_, nullptr) << error;
}

void VimeoStandInTest::TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
}

void VimeoStandInTest::SetUp() {
    ASSERT_NE(peer_, nullptr);
    ASSERT_TRUE(peer_->reset());
}

std::string VimeoPeer::settings() const {
    std::string text = "vimeo_api_url = " + api_url() + "\nvimeo_consumer_key = " + consumer_key +
                       "\nvimeo_consumer_secret = " + consumer_secret + "\n";
    if (https_) text += "ca_file = " + ca_file() + "\n";
    return text;
}

namespace {

nlohmann::json records(const nlohmann::json& state, const char* name) {
    return state.is_object() ? state.value(name, nlohmann::json::array()) : nlohmann::json::array();
}

}  // namespace

std::vector<nlohmann::json> calls_of(const nlohmann::json& state, const std::string& method) {
    std::vector<nlohmann::json> calls;
    for (const auto& call : records(state, "calls")) {
        if (call["method"] == method) calls.push_back(call);
    }
    return calls;
}

std::vector<std::string> methods_called(const nlohmann::json& state) {
    std::vector<std::string> methods;
    for (const auto& call : records(state, "calls")) methods.push_back(call["method"].get<std::string>());
    return methods;
}

std::optional<std::string> query_value(const nlohmann::json& call, const std::string& name) {
    for (const auto& pair : call["query"]) {
        if (pair[0] == name) return pair[1].get<std::string>();
    }
    return std::nullopt;
}

}  // namespace vimeo_test

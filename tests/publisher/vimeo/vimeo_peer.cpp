// Starting the Vimeo stand-in and reading its records.
#include "vimeo_peer.h"

namespace vimeo_test {

// The peer is started with its script, a --secrets argument naming the secrets.json that the file
// map places in {folder}, and the HTTPS flag; the secrets hold the consumer and every token with
// its secret.
std::unique_ptr<publisher_test::VideoStandIn> start_vimeo_stand_in(bool https, std::string& error) {
    nlohmann::json secrets = {{"consumer_key", consumer_key},
                              {"consumer_secret", consumer_secret},
                              {"tokens", {{token, token_secret}}}};
    // The further tokens join the main one in the same name-to-secret map.
    for (const auto& [name, secret] : further_tokens) secrets["tokens"][name] = secret;
    return publisher_test::VideoStandIn::start(
        {"vimeo_peer.py", {"--secrets", "{folder}/secrets.json"}, {{"secrets.json", secrets.dump()}}, https},
        error);
}

std::string vimeo_api_url(const publisher_test::VideoStandIn& peer) {
    return peer.base_url() + "/api/rest/v2";
}

std::string vimeo_settings(const publisher_test::VideoStandIn& peer) {
    std::string text = "vimeo_api_url = " + vimeo_api_url(peer) + "\nvimeo_consumer_key = " + consumer_key +
                       "\nvimeo_consumer_secret = " + consumer_secret + "\n";
    // A ca_file line is added only when the peer reports a CA file.
    if (!peer.ca_file().empty()) text += "ca_file = " + peer.ca_file() + "\n";
    return text;
}

namespace {

nlohmann::json records(const nlohmann::json& state, const char* name) {
    // A state that is not an object, or that lacks the named list, gives an empty array, so the
    // readers below return nothing.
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
    // The query is a list of name-value pairs; the first pair with the name wins.
    for (const auto& pair : call["query"]) {
        if (pair[0] == name) return pair[1].get<std::string>();
    }
    return std::nullopt;
}

}  // namespace vimeo_test

// Steering the fault relay.
#include "fault_relay.h"

#include <thread>

#include "stand_in_control.h"

namespace publisher_test {

namespace {

// Builds the method, path and query that select the relay's requests. query is sent as a JSON
// object even when empty.
nlohmann::json kind_arguments(const RequestKind& kind) {
    nlohmann::json query = nlohmann::json::object();
    for (const auto& [name, value] : kind.query) query[name] = value;
    return {{"method", kind.method}, {"path", kind.path}, {"query", query}};
}

}  // namespace

// Selects requests with an empty path by their comp query value.
RequestKind storage_request(const std::string& method, const std::string& comp) {
    return {method, "", {{"comp", comp}}};
}

std::optional<nlohmann::json> RelayControl::post(const std::string& command,
                                                 const nlohmann::json& arguments) {
    // Posts JSON to the relay's control address with the command name appended. An empty result
    // means the call failed, which the methods below turn into false.
    return post_json(base_ + command, arguments);
}

bool RelayControl::fault(const RelayFault& fault) {
    // The request kind and every fault setting go in one call, so the relay receives the target
    // and the trigger together.
    nlohmann::json arguments = kind_arguments(fault.kind);
    arguments["action"] = fault.action;
    arguments["nth"] = fault.nth;
    arguments["direction"] = fault.direction;
    arguments["at_byte"] = fault.at_byte;
    arguments["times"] = fault.times;
    return post("fault", arguments).has_value();
}

bool RelayControl::hold(const RequestKind& kind, int nth, const std::string& when) {
    nlohmann::json arguments = kind_arguments(kind);
    arguments["nth"] = nth;
    arguments["when"] = when;
    return post("hold", arguments).has_value();
}

bool RelayControl::stall(uint64_t after_bytes) {
    return post("stall", {{"after_bytes", after_bytes}}).has_value();
}

bool RelayControl::release(bool drop) {
    return post("release", {{"drop", drop}}).has_value();
}

nlohmann::json RelayControl::state() {
    // A failed call gives an empty JSON value.
    return post("state", nlohmann::json::object()).value_or(nlohmann::json());
}

bool RelayControl::wait_until(const char* group, const char* flag, std::chrono::milliseconds limit) {
    // Polls the relay's state every 20 ms until the flag reads true or the limit passes. With a
    // group the flag is looked up inside that object, otherwise at the top level.
    for (auto deadline = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        nlohmann::json value = state();
        if (group) value = value.value(group, nlohmann::json::object());
        if (value.value(flag, false)) return true;
    }
    return false;
}

bool RelayControl::wait_until_struck(std::chrono::milliseconds limit) {
    return wait_until("fault", "struck", limit);
}

bool RelayControl::wait_until_held(std::chrono::milliseconds limit) {
    return wait_until(nullptr, "held", limit);
}

std::optional<FaultRelay> FaultRelay::start(int target_port, std::string& error) {
    // Runs the relay script with the system Python, forwarding to the target port on the local
    // address. A failed start returns no relay.
    auto process =
        peers::PeerProcess::start({peers::system_python, peers::peers_dir() + "/fault_relay.py", "--port",
                                   "{port}", "--to", "127.0.0.1:" + std::to_string(target_port)},
                                  error);
    if (!process) return std::nullopt;
    return FaultRelay(std::move(*process));
}

}  // namespace publisher_test

// The fault relay (tests/peers/fault_relay.py): its control, whether it runs on its own in
// front of a peer or inside the web-service stand-in in front of the blob storage.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "peer_process.h"

namespace publisher_test {

// Which requests a fault or hold is aimed at: the method, a prefix of the path (any path when
// empty) and query values the request must carry ("" for a value that is absent or empty).
struct RequestKind {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
};
// A request to the blob storage: its method and the query's comp value ("" for none).
RequestKind storage_request(const std::string& method, const std::string& comp);

// What the relay does to the connection, and where.
struct RelayFault {
    std::string action;  // "reset", "cut" or "stall"
    RequestKind kind;
    int nth = 1;                        // the n-th request of the kind, counted from when the fault is set
    std::string direction = "request";  // strikes inside the "request" or inside its "reply"
    uint64_t at_byte = 0;               // after this many bytes of it (a request's head included)
    int times = 1;                      // also strikes the times - 1 requests of the kind after it
};

class RelayControl {
  public:
    // `base` is the address its commands are posted under, ending in "/" (for example
    // "http://127.0.0.1:<port>/_relay/").
    explicit RelayControl(std::string base) : base_(std::move(base)) {}

    bool fault(const RelayFault& fault);
    // Holds the `nth` request of the kind "before" it reaches the peer, or "after" the peer
    // answered it.
    bool hold(const RequestKind& kind, int nth, const std::string& when);
    // Stalls every connection once `after_bytes` more request bytes have passed.
    bool stall(uint64_t after_bytes);
    // Ends a stall, a stalled fault or a hold and disarms the fault; `drop` closes the
    // connections concerned.
    bool release(bool drop);
    // {"forwarded", "stalled", "held", "connections", "fault": {"armed", "struck", "seen"}}.
    nlohmann::json state();

    // Waits until the fault has struck, or the hold is in force; false after `limit`.
    bool wait_until_struck(std::chrono::milliseconds limit);
    bool wait_until_held(std::chrono::milliseconds limit);

  private:
    bool wait_until(const char* group, const char* flag, std::chrono::milliseconds limit);
    std::optional<nlohmann::json> post(const std::string& command, const nlohmann::json& arguments);
    std::string base_;
};

// A relay of its own in front of a peer on this machine.
class FaultRelay {
  public:
    static std::optional<FaultRelay> start(int target_port, std::string& error);
    // "http://127.0.0.1:<port>": where clients go instead of the peer.
    std::string base_url() const { return process_.url(); }
    RelayControl& control() { return control_; }

  private:
    explicit FaultRelay(peers::PeerProcess process)
        : process_(std::move(process)), control_(process_.url() + "/_relay/") {}
    peers::PeerProcess process_;
    RelayControl control_;
};

}  // namespace publisher_test

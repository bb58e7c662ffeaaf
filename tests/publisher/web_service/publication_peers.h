// The peers of a publication to the web service, with a fault relay on either side: Azurite
// with the publications container, the web-service stand-in granting it (through the relay it
// runs in front of the storage) and a relay of its own in front of the service. Plain HTTP, so
// that the relays can read the requests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "blob_peers.h"
#include "fault_relay.h"
#include "web_service_stand_in.h"

namespace publisher_test {

struct PublicationPeers {
    static constexpr const char* container = "publications";
    // The user the service accepts.
    static constexpr const char* user = "ada@example.org";
    static constexpr const char* password = "Pw-9f2c!kq7 zx";

    // All of them running; null, with `error` set, when one cannot be started.
    static std::unique_ptr<PublicationPeers> start(std::string& error);

    // The installation's web_service_url: the service through its relay.
    std::string web_service_url() const { return service_relay->base_url() + "/"; }
    RelayControl& storage_relay() { return service->storage_relay(); }

    std::unique_ptr<blob_peers::Azurite> azurite;
    std::optional<WebServiceStandIn> service;
    std::optional<FaultRelay> service_relay;
};

// The tests of a suite share the peers, started before the first test (under CTest each test
// runs as a program of its own, so tests run side by side with peers of their own).
template <typename Param>
class PublicationPeersTest : public testing::TestWithParam<Param> {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        peers_ = PublicationPeers::start(error).release();
        ASSERT_TRUE(peers_) << error;
    }
    static void TearDownTestSuite() {
        delete peers_;
        peers_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(peers_); }

    static inline PublicationPeers* peers_ = nullptr;
};

}  // namespace publisher_test

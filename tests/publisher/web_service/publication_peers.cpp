// Starting the peers of a publication to the web service.
#include "publication_peers.h"

namespace publisher_test {

std::unique_ptr<PublicationPeers> PublicationPeers::start(std::string& error) {
    auto peers = std::make_unique<PublicationPeers>();
    peers->azurite = blob_peers::Azurite::start(error);
    if (!peers->azurite) return nullptr;
    const std::string sas_url = peers->azurite->create_container(container, error);
    if (sas_url.empty()) return nullptr;
    const std::string storage = peers->azurite->service_url();
    peers->service = WebServiceStandIn::start(
        {user, password, sas_url, storage.substr(storage.rfind('/') + 1), "", ""}, error);
    if (!peers->service) return nullptr;
    peers->service_relay = FaultRelay::start(peers->service->process().port(), error);
    if (!peers->service_relay) return nullptr;
    return peers;
}

}  // namespace publisher_test

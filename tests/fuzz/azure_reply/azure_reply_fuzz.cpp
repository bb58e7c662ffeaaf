// libFuzzer target: any bytes as the XML body of a blob storage reply, judged the way every
// REST call judges it (an error document of the service, or not) and read as one page of a
// blob listing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "azure/azure_blob_list.h"
#include "azure/azure_publish_api.h"
#include "fuzz_support.h"
#include "http/request_obj.h"
#include "publisher_fuzz.h"

using fuzz_support::expect;

namespace {

// The reply as the request layer leaves it: a NUL-terminated copy of the body, and the
// header lines of a 200 status.
void receive(RequestObj& request, const uint8_t* data, size_t size) {
    request.Reset();
    request.body.data = static_cast<char*>(std::malloc(size + 1));
    expect(request.body.data != nullptr, "the reply buffer can be allocated");
    if (size > 0) std::memcpy(request.body.data, data, size);
    request.body.data[size] = '\0';
    request.body.size = size;
    request.header.data = strdup("HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n\r\n");
    request.header.size = std::strlen(request.header.data);
    request.header.status = 200;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::prepare_publisher();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static AzurePublishAPI client("https://account.blob.core.windows.net/container?sv=2013-08-15&sig=c2ln");
    static RequestObj request;
    receive(request, data, size);

    client.SetError(nullptr, nullptr, nullptr);
    const bool accepted = client.CheckXmlResponse(request, "application/xml", "Failed to list media blobs");
    // (A refused reply may leave no code: the service's code "0" records none.)
    if (accepted) {
        expect(client.error.code.empty(), "an accepted reply records no failure");
        expect(client.CheckStatusCode(request, 200), "the status line decides after an accepted body");
    }

    AzBlobList list;
    std::string marker;
    client.SetError(nullptr, nullptr, nullptr);
    const bool parsed = client.ParseBlobList(request, list, marker);
    expect(parsed || size == 0, "only an empty body fails a listing page");
    // The synchronisation reads the names as texts and deletes each distinct one once.
    std::set<std::string> distinct;
    for (uint32_t i = 0; i < list.blobs.count; ++i) {
        const az_blob_entry& entry = list.blobs.items[i];
        expect(entry.last_modified == 0, "the listing's dates are not kept");
        if (entry.name) distinct.insert(entry.name);
    }
    return 0;
}

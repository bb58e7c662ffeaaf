// libFuzzer target: any bytes as the web service's reply to the login, then what the
// publisher does with the grant: the publication id into post.xml, the shared access
// signature installed in the blob storage client, the quota, and the requests it builds
// under the blob prefix.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "azure/azure_publish_api.h"
#include "fuzz_support.h"
#include "http/parameter_list.h"
#include "http/request_obj.h"
#include "program/publication_paths.h"
#include "program/publication_xml.h"
#include "publisher_fuzz.h"
#include "web_service/publication_sync.h"
#include "web_service/web_service_session.h"

using fuzz_support::expect;

namespace {

template <size_t size>
bool terminated(const char (&field)[size]) {
    return std::memchr(field, '\0', size) != nullptr;
}

void prepare_requests(AzurePublishAPI& client, const std::string& prefix) {
    const VParameterList no_headers;
    RequestObj listing;
    VParameterList query;
    query.Add("restype", "container");
    query.Add("comp", "list");
    query.Add("prefix", (prefix + "/").c_str());
    client.PrepareRequest(listing, HTTP_VERB_GET, no_headers, query, client.container_path, "", 0, "");

    RequestObj upload;
    const VParameterList no_query;
    VParameterList metadata;
    metadata.Add("x-ms-meta-pubid", "fuzz-publication");
    client.PrepareRequest(upload, HTTP_VERB_PUT, metadata, no_query,
                          client.container_path + "/" + prefix + "/clip.mp4", "<BlockList/>", 12,
                          "application/xml");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::prepare_publisher();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The socket hands the reply over as a C string.
    const std::string reply(reinterpret_cast<const char*>(data), size);
    auto session = std::make_unique<PublishSession>();
    if (!parse_login_reply(reply.c_str(), session.get())) return 0;
    expect(terminated(session->version) && terminated(session->id) && terminated(session->sas) &&
               terminated(session->blob_prefix),
           "the reply's texts are cut to their fields");
    expect(session->sas[0] != '\0' && session->id[0] != '\0', "an accepted reply has sas and id");
    expect(quota_bytes(session->quota) >= 0, "the quota in bytes is never negative");

    xmlDocPtr post =
        xmlReadMemory("<publish publishto=\"lumenraweb\"/>", 33, nullptr, nullptr, XML_PARSE_NONET);
    xml_set_id(post, session->id);
    { SerializedDocument saved(post); }
    xmlFreeDoc(post);

    AzurePublishAPI client(session->sas);
    const std::string prefix = AzurePublishAPI::normalize_blob_path(session->blob_prefix);
    expect(prefix.empty() || (prefix.front() != '/' && prefix.back() != '/'),
           "a normalised prefix neither starts nor ends with a slash");
    if (client.auth_mode == 2 && !prefix.empty()) prepare_requests(client, prefix);
    return 0;
}

// The signature, request preparation and reply checks that every REST call shares.
#include "azure/azure_publish_api.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlversion.h>
#include <strings.h>

#include <string_view>

#include "azure/azure_xml.h"
#include "http/parameter_list.h"
#include "http/request_obj.h"
#include "http/text_codecs.h"

namespace {

constexpr const char* api_version = "2013-08-15";

// Percent-encodes every segment of the text and keeps the "/" between them.
std::string encode_keeping_slashes(const std::string& text) {
    std::string encoded;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
        // Once no "/" remains, slash - start exceeds what is left and substr takes the rest. "a
        // b/c d" encodes "a b" and "c d" separately and keeps the "/"; a trailing "/" leaves an
        // empty last segment, so the "/" survives.
        encoded += url_encode(std::string_view(text).substr(start, slash - start));
        if (slash == std::string::npos) return encoded;
        encoded += '/';
        start = slash + 1;
    }
}

bool starts_with_ignoring_case(const std::string& text, const char* prefix) {
    // strncasecmp stops at the text's terminating NUL, so a text shorter than the prefix does not
    // match.
    return strncasecmp(text.c_str(), prefix, std::char_traits<char>::length(prefix)) == 0;
}

}  // namespace

AzurePublishAPI::AzurePublishAPI(const std::string& sas_url) {
    if (!sas_url.empty()) SetSas(sas_url);
    curl_global_init(CURL_GLOBAL_ALL);
    progress = az_upload_progress{};
}

AzurePublishAPI::~AzurePublishAPI() = default;

bool AzurePublishAPI::SetSas(const std::string& sas_url) {
    // Cleared first, so a failed parse leaves no SAS installed, even when one was installed
    // before.
    auth_mode = 0;
    signature_url = url_decode(sas_url);
    if (!ParseSasUrl(signature_url, base_url, container_path, signature_query)) return false;
    auth_mode = 2;
    return true;
}

bool AzurePublishAPI::ParseSasUrl(const std::string& url, std::string& base_url_out,
                                  std::string& container_path_out, std::string& query_out) {
    clear_error();
    // Emptied first, so a failure leaves all three outputs empty; SetSas passes its own members
    // here, so they are emptied too.
    base_url_out.clear();
    container_path_out.clear();
    query_out.clear();

    // The scheme must open the text: one named only further on (say inside the query) would
    // make the host be read from the wrong place.
    size_t host_start = 0;
    if (starts_with_ignoring_case(url, "http://")) {
        host_start = 7;
    } else if (starts_with_ignoring_case(url, "https://")) {
        host_start = 8;
    } else {
        SetError("NoProtocol", "No URI scheme name (http/https) found in URI!", nullptr);
        return false;
    }
    const auto not_sas = [this] {
        SetError("NotSAS", "Malformed Azure SAS (shared access signature)",
                 "No query-part ('?') found in signature");
        return false;
    };
    size_t at = url.find_first_of("/?", host_start);
    if (at == std::string::npos) return not_sas();
    const std::string base = url.substr(0, at);
    std::string container;
    if (url[at] == '/') {
        const size_t question = url.find('?', at + 1);
        if (question == std::string::npos) return not_sas();
        container = url.substr(at + 1, question - at - 1);
        at = question;
    }
    base_url_out = base;
    container_path_out = container;
    // at now points at the "?", so the query starts right after it.
    query_out = url.substr(at + 1);
    return true;
}

void AzurePublishAPI::SetError(const char* code, const char* message, const char* explanation) {
    error = az_error{};
    // A code of "0" is kept out like a missing one, so an empty error.code means no failure.
    if (code != nullptr && *code != '\0' && std::string_view(code) != "0") error.code = code;
    if (message != nullptr) error.message = message;
    if (explanation != nullptr) error.explanation = explanation;
}

void AzurePublishAPI::SetErrorFromRequest(const RequestObj& request) {
    // Code 0 means the request holds no error, and the record is left as it is.
    if (request.error.code == 0) return;
    SetError(std::to_string(request.error.code).c_str(), request.error.message.c_str(), nullptr);
}

bool AzurePublishAPI::PrepareRequest(RequestObj& request, int verb, const VParameterList& headers,
                                     const VParameterList& query, const std::string& resource,
                                     const std::string& body, int64_t content_length,
                                     const std::string& content_type) {
    if (auth_mode == 0) {
        SetError("NoAuthMethod", "No authentication credentials available", "Set a SAS or Shared Key first");
        return false;
    }
    VParameterList working;
    for (int i = 0; i < headers.count; ++i) {
        if (headers.items[i].name != nullptr) working.Add(headers.items[i].name, headers.items[i].value);
    }
    // Only the caller's headers are sorted; the fixed ones below are appended after them, in this
    // order.
    sort_parameters(working);
    request.SetVerb(verb);

    working.Add("x-ms-date", http_date_now().c_str());
    working.Add("x-ms-version", api_version);
    if (!body.empty()) working.Add("Accept-Charset", "UTF-8");
    // Sent from the argument even with an empty body, because PutBlock streams length bytes from a
    // file instead.
    working.Add("Content-Length", std::to_string(content_length).c_str());
    // Empty values keep libcurl from sending headers of its own under these names.
    working.Add("Accept", nullptr);
    working.Add("Accept-Encoding", nullptr);
    working.Add("Connection", "Keep-Alive");
    if (!body.empty() && !content_type.empty()) working.Add("Content-Type", content_type.c_str());

    if (!body.empty() && !request.SetPostData(body)) {
        SetErrorFromRequest(request);
        return false;
    }
    for (int i = 0; i < working.count; ++i) {
        const VParameter& header = working.items[i];
        if (header.name == nullptr) continue;
        if (!request.AddHeader(header.name, header.value)) {
            SetErrorFromRequest(request);
            return false;
        }
    }

    std::string url = base_url;
    if (!resource.empty()) url += "/" + encode_keeping_slashes(resource);
    url += "?" + signature_query;
    for (int i = 0; i < query.count; ++i) {
        const VParameter& parameter = query.items[i];
        url += "&";
        if (parameter.name != nullptr) url += url_encode(parameter.name);
        // A parameter without a value is appended as "&name" alone.
        if (parameter.value != nullptr) url += "=" + encode_keeping_slashes(parameter.value);
    }
    if (!request.SetUrl(url)) {
        SetErrorFromRequest(request);
        return false;
    }
    return true;
}

bool AzurePublishAPI::CheckXmlResponse(const RequestObj& request, const std::string& reply_content_type,
                                       const std::string& context_message) {
    // Fails without recording anything new when the request failed or an error is already
    // recorded; callers clear the record before they begin.
    if (request.error.code != 0 || !error.code.empty()) return false;
    // A reply of type "none" or without body has nothing to check and passes.
    if (reply_content_type == "none" || request.body.size == 0) return true;
    if (request.body.data == nullptr) {
        SetError("EmptyResponse", "XML response expected, but got nothing!", nullptr);
        return false;
    }
    if (reply_content_type.find("application/xml") != std::string::npos) {
        const azure_xml::document document(request.body.data, request.body.size);
        const xmlNode* root = document.root();
        // XML that is not an Error document passes.
        if (root == nullptr || !azure_xml::is_named(root, "Error")) return true;
        std::string code, message, detail;
        for (const xmlNode* child = azure_xml::first_element(root->children); child != nullptr;
             child = azure_xml::first_element(child->next)) {
            if (azure_xml::is_named(child, "Code")) code = azure_xml::last_text(child);
            if (azure_xml::is_named(child, "Message")) message = azure_xml::last_text(child);
            if (azure_xml::is_named(child, "AuthenticationErrorDetail")) detail = azure_xml::last_text(child);
        }
        // An Error document without a Code counts as success, since an empty code records no
        // failure.
        if (code.empty()) return true;
        SetError(code.c_str(), message.c_str(), detail.c_str());
        return false;
    }
    std::string explanation;
    // "text/html; charset=utf-8" holds "text/html", so find matches types that carry parameters.
    if (reply_content_type.find("application/json") != std::string::npos) {
        explanation = "Expected XML response, but received JSON";
    } else if (reply_content_type.find("text/html") != std::string::npos) {
        explanation = "Expected XML response, but received HTML";
    } else {
        explanation = "Received unexpected response of type <" + reply_content_type + ">";
    }
    SetError("Error", context_message.c_str(), explanation.c_str());
    return false;
}

bool AzurePublishAPI::CheckStatusCode(const RequestObj& request, int expected_status) {
    // No header data or a status of 0 means no answer was received.
    if (request.header.data != nullptr && request.header.status != 0) {
        if (request.header.status == expected_status) return true;
        // The last answer's status line (interim answers and redirects come before it), without
        // its line end.
        std::string_view line(request.header.data + request.header.status_line,
                              request.header.size - request.header.status_line);
        // "HTTP/1.1 404 The specified blob does not exist.\r\n..." records code "404" with
        // "HTTP/1.1 404 The specified blob does not exist." as the message; without "\n" the whole
        // rest is kept.
        line = line.substr(0, line.find('\n'));
        // Drops the "\r" of a CRLF line end.
        if (line.ends_with('\r')) line.remove_suffix(1);
        SetError(std::to_string(request.header.status).c_str(), std::string(line).c_str(), nullptr);
        return false;
    }
    const std::string message =
        "Expected response code <" + std::to_string(expected_status) + "> but got nothing!";
    SetError("NoResponseCode", message.c_str(), nullptr);
    return false;
}

std::string AzurePublishAPI::normalize_blob_path(const std::string& path) {
    std::string normalized = path;
    for (char& c : normalized) {
        if (c == '\\') c = '/';
    }
    const size_t first = normalized.find_first_not_of('/');
    // "\media\clips\" becomes "media/clips"; a text of only slashes or backslashes, such as "///",
    // becomes empty.
    if (first == std::string::npos) return {};
    const size_t last = normalized.find_last_not_of('/');
    return normalized.substr(first, last - first + 1);
}

bool AzurePublishAPI::creation_failed(const RequestObj& request) {
    // The RequestObj constructor reports its own failure through error.code.
    if (request.error.code == 0) return false;
    SetErrorFromRequest(request);
    return true;
}

bool AzurePublishAPI::transfer(RequestObj& request, std::string& reply_content_type) {
    if (request.Perform(reply_content_type)) return true;
    SetErrorFromRequest(request);
    return false;
}

std::string AzurePublishAPI::blob_resource(const std::string& blob_name) const {
    // Container "media" and blob "a.mp4" give "media/a.mp4"; an empty container gives "a.mp4".
    if (container_path.empty() || blob_name.empty()) return container_path + blob_name;
    return container_path + "/" + blob_name;
}

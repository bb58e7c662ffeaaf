// The Vimeo client's signed API calls, reply judgement, quota and video settings.
#include "video/vimeo_api.h"

#include <curl/curl.h>

#include <cstring>
#include <ctime>

#include "http/request_obj.h"
#include "program/publisher_settings.h"
#include "video/oauth_signing.h"
#include "video/video_transfer.h"
#include "video/vimeo_replies.h"

namespace {

// This is the whole-call limit for method calls; the 5-second connect limit comes from
// set_video_time_limits.
constexpr long api_call_seconds = 10;
// The name is also used to skip past the name and ": " of the built header line.
constexpr const char* header_name = "Authorization";

std::string setting(const char* key) {
    return publisher_settings().value(key).value_or("");
}

void wipe(std::string& secret) {
    // explicit_bzero overwrites the bytes so they do not stay in the buffer; clear alone only
    // changes the size.
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

bool is_protocol_parameter(const char* name) {
    // Matching is by the 6-byte prefix only, so any caller pair named "oauth_..." goes to the
    // header. A null name never counts as protocol.
    return name && std::strncmp(name, "oauth_", 6) == 0;
}

}  // namespace

VimeoApiV2::VimeoApiV2(const char* user, const char* password)
    : consumer_key(setting("vimeo_consumer_key")),
      consumer_secret(setting("vimeo_consumer_secret")),
      api_url(setting("vimeo_api_url")) {
    SetToken(user, password);
    // Each construction runs libcurl's process-wide setup, and the destructor does not undo it.
    curl_global_init(CURL_GLOBAL_ALL);
}

VimeoApiV2::~VimeoApiV2() {
    wipe(consumer_secret);
    wipe(token_secret);
}

void VimeoApiV2::SetToken(const char* user, const char* password) {
    ClearError();
    wipe(token_secret);
    token.clear();
    // A null user or password leaves token and secret empty. Calls are then signed with the
    // consumer secret alone, and no oauth_token is sent.
    if (!user || !password) return;
    token = user;
    token_secret = password;
}

std::string VimeoApiV2::CallMethod(const std::string& method, const VParameterList& parameters,
                                   const std::string& url, std::string& content_type_out) {
    ClearError();
    content_type_out.clear();

    VParameterList protocol;
    protocol.Add("oauth_consumer_key", consumer_key.c_str());
    protocol.Add("oauth_version", "1.0");
    protocol.Add("oauth_signature_method", "HMAC-SHA1");
    protocol.Add("oauth_timestamp", std::to_string(static_cast<int64_t>(std::time(nullptr))).c_str());
    protocol.Add("oauth_nonce", make_nonce().c_str());
    if (!token.empty()) protocol.Add("oauth_token", token.c_str());
    VParameterList api;
    api.Add("format", "json");
    if (!method.empty()) api.Add("method", method.c_str());
    for (int index = 0; index < parameters.count; ++index) {
        const VParameter& pair = parameters.items[index];
        // Only a pair with both name and value null is dropped; a pair with just one of them null
        // is kept.
        if (!pair.name && !pair.value) continue;
        (is_protocol_parameter(pair.name) ? protocol : api).Add(pair.name, pair.value);
    }

    // oauth_signature encodes and sorts the list it is given in place, so it gets the gathered
    // list instead of protocol or api, which later build the header and the query.
    VParameterList signing;
    signing.Append(protocol);
    signing.Append(api);
    // The request is signed as GET on url without its query; the query pairs enter the base string
    // through api.
    std::string signature = oauth_signature({consumer_secret, token_secret}, signing, "GET", url);
    // The signature is added after signing, so it is not part of what it signs.
    protocol.Add("oauth_signature", signature.c_str());

    RequestObj request(connections_);
    // A request that could not be set up is recorded with code 2, the record's value for a missing
    // handle.
    if (request.error.code != 0) {
        error.set_transport_failure(2, "Failed to initialize HTTP client.");
        return {};
    }
    request.SetVerb(HTTP_VERB_GET);
    set_video_time_limits(request, api_call_seconds);
    std::string header = oauth_header(protocol);
    // Skipping strlen("Authorization") + 2 = 15 characters passes over "Authorization: ", so
    // AddHeader gets the value starting at "OAuth realm".
    request.AddHeader(header_name, header.c_str() + std::strlen(header_name) + 2);
    // The method name is appended to any transfer failure text, for example "... Method:
    // vimeo.videos.setTitle".
    if (!perform_video_request(request, url + "?" + join_parameters(api, "&", true), ". Method: " + method,
                               error))
        return {};
    content_type_out = reply_content_type(request);
    return reply_body(request);
}

void VimeoApiV2::CheckResponse(const std::string& reply, const std::string& content_type,
                               const std::string& context) {
    vimeo_check_reply(error, reply, content_type, context);
}

std::string VimeoApiV2::CallAndCheck(const char* method, const VParameterList& parameters,
                                     const char* context) {
    std::string content_type;
    std::string reply = CallMethod(method, parameters, api_url, content_type);
    // The reply is returned even when it was judged bad, so callers check error before they use
    // it.
    CheckResponse(reply, content_type, context);
    return reply;
}

int64_t VimeoApiV2::GetFreeQuota() {
    VParameterList none;
    std::string reply = CallAndCheck("vimeo.videos.upload.getQuota", none, "Failed to read user quota.");
    // A failed call, or a reply the check refused, ends here with 0 and the error already set.
    if (error.is_set()) return 0;
    auto free = vimeo_free_quota(reply);
    // A reply that passed the check but holds no usable quota becomes a local failure with
    // api_code -1.
    if (!free) {
        error.set_local_failure("Failed to parse JSON response, unexpected content.");
        return 0;
    }
    return *free;
}

void VimeoApiV2::SetText(const char* method, const char* name, const std::string& text,
                         const std::string& video_id, const char* context) {
    // An empty text makes no call and leaves the previous error untouched, because ClearError runs
    // only inside CallMethod.
    if (text.empty()) return;
    VParameterList parameters;
    parameters.Add(name, text.c_str());
    parameters.Add("video_id", video_id.c_str());
    CallAndCheck(method, parameters, context);
}

void VimeoApiV2::SetTitle(const std::string& title, const std::string& video_id) {
    SetText("vimeo.videos.setTitle", "title", title, video_id, "Failed to set the title of the video.");
}

void VimeoApiV2::SetDescription(const std::string& description, const std::string& video_id) {
    SetText("vimeo.videos.setDescription", "description", description, video_id,
            "Failed to set the description of the video.");
}

void VimeoApiV2::AddTags(const std::string& tags, const std::string& video_id) {
    SetText("vimeo.videos.addTags", "tags", tags, video_id, "Failed to set the video tags.");
}

void VimeoApiV2::SetPrivacy(const std::string& privacy, const std::string& video_id, const std::string& users,
                            const std::string& password) {
    // An empty privacy also means users and password are never sent.
    if (privacy.empty()) return;
    VParameterList parameters;
    parameters.Add("video_id", video_id.c_str());
    parameters.Add("privacy", privacy.c_str());
    if (!users.empty()) parameters.Add("users", users.c_str());
    if (!password.empty()) parameters.Add("password", password.c_str());
    CallAndCheck("vimeo.videos.setPrivacy", parameters, "Failed to set the privacy of the video.");
}

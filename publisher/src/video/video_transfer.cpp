// One transfer of a video client on RequestObj.
#include "video/video_transfer.h"

#include <curl/curl.h>

namespace {

// Every video request gets the same connect limit; only the overall limit differs per call.
constexpr long connect_seconds = 5;

}  // namespace

void set_video_time_limits(RequestObj& request, long overall_seconds) {
    // A request without a handle is left untouched, and nothing is recorded here.
    if (!request.handle) return;
    curl_easy_setopt(request.handle, CURLOPT_CONNECTTIMEOUT, connect_seconds);
    curl_easy_setopt(request.handle, CURLOPT_TIMEOUT, overall_seconds);
}

bool perform_video_request(RequestObj& request, const std::string& url, const std::string& failure_suffix,
                           VideoClientError& error) {
    std::string content_type;
    // An error already recorded in the request skips the transfer and goes straight to the failure
    // record. The content type that Perform fills is discarded; reply_content_type reads it again
    // from libcurl.
    if (request.error.code == 0 && request.SetUrl(url) && request.Perform(content_type)) return true;
    error.set_transport_failure(request.error.code, request.error.message + failure_suffix);
    return false;
}

std::string reply_content_type(const RequestObj& request) {
    const char* type = nullptr;
    // A reply without a Content-Type header leaves type null, so it is checked before it builds a
    // string.
    if (!request.handle || curl_easy_getinfo(request.handle, CURLINFO_CONTENT_TYPE, &type) != CURLE_OK ||
        !type)
        return {};
    return type;
}

std::string reply_body(const RequestObj& request) {
    return request.body.data ? std::string(request.body.data, request.body.size) : std::string();
}

long reply_status(const RequestObj& request) {
    long status = 0;
    // A failed getinfo leaves status at 0.
    if (request.handle) curl_easy_getinfo(request.handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

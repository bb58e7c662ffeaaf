// The YouTube client's resumable upload: the announcement, then one streamed PUT.
#include "video/youtube_api.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "http/request_obj.h"
#include "program/publisher_settings.h"
#include "veltcore.h"
#include "video/video_transfer.h"
#include "video/youtube_replies.h"

namespace {

// Appended to base_url, which holds scheme and host, to form the announcement endpoint.
constexpr const char* upload_path = "/upload/youtube/v3/videos";
// Passed to set_video_time_limits for the announcement; the streamed PUT passes 0.
constexpr long announcement_seconds = 10;

// unique_ptr invokes the closer only for non-null handles, so a failed fopen never reaches fclose.
struct file_closer {
    void operator()(FILE* file) const { std::fclose(file); }
};
using open_file = std::unique_ptr<FILE, file_closer>;

// A null text stays absent rather than becoming an empty string; UploadVideo refuses an absent or
// empty access token before any request.
std::optional<std::string> copy_of(const char* text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
}

void wipe(std::optional<std::string>& secret) {
    if (!secret) return;
    // The bytes are overwritten before the string is released, so the token does not linger in
    // freed memory; explicit_bzero is not dropped as a dead store.
    explicit_bzero(secret->data(), secret->size());
    secret.reset();
}

}  // namespace

YoutubeApiV3::YoutubeApiV3(const char* access_token_text, const char* token_type_text)
    : access_token(copy_of(access_token_text)),
      token_type(copy_of(token_type_text)),
      base_url(publisher_settings().value("youtube_upload_url").value_or("")) {
    ClearError();
    curl_global_init(CURL_GLOBAL_ALL);
}

YoutubeApiV3::~YoutubeApiV3() {
    wipe(access_token);
}

std::string YoutubeApiV3::make_metadata_json() const {
    return youtube_metadata_json(title, description, tags, category_id, privacy_status);
}

void YoutubeApiV3::CheckResponse(const std::string& body, const std::string& content_type,
                                 const std::string& context, long http_status) {
    youtube_check_reply(error, body, content_type, context, http_status);
}

std::string YoutubeApiV3::AuthorizationValue() const {
    // RequestObj drops control characters from header texts: the host's texts cannot start
    // a header of their own.
    return token_type.value_or("") + " " + access_token.value_or("");
}

bool YoutubeApiV3::Announce(const std::string& path, int64_t size) {
    RequestObj request(connections_);
    // A RequestObj that failed to set up gives transport failure 2 before anything is sent.
    if (request.error.code != 0) {
        error.set_transport_failure(2, "Failed to initialize HTTPS client. Failed to upload file: " + path);
        return false;
    }
    const std::string body = make_metadata_json();
    request.SetVerb(HTTP_VERB_POST);
    request.AddHeader("Authorization", AuthorizationValue().c_str());
    request.AddHeader("Content-Type", "application/json; charset=UTF-8");
    request.AddHeader("X-Upload-Content-Type", "video/*");
    // Announces the byte count the later PUT sends; both headers come from the same size value.
    request.AddHeader("X-Upload-Content-Length", std::to_string(size).c_str());
    request.AddHeader("Content-Length", std::to_string(body.size()).c_str());
    request.SetPostData(body);
    set_video_time_limits(request, announcement_seconds);
    const std::string endpoint = base_url + upload_path;
    if (!perform_video_request(request, endpoint + "?uploadType=resumable&part=snippet,status",
                               ". URL: " + endpoint, error))
        return false;
    // With no header data upload_url stays absent, and the PUT then goes to an empty address.
    upload_url = request.header.data ? youtube_upload_address({request.header.data, request.header.size})
                                     : std::nullopt;
    CheckResponse(reply_body(request), reply_content_type(request),
                  "Failed to post upload initiation request.", reply_status(request));
    // The reply is judged even when an address was found, so a 4xx status or a JSON error fails
    // the announcement.
    return !error.is_set();
}

void YoutubeApiV3::UploadVideo(const std::string& path) {
    ClearError();
    // The temporary handle is closed at once; this only proves the file opens before the token
    // check and the announcement.
    if (!open_file(std::fopen(path.c_str(), "rb"))) {
        error.set_local_failure("Failed to open file: " + path);
        return;
    }
    // Reset first so an address from an earlier call is never reused when this announcement fails.
    upload_url.reset();
    if (!access_token || access_token->empty()) {
        error.set_local_failure("No OAuth2 access token available. Failed to upload file: " + path);
        return;
    }
    const int64_t size = file_size(path.c_str());
    if (!Announce(path, size)) return;

    RequestObj upload(connections_);
    if (upload.error.code != 0) {
        error.set_transport_failure(2, "Failed to initialize HTTPS client. Failed to upload file: " + path);
        return;
    }
    upload.SetVerb(HTTP_VERB_PUT);
    upload.AddHeader("Authorization", AuthorizationValue().c_str());
    upload.AddHeader("Content-Length", std::to_string(size).c_str());
    upload.AddHeader("Content-Type", "video/*");
    open_file file(std::fopen(path.c_str(), "rb"));
    // The file is opened again for streaming; a negative size is refused with the open failure.
    if (!file || size < 0) {
        error.set_local_failure("Failed to open file: " + path);
        return;
    }
    upload.SetUploadFile(file.get(), size);
    set_video_time_limits(upload, 0);
    // The address is the service's, used as received; the transport rules allow http and
    // https only. Without one libcurl refuses the empty address (result 3).
    if (!perform_video_request(upload, upload_url.value_or(""), ". Failed to upload file: " + path, error))
        return;
    // Closed before the reply is judged; the judgement uses only the body, type and status kept in
    // upload.
    file.reset();
    CheckResponse(reply_body(upload), reply_content_type(upload), "Failed to upload file: " + path,
                  reply_status(upload));
}

// VimeoApiV2: the publisher's client of the Vimeo API v2 REST interface. Every API method
// call is a GET of the installation's `vimeo_api_url`, signed with OAuth 1.0 HMAC-SHA1 from
// the installation's consumer key and secret and the user's token and token secret; the
// file of an upload goes in one streamed PUT to the address of the upload ticket.
//
// Each operation runs to its end and leaves its outcome in `error` (the latest operation's
// only); nothing is thrown and nothing is logged. The secrets are never sent and never
// written anywhere: only the signature made with them travels.
#pragma once

#include <cstdint>
#include <string>

#include "http/connection_cache.h"
#include "http/parameter_list.h"
#include "video/video_client_error.h"

class VimeoApiV2 {
  public:
    // Copies the settings vimeo_api_url, vimeo_consumer_key and vimeo_consumer_secret (the
    // caller checks that they are there), sets the token from the host's user and password
    // (SetToken) and initialises libcurl for the process.
    VimeoApiV2(const char* user, const char* password);
    virtual ~VimeoApiV2();  // wipes the secrets
    VimeoApiV2(const VimeoApiV2&) = delete;
    VimeoApiV2& operator=(const VimeoApiV2&) = delete;

    // Clears the error; token = user and token_secret = password, both empty when either is null.
    void SetToken(const char* user, const char* password);
    void ClearError() { error.clear(); }

    // Calls an API method with the call's own parameters (pairs named "oauth_..." travel
    // signed in the Authorization header, the others in the query after "format" and
    // "method"). Returns the reply body and its media type (both empty after a failed
    // transfer, which is recorded in `error`). The reply is not judged here.
    std::string CallMethod(const std::string& method, const VParameterList& parameters,
                           const std::string& url, std::string& content_type_out);
    // Judges a reply (see vimeo_check_reply); an error already set stays.
    void CheckResponse(const std::string& reply, const std::string& content_type, const std::string& context);

    // The user's free upload quota in bytes; 0 when the call or its reply failed.
    int64_t GetFreeQuota();
    // Each calls its API method when its first text is not empty, else does nothing at all.
    void SetTitle(const std::string& title, const std::string& video_id);
    void SetDescription(const std::string& description, const std::string& video_id);
    void AddTags(const std::string& tags, const std::string& video_id);  // comma-separated, as given
    // "users" and "password" go with the call only when not empty.
    void SetPrivacy(const std::string& privacy, const std::string& video_id, const std::string& users,
                    const std::string& password);

    // Uploads the file as a new video (empty replace_id) or as the new file of video
    // replace_id: quota, ticket, one streamed PUT, verifyChunks, complete. On success the
    // error is clear and video_id_out holds the service's id; otherwise it is empty.
    void UploadVideo(const std::string& path, std::string& video_id_out, const std::string& replace_id);

    std::string consumer_key;
    std::string consumer_secret;
    std::string token;
    std::string token_secret;
    std::string api_url;
    VideoClientError error;

  private:
    ConnectionCache connections_;  // kept open between the client's requests

    // Calls a method and judges its reply under `context`; returns the reply.
    std::string CallAndCheck(const char* method, const VParameterList& parameters, const char* context);
    // A setter's call: parameter `name` = text, then the video id; nothing when text is empty.
    void SetText(const char* method, const char* name, const std::string& text, const std::string& video_id,
                 const char* context);
};

// YoutubeApiV3: the publisher's client of the YouTube Data API v3 resumable upload. One
// upload takes two requests: a POST that announces the video and its metadata as JSON and
// receives the upload address in its "Location" header, then a PUT of the whole file,
// streamed from disk, to that address. Both are authorised by the OAuth 2.0 access token and
// its type ("Authorization: <type> <token>").
//
// The caller sets the metadata, calls UploadVideo once and reads `error`; nothing is thrown
// and nothing is logged. The access token travels only in the Authorization header.
#pragma once

#include <optional>
#include <string>

#include "http/connection_cache.h"
#include "video/video_client_error.h"

class YoutubeApiV3 {
  public:
    // Keeps the token and its type (null stays absent), takes the upload service's base
    // address (scheme and host) from the setting youtube_upload_url (the caller checks that
    // it is there) and initialises libcurl for the process.
    YoutubeApiV3(const char* access_token, const char* token_type);
    virtual ~YoutubeApiV3();  // wipes the token
    YoutubeApiV3(const YoutubeApiV3&) = delete;
    YoutubeApiV3& operator=(const YoutubeApiV3&) = delete;

    void ClearError() { error.clear(); }
    // Uploads the file as a new video with the metadata below; the outcome is in `error`
    // (both codes 0: uploaded). No video id is taken from the replies.
    void UploadVideo(const std::string& path);
    // The announcement's JSON body (see youtube_metadata_json).
    std::string make_metadata_json() const;
    // Judges a reply (see youtube_check_reply); an error already set stays.
    void CheckResponse(const std::string& body, const std::string& content_type, const std::string& context,
                       long http_status);

    std::optional<std::string> access_token;
    std::optional<std::string> token_type;
    std::optional<std::string> upload_url;  // from the announcement's reply
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> tags;  // comma-separated
    std::optional<std::string> category_id;
    std::optional<std::string> privacy_status;
    std::string base_url;
    VideoClientError error;

  private:
    ConnectionCache connections_;  // kept open between the client's requests

    // The announcement; true when it succeeded and upload_url may be used.
    bool Announce(const std::string& path, int64_t size);
    // The value of the Authorization header: "<type> <token>".
    std::string AuthorizationValue() const;
};

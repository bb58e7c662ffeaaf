// One HTTP or HTTPS request of the Azure blob storage client on a libcurl easy handle: the
// standing options, the verb, header lines, body copy or upload source, the transfer, and
// the reply (body, raw header lines, HTTP status, content type) with an error record.
//
// Use: construct (check error.code), SetVerb, AddHeader for each header, SetUrl and
// SetPostData (or SetUploadFile for a PUT that streams a file), optionally set
// progress_fn/progress_data, Perform, read the reply and error, destroy. One request per
// object. Every handle follows the installation's transport rules (veltservices.h):
// HTTP/1.1, http/https only (redirects too), verified TLS, connect and stall limits.
//
// A request made with a ConnectionCache takes its connection from the cache and leaves it
// there when it ends; one made without opens and closes a connection of its own.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "http/connection_cache.h"

inline constexpr int HTTP_VERB_GET = 0;
inline constexpr int HTTP_VERB_POST = 1;
inline constexpr int HTTP_VERB_PUT = 2;
inline constexpr int HTTP_VERB_DELETE = 3;

struct request_error {
    int32_t code = 0;  // 0: none; else a libcurl result code, 2 or 27 (see RequestObj)
    std::string message;
};

struct reply_buffer {
    char* data = nullptr;    // malloc'ed, NUL-terminated once anything arrived
    size_t size = 0;         // bytes received, without the NUL
    int32_t status = 0;      // header buffer only: status of the last "HTTP/1.1" status line
    size_t status_line = 0;  // header buffer only: where the last status line starts in data
};

struct upload_source {
    FILE* file = nullptr;  // opened and positioned by the caller; never closed here
    int64_t limit = 0;     // bytes to send
    int64_t sent = 0;      // bytes read so far
};

// libcurl's progress form: data, download total and now, upload total and now; a
// nonzero result aborts the transfer.
using request_progress_fn = int (*)(void* data, double download_total, double download_now,
                                    double upload_total, double upload_now);

class RequestObj {
  public:
    RequestObj();  // then Init; a failed Init leaves error.code 2
    // The same, with connections kept in `connections`, which must outlive the request.
    explicit RequestObj(ConnectionCache& connections);
    virtual ~RequestObj();
    RequestObj(const RequestObj&) = delete;
    RequestObj& operator=(const RequestObj&) = delete;

    // Makes a fresh handle with the standing options; false with error
    // {2, "Failed to initialize HTTP client"} when none can be made.
    bool Init();
    // Releases the reply buffers, the body copy and the header list; verb empty,
    // content_type "none", no upload source. The progress function is kept.
    void Reset();
    // HTTP_VERB_GET, _POST, _PUT or _DELETE; another code changes nothing. Returns the verb.
    std::string SetVerb(int code);
    // Appends "name: value", or "name:" when value is null (libcurl then sends no header
    // of that name). A null or empty name adds nothing. Control characters are dropped
    // from both texts. False with error {27, "Failed to allocate memory"} on failure.
    bool AddHeader(const char* name, const char* value);
    // Sends `length` bytes read from `file`, from its current position, as the body; only
    // after SetVerb(HTTP_VERB_PUT). When libcurl sends the request again on a fresh connection
    // (the kept one died as it was used), the file is put back to that position. A file that
    // ends before `length` bytes were read ends the transfer at once (libcurl's
    // CURLE_ABORTED_BY_CALLBACK), with the file's end-of-file indicator set.
    bool SetUploadFile(FILE* file, int64_t length);
    // The request's address (CURLOPT_URL). False with error set when libcurl refuses it.
    bool SetUrl(const std::string& url);
    // Keeps a copy of `body` in post_data and hands it to libcurl with its exact length.
    bool SetPostData(std::string_view body);
    // Runs the transfer: true when libcurl completed it, whatever the HTTP status;
    // otherwise error holds libcurl's code and text. content_type_out receives the reply's
    // content type, or "none".
    bool Perform(std::string& content_type_out);

    request_error error;
    reply_buffer body;
    reply_buffer header;  // every header line of every response, status lines included
    CURL* handle = nullptr;
    curl_slist* header_list = nullptr;
    char* post_data = nullptr;
    upload_source upload;
    std::string verb;
    std::string content_type;
    request_progress_fn progress_fn = nullptr;
    void* progress_data = nullptr;

  private:
    void set_error(int32_t code, std::string message);
    static int rewind_upload(void* user, curl_off_t offset, int origin);
    static int report_transfer(void* user, curl_off_t download_total, curl_off_t download_now,
                               curl_off_t upload_total, curl_off_t upload_now);

    ConnectionCache* connections_ = nullptr;
    int64_t upload_start_ = 0;        // file position of the upload's first byte
    curl_off_t upload_reported_ = 0;  // the highest upload count handed to progress_fn
};

// AzurePublishAPI: the publisher's client of Azure Blob Storage (REST API version
// "2013-08-15"), authorised by a shared access signature (SAS) alone.
//
// The SAS URL that the web service grants is installed once; its query is appended to
// every request URL exactly as issued, and no request is signed here. Each REST call uses
// a fresh RequestObj; the connections of the client's requests are kept open for the next
// ones as long as the client lives (one TCP connect and TLS handshake per storage host, not
// per request). Every operation reports a failure by a false result together with
// the error record `error`, which describes the last top-level operation only; nothing is
// thrown and nothing is logged.
//
// Blob names, the resource and query values are percent-encoded (the unreserved set of
// RFC 3986 passes, "/" is kept in the resource and in a listing's prefix), so that names
// with blanks, "#", "&", "+", "%" or bytes above 127 reach the service as they are.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "http/connection_cache.h"

class RequestObj;
struct VParameterList;
class AzBlobList;

// The client's error record. It reports a failure exactly when `code` is not empty.
struct az_error {
    std::string message;      // human-readable text
    std::string explanation;  // further detail
    std::string code;         // the client's own code, the service's code, an HTTP status or a
                              // code of the HTTP layer, in decimal
};

// Called with the bytes sent so far and the owner's user_data; the result is ignored.
using az_progress_fn = void (*)(int64_t total_sent, void* user_data);

// Byte accounting of block uploads (see UploadFile).
struct az_upload_progress {
    int64_t last_sent = 0;   // body bytes reported sent for the Put Block in flight
    int64_t total_sent = 0;  // body bytes of all Put Blocks since the owner zeroed it
    az_progress_fn callback = nullptr;
    void* user_data = nullptr;
};

class AzurePublishAPI {
  public:
    // Installs a non-empty SAS URL with SetSas; a failed installation leaves auth_mode 0 and
    // its error in the record, so that every request fails with "NoAuthMethod".
    explicit AzurePublishAPI(const std::string& sas_url);
    virtual ~AzurePublishAPI();
    AzurePublishAPI(const AzurePublishAPI&) = delete;
    AzurePublishAPI& operator=(const AzurePublishAPI&) = delete;

    // ---- Signature and request layer ---------------------------------------------------
    // URL-decodes the text once (the web service hands the SAS URL over percent-encoded as a
    // whole) and splits it. True when the SAS is installed (auth_mode 2).
    bool SetSas(const std::string& sas_url);
    // Splits "scheme://host[:port][/container...]?query". The text must begin with
    // "http://" or "https://" ("NoProtocol" otherwise) and hold a "?" after host and path
    // ("NotSAS" otherwise).
    bool ParseSasUrl(const std::string& url, std::string& base_url_out, std::string& container_path_out,
                     std::string& query_out);
    // Replaces the record: code (null, empty or "0" = no failure), message, explanation.
    void SetError(const char* code, const char* message, const char* explanation);
    // Records the request's error when it holds one.
    void SetErrorFromRequest(const RequestObj& request);
    // Sets verb, headers (the caller's sorted by name, then x-ms-date, x-ms-version, ...),
    // body and URL on a fresh request. Verb codes are those of RequestObj (HTTP_VERB_*).
    bool PrepareRequest(RequestObj& request, int verb, const VParameterList& headers,
                        const VParameterList& query, const std::string& resource, const std::string& body,
                        int64_t content_length, const std::string& content_type);
    // False when the reply is an error document of the service (its code, message and
    // detail are recorded) or not XML at all; a reply without body or type passes.
    bool CheckXmlResponse(const RequestObj& request, const std::string& reply_content_type,
                          const std::string& context_message);
    // False, with the status (or "NoResponseCode") recorded, unless the reply's status is
    // the expected one. The message of an unexpected status is the final answer's status line.
    bool CheckStatusCode(const RequestObj& request, int expected_status);
    // Backslashes become "/", leading and trailing "/" are dropped.
    static std::string normalize_blob_path(const std::string& path);

    // ---- Listing and deletion ---------------------------------------------------------
    // Fills `list` with every blob under the prefix (snapshots and uncommitted blobs
    // included, each an entry of its own), page by page. A prefix that is empty once
    // normalised is refused before any request: the caller deletes what it lists, and an
    // empty prefix would reach every blob of the container. A continuation marker handed out
    // a second time ("RepeatedMarker") or a listing past 1000 pages ("EndlessListing") fails
    // as a failed page does.
    bool ListBlobs(AzBlobList& list, const std::string& prefix);
    // Appends the blobs of one listing reply to `list` and sets `next_marker`.
    bool ParseBlobList(const RequestObj& request, AzBlobList& list, std::string& next_marker);
    // Deletes the blob, with all its snapshots when `snapshot` is empty.
    bool DeleteBlob(const std::string& blob_name, const std::string& snapshot);

    // ---- Block upload -----------------------------------------------------------------
    // Uploads the file as a block blob (Put Block per block, then Put Block List with the
    // content type and one "x-ms-meta-" header per metadata pair); stops at the first
    // failed block. An empty blob name takes the file name from the path. A file that gets
    // shorter while its blocks go up fails at once with "FileShrunk", naming the file. The
    // messages that name the file write its control characters as \xHH.
    bool UploadFile(const std::string& path, const std::string& blob_name, const VParameterList& metadata);
    // Sends the next `length` bytes of `file` as block `index` of the blob.
    bool PutBlock(FILE* file, int index, int length, const std::string& blob_name);
    // Commits blocks 0 .. block_count-1 of the blob.
    bool CommitBlockList(int block_count, const std::string& blob_name, const VParameterList& metadata);
    // Base64 of the index printed as 16 decimal digits: 24 characters ending in "==".
    static std::string make_block_id(int index);
    // libcurl's progress form; `data` is the client's `progress`. Always 0.
    static int on_block_progress(void* data, double download_total, double download_now, double upload_total,
                                 double upload_now);

    std::string signature_url;    // the SAS URL as installed, decoded
    std::string signature_query;  // the SAS query without "?", appended unchanged to every URL
    std::string base_url;         // scheme and host (with port)
    std::string container_path;   // between the host's "/" and the "?"; may be empty
    az_error error;
    int32_t auth_mode = 0;      // 0: no SAS installed; 2: a SAS is installed
    float upload_speed = 0.0f;  // MiB/s of the last file upload
    az_upload_progress progress;

  private:
    ConnectionCache connections_;  // shared by every request of the client

    void clear_error() { SetError(nullptr, nullptr, nullptr); }
    // Records the error of a request object whose creation failed; false when it did not.
    bool creation_failed(const RequestObj& request);
    // Performs the prepared request; a transport failure is recorded.
    bool transfer(RequestObj& request, std::string& reply_content_type);
    // container_path, "/" when both parts are non-empty, then the blob name.
    std::string blob_resource(const std::string& blob_name) const;
};

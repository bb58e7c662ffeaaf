// RequestObj: one libcurl transfer with the publisher's standing options.
#include "http/request_obj.h"

#include <cstdlib>
#include <cstring>

#include "http/text_codecs.h"
#include "veltservices.h"

namespace {

constexpr long connect_seconds = 30;
constexpr long bounded_transfer_seconds = 30;  // GET and DELETE; POST and PUT have no overall limit
constexpr long max_redirects = 100;

// Appends n bytes to a reply buffer, growing it to exactly what it holds plus a NUL.
bool append_reply(reply_buffer& buffer, const char* data, size_t n) {
    char* grown = static_cast<char*>(std::realloc(buffer.data, buffer.size + n + 1));
    if (!grown) return false;
    std::memcpy(grown + buffer.size, data, n);
    buffer.data = grown;
    buffer.size += n;
    buffer.data[buffer.size] = '\0';
    return true;
}

size_t receive_body(char* data, size_t size, size_t count, void* user) {
    size_t n = size * count;
    if (!data) return 0;
    return append_reply(*static_cast<reply_buffer*>(user), data, n) ? n : 0;
}

// Keeps every header line, and where the last status line starts (a failure's text is that line);
// an "HTTP/1.1 <status> <reason>" line sets the status, so after redirects or an interim 100 the
// status is the last response's. Every status line begins a new response: one in another form
// leaves no status, not the one of the answer before it.
size_t receive_header(char* data, size_t size, size_t count, void* user) {
    size_t n = size * count;
    auto& header = *static_cast<reply_buffer*>(user);
    if (!data || !append_reply(header, data, n)) return 0;
    std::string_view line(data, n);
    if (!line.starts_with("HTTP/")) return n;
    header.status_line = header.size - n;
    header.status = 0;
    size_t first_blank = line.find(' ');
    if (first_blank == std::string_view::npos || line.substr(0, first_blank) != "HTTP/1.1") return n;
    size_t second_blank = line.find(' ', first_blank + 1);
    if (second_blank == std::string_view::npos) return n;
    std::string number(line.substr(first_blank + 1, second_blank - first_blank - 1));
    header.status = std::atoi(number.c_str());
    return n;
}

// Whether the last answer's head ended with its empty line. libcurl takes an answer whose
// connection closed inside the head for a whole one, with the status line's status and no body.
bool head_ended(const reply_buffer& header) {
    std::string_view lines(header.data ? header.data : "", header.size);
    return lines == "\r\n" || lines.ends_with("\n\r\n") || lines.ends_with("\n\n");
}

// Hands libcurl at most what is left of the upload's limit, straight from the file. A file that
// ends before the limit has become shorter since the request announced its length: the transfer
// ends at once, as the peer would otherwise wait for bytes that never come.
size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
    auto& upload = *static_cast<upload_source*>(user);
    int64_t left = upload.limit - upload.sent;
    if (left <= 0) return 0;
    size_t wanted = size * count;
    if (static_cast<uint64_t>(left) < wanted) wanted = static_cast<size_t>(left);
    size_t read = std::fread(buffer, 1, wanted, upload.file);
    if (std::ferror(upload.file)) return CURL_READFUNC_ABORT;
    upload.sent += static_cast<int64_t>(read);
    return read < wanted ? CURL_READFUNC_ABORT : read;
}

void release(reply_buffer& buffer) {
    std::free(buffer.data);
    buffer = reply_buffer{};
}

}  // namespace

// libcurl sends the body again when a kept connection died as the request went out on it.
int RequestObj::rewind_upload(void* user, curl_off_t offset, int origin) {
    auto& request = *static_cast<RequestObj*>(user);
    upload_source& upload = request.upload;
    if (origin != SEEK_SET || offset < 0 || offset > upload.limit || !upload.file)
        return CURL_SEEKFUNC_CANTSEEK;
    if (fseeko(upload.file, static_cast<off_t>(request.upload_start_ + offset), SEEK_SET) != 0)
        return CURL_SEEKFUNC_FAIL;
    upload.sent = offset;
    return CURL_SEEKFUNC_OK;
}

// The counts libcurl reports start again from 0 when it sends the request anew; the owner
// sees them only once they pass what it was already told, so its accounting never goes back.
int RequestObj::report_transfer(void* user, curl_off_t download_total, curl_off_t download_now,
                                curl_off_t upload_total, curl_off_t upload_now) {
    auto& request = *static_cast<RequestObj*>(user);
    if (!request.progress_fn) return 0;
    if (upload_now < request.upload_reported_) upload_now = request.upload_reported_;
    request.upload_reported_ = upload_now;
    return request.progress_fn(request.progress_data, static_cast<double>(download_total),
                               static_cast<double>(download_now), static_cast<double>(upload_total),
                               static_cast<double>(upload_now));
}

RequestObj::RequestObj() {
    Init();
}

RequestObj::RequestObj(ConnectionCache& connections) : connections_(&connections) {
    Init();
}

RequestObj::~RequestObj() {
    if (handle) curl_easy_cleanup(handle);
    handle = nullptr;
    Reset();
}

void RequestObj::set_error(int32_t code, std::string message) {
    error.code = code;
    error.message = std::move(message);
}

bool RequestObj::Init() {
    error = request_error{};
    Reset();
    if (handle) curl_easy_cleanup(handle);
    handle = curl_easy_init();
    if (!handle) {
        set_error(2, "Failed to initialize HTTP client");
        return false;
    }
    CURLcode result = static_cast<CURLcode>(qv_http_apply_transport_rules(handle));
    auto set = [&](CURLoption option, auto value) {
        if (result == CURLE_OK) result = curl_easy_setopt(handle, option, value);
    };
    set(CURLOPT_CONNECTTIMEOUT, connect_seconds);
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_VERBOSE, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FAILONERROR, 0L);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, max_redirects);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_HEADERFUNCTION, receive_header);
    set(CURLOPT_HEADERDATA, &header);
    // Nagle's algorithm holds a short segment back until the data before it is acknowledged; with
    // it on, 1 MiB blocks went up over HTTPS at two thirds of the speed of curl sending the same
    // blocks (the upload benchmark). libcurl's own default turns it off too.
    set(CURLOPT_TCP_NODELAY, 1L);
    // The path goes out as the caller built it: libcurl would otherwise collapse its "." and ".."
    // segments, and the request would address another resource than the one named.
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_WRITEFUNCTION, receive_body);
    set(CURLOPT_WRITEDATA, &body);
    if (connections_ && connections_->share()) set(CURLOPT_SHARE, connections_->share());
    if (result != CURLE_OK) {
        // A handle without the transport rules must not be used.
        curl_easy_cleanup(handle);
        handle = nullptr;
        set_error(2, "Failed to initialize HTTP client");
        return false;
    }
    return true;
}

void RequestObj::Reset() {
    release(body);
    release(header);
    std::free(post_data);
    post_data = nullptr;
    curl_slist_free_all(header_list);
    header_list = nullptr;
    content_type = "none";
    verb.clear();
    upload = upload_source{};
}

std::string RequestObj::SetVerb(int code) {
    if (!handle || code < HTTP_VERB_GET || code > HTTP_VERB_DELETE) return verb;
    static constexpr const char* names[] = {"GET", "POST", "PUT", "DELETE"};
    verb = names[code];
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    switch (code) {
        case HTTP_VERB_GET:
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
            break;
        case HTTP_VERB_POST:
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            break;
        case HTTP_VERB_PUT:
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
            break;
        case HTTP_VERB_DELETE:
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
    }
    bool bounded = code == HTTP_VERB_GET || code == HTTP_VERB_DELETE;
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, bounded ? bounded_transfer_seconds : 0L);
    return verb;
}

bool RequestObj::AddHeader(const char* name, const char* value) {
    std::string clean_name = without_control_characters(name ? name : "");
    if (clean_name.empty()) return true;
    std::string line = clean_name + ":";
    if (value) line += " " + without_control_characters(value);
    curl_slist* appended = curl_slist_append(header_list, line.c_str());
    if (!appended) {
        set_error(27, "Failed to allocate memory");
        return false;
    }
    header_list = appended;
    return true;
}

bool RequestObj::SetUploadFile(FILE* file, int64_t length) {
    error = request_error{};
    if (verb != "PUT") {
        set_error(2, "Failed to initialize upload (HTTP): can't upload by using " + verb + " method/verb!");
        return false;
    }
    upload = upload_source{file, length, 0};
    upload_start_ = file ? static_cast<int64_t>(ftello(file)) : -1;
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(handle, CURLOPT_READDATA, &upload);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, read_upload);
    if (upload_start_ >= 0) {
        curl_easy_setopt(handle, CURLOPT_SEEKDATA, this);
        curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, rewind_upload);
    }
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    return true;
}

bool RequestObj::SetUrl(const std::string& url) {
    CURLcode result = handle ? curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) : CURLE_FAILED_INIT;
    if (result != CURLE_OK) {
        set_error(result, curl_easy_strerror(result));
        return false;
    }
    return true;
}

bool RequestObj::SetPostData(std::string_view text) {
    std::free(post_data);
    post_data = static_cast<char*>(std::malloc(text.size() + 1));
    if (!post_data) {
        set_error(27, "Failed to allocate memory");
        return false;
    }
    std::memcpy(post_data, text.data(), text.size());
    post_data[text.size()] = '\0';
    if (!handle) {
        set_error(2, "Failed to initialize HTTP client");
        return false;
    }
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post_data);
    return true;
}

bool RequestObj::Perform(std::string& content_type_out) {
    content_type = "none";
    content_type_out = content_type;
    if (!handle) {
        set_error(2, "Failed to initialize HTTP client");
        return false;
    }
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    upload_reported_ = 0;
    if (progress_fn) {
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, report_transfer);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }
    if (header_list) {
        CURLcode result = curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list);
        if (result != CURLE_OK) {
            set_error(result, curl_easy_strerror(result));
            return false;
        }
    }
    CURLcode result = curl_easy_perform(handle);
    if (result == CURLE_OK && !head_ended(header)) result = CURLE_PARTIAL_FILE;
    if (result != CURLE_OK) {
        const char* text = curl_easy_strerror(result);
        set_error(result, text ? text : "");
        return false;
    }
    const char* type = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
        content_type = type;
        content_type_out = content_type;
    }
    return true;
}

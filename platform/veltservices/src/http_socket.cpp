// qv_http_socket: posts a body and keeps the reply until the next request.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "veltservices.h"

namespace {

// The cap on a whole transfer, on top of the connect and stall limits of the transport rules.
constexpr long whole_request_seconds = 300;

// Appends every chunk; returning the full byte count tells libcurl that all of it was taken.
size_t keep_reply(char* data, size_t size, size_t count, void* reply) {
    static_cast<std::string*>(reply)->append(data, size * count);
    return size * count;
}

// Notes whether the last header line was the empty line that ends an answer's head. libcurl
// takes an answer whose connection closed inside the head for a whole one.
size_t watch_head(char* data, size_t size, size_t count, void* ended) {
    // The flag is overwritten for each header line, so it ends true only when the last line
    // received was the blank one.
    const std::string_view line(data, size * count);
    *static_cast<bool*>(ended) = line == "\r\n" || line == "\n";
    return size * count;
}

// Deleters so that the handle and the header list are freed on every return path.
struct CurlHandle {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlHeaders {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// Reply, status and error of the latest request only.
struct qv_http_socket::State {
    std::string reply;
    int status = 0;
    std::string error;
};

qv_http_socket::qv_http_socket() : state_(new State) {}

// Deleting the state frees the reply text, so a pointer returned earlier is no longer valid.
qv_http_socket::~qv_http_socket() {
    delete state_;
}

char* qv_http_socket::GetHttpData(const char* address, bool /*post*/, const char* body, int body_length,
                                  uint64_t* reply_length) {
    State& state = *state_;
    // Cleared first, so status and error always describe this request even if it is refused early.
    state.reply.clear();
    state.status = 0;
    state.error.clear();
    if (reply_length) *reply_length = 0;
    // A null body is accepted only with a length of 0, and it is then posted as an empty body.
    if (!address || body_length < 0 || (body_length > 0 && !body)) {
        state.error = "Invalid request: no address or no body";
        return nullptr;
    }
    std::unique_ptr<CURL, CurlHandle> handle(curl_easy_init());
    if (!handle) {
        state.error = "Failed to initialize HTTP client";
        return nullptr;
    }
    curl_slist* raw_headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
    // An "Expect:" header with no value stops libcurl from adding "Expect: 100-continue", so the
    // body is sent without waiting for an interim answer.
    if (raw_headers) raw_headers = curl_slist_append(raw_headers, "Expect:");
    std::unique_ptr<curl_slist, CurlHeaders> headers(raw_headers);
    // libcurl writes a detailed failure text here.
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* curl = handle.get();
    // A refused transport rule becomes the result, so each set() below is skipped and that code is
    // what gets reported.
    int refused = qv_http_apply_transport_rules(curl);
    CURLcode result = refused != 0 ? static_cast<CURLcode>(refused) : CURLE_OK;
    // Applies an option only while everything before it succeeded, so the first failure is the one
    // kept.
    auto set = [&](auto option, auto value) {
        if (result == CURLE_OK) result = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_ERRORBUFFER, error_text);
    set(CURLOPT_URL, address);
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, body ? body : "");
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_length));
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_TIMEOUT, whole_request_seconds);
    set(CURLOPT_WRITEFUNCTION, keep_reply);
    set(CURLOPT_WRITEDATA, &state.reply);
    bool head_ended = false;
    set(CURLOPT_HEADERFUNCTION, watch_head);
    set(CURLOPT_HEADERDATA, &head_ended);
    // The transfer starts only if every option was accepted.
    if (result == CURLE_OK) result = curl_easy_perform(curl);
    // Success without the blank line means the connection closed inside the head; this is reported
    // as a partial transfer.
    if (result == CURLE_OK && !head_ended) result = CURLE_PARTIAL_FILE;
    long status = 0;
    // Read even after a failure, so a status line that arrived before the failure is still
    // reported; it stays 0 if none came.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    state.status = static_cast<int>(status);
    if (result != CURLE_OK) {
        // Prefers libcurl's detailed text and falls back to the generic text for the code.
        state.error = error_text[0] ? error_text : curl_easy_strerror(result);
        // A partial body is discarded, so a failure always returns null.
        state.reply.clear();
        return nullptr;
    }
    if (reply_length) *reply_length = state.reply.size();
    // std::string keeps a NUL after its data, so an empty body gives "" rather than null; the
    // pointer stays valid until the next request or destruction.
    return state.reply.data();
}

int qv_http_socket::GetStatusCode() const {
    return state_->status;
}

const char* qv_http_socket::LastErrorString() const {
    return state_->error.c_str();
}

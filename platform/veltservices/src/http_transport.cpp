// The transport rules every HTTP client of the installation applies to its handles.
#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <string>

#include "veltservices.h"

namespace {

constexpr long connect_seconds = 30;
constexpr long default_stall_seconds = 120;
constexpr long stall_bytes_per_second = 1;

// Guards ca_file, which is copied under the lock so the options below work from a stable copy.
std::mutex ca_file_mutex;
std::string ca_file;
// Atomic, so tests may change it while other threads configure handles.
std::atomic<long> stall_seconds{default_stall_seconds};

}  // namespace

extern "C" int qv_http_apply_transport_rules(CURL* handle) {
    if (!handle) return CURLE_BAD_FUNCTION_ARGUMENT;
    std::string extra_authority;
    {
        std::lock_guard lock(ca_file_mutex);
        extra_authority = ca_file;
    }
    // Every option is set in order even after one fails, and the loop below then returns the first
    // failing code. NOSIGNAL keeps libcurl from using signals for its timeouts, which matters in
    // threaded processes.
    CURLcode results[] = {
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"),
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L),
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L),
        // CAINFO replaces only the bundle file; the system's folder of authorities stays in use.
        extra_authority.empty() ? CURLE_OK
                                : curl_easy_setopt(handle, CURLOPT_CAINFO, extra_authority.c_str()),
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connect_seconds),
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, stall_bytes_per_second),
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stall_seconds.load()),
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
    };
    for (CURLcode result : results) {
        if (result != CURLE_OK) return result;
    }
    return CURLE_OK;
}

extern "C" void qv_http_set_ca_file(const char* path) {
    std::lock_guard lock(ca_file_mutex);
    ca_file = path ? path : "";
}

extern "C" void qv_http_set_stall_seconds(long seconds) {
    // Zero or negative restores 120 s; only handles configured afterwards are affected.
    stall_seconds = seconds > 0 ? seconds : default_stall_seconds;
}

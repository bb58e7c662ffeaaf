// ConnectionCache: one libcurl share of connections, TLS sessions and resolved names.
#include "http/connection_cache.h"

#include <initializer_list>

ConnectionCache::ConnectionCache() {
    curl_global_init(CURL_GLOBAL_ALL);
    share_ = curl_share_init();
    if (!share_) return;
    for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
        if (curl_share_setopt(share_, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
            // A share without its connections would only hide that none are kept.
            curl_share_cleanup(share_);
            share_ = nullptr;
            return;
        }
    }
}

ConnectionCache::~ConnectionCache() {
    if (share_) curl_share_cleanup(share_);
}

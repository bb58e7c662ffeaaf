// The connections a client keeps open between its requests (libcurl's share interface).
//
// Request objects made with a cache hand their connection back to it when they end, and the
// next request to the same scheme, host and port with the same transport settings takes it
// again, so that a run of Put Blocks and the Put Block List after them cost one TCP connect
// (and one TLS handshake) instead of one each. TLS sessions and resolved names are kept too,
// for the connections that still have to be made. A connection the peer has closed meanwhile
// is not used; one that dies just as it is used again is retried by libcurl on a fresh one.
//
// The cache belongs to one thread: its owner and the request objects made with it. It must
// outlive every request object made with it; the kept connections close when it ends.
#pragma once

#include <curl/curl.h>

class ConnectionCache {
  public:
    ConnectionCache();
    ~ConnectionCache();
    ConnectionCache(const ConnectionCache&) = delete;
    ConnectionCache& operator=(const ConnectionCache&) = delete;

    // The share handle for CURLOPT_SHARE; null when libcurl could not make one (requests then
    // use connections of their own, as without a cache).
    CURLSH* share() const { return share_; }

  private:
    CURLSH* share_ = nullptr;
};

// An input of the video reply targets read as a raw HTTP reply, as a peer sends it: the
// header blocks of every response of the exchange (informational ones and redirects
// included), then the body of the last. The parts are what libcurl hands the clients.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz_support {

struct http_reply {
    std::string_view header_lines;  // every header block, status lines included
    std::string_view body;          // the rest of the input
    std::string content_type;       // the last block's Content-Type value, blanks dropped; "" when none
    long status = 0;                // the last block's status code; 0 when it has none
};

// Header blocks are taken while the text left starts with "HTTP/"; each runs to its first
// empty line (CR LF or LF), or to the end of the input.
http_reply split_http_reply(const uint8_t* data, size_t size);

}  // namespace fuzz_support

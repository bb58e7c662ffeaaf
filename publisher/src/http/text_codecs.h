// Small text transformations shared by the HTTP clients. None fails; none keeps state.
#pragma once

#include <string>
#include <string_view>

// The current time in UTC as an HTTP date, e.g. "Thu, 16 Oct 2014 14:52:01 GMT" (29 characters).
std::string http_date_now();

// Standard Base64 (RFC 4648 section 4) with padding and no line breaks. NUL bytes are data.
std::string base64_encode(std::string_view bytes);

// Percent-decoding: "+" becomes a blank, "%" with two hex digits the byte, a "%" without
// them "?"; the result ends at its first NUL byte. The input ends at its first NUL byte.
std::string url_decode(std::string_view text);

// Percent-encoding of every byte outside the unreserved set A-Z a-z 0-9 "-_.~" (RFC 3986),
// with upper-case hex digits. The input ends at its first NUL byte.
std::string url_encode(std::string_view text);

// The OAuth 1.0 parameter encoding (RFC 5849 section 3.6): the same as url_encode.
std::string oauth_encode(std::string_view text);
std::string oauth_encode(const char* text);

// The text without control characters (bytes below 0x20 and 0x7F), so that a value taken
// from outside cannot end a header line and start another.
std::string without_control_characters(std::string_view text);

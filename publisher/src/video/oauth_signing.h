// OAuth 1.0 request signing (RFC 5849) with HMAC-SHA1, as the Vimeo client uses it: the
// nonce, joining and encoding of parameter lists, the signature and the Authorization line.
//
// Parameter lists are VParameterList objects; an absent name or value counts as the empty
// text. None of these functions fails on valid input and none keeps state.
#pragma once

#include <string>
#include <string_view>

#include "http/parameter_list.h"

// The two secrets of the signing key. They are only ever hashed, never sent.
struct oauth_secrets {
    std::string_view consumer_secret;
    std::string_view token_secret;  // empty: the key ends in "&"
};

// 16 bytes from the system's cryptographically secure source as 32 lower-case hexadecimal
// digits; a new value at every call.
std::string make_nonce();

// The pairs as name "=" value, `separator` between consecutive pairs; with `encode` each
// name and value goes through url_encode. An empty list gives the empty text.
std::string join_parameters(const VParameterList& list, std::string_view separator, bool encode);

// Replaces every name and value of the list by its oauth_encode; order and count stay.
void encode_parameters(VParameterList& list);

// The HMAC-SHA1 signature (28 Base64 characters) of a request: `list` holds every
// protocol and request parameter (it is encoded and sorted here: pass a copy), `verb` the
// method in upper case, `url` the endpoint without query as it is configured.
std::string oauth_signature(const oauth_secrets& secrets, VParameterList& list, std::string_view verb,
                            std::string_view url);

// The whole header line: "Authorization: OAuth realm=\"\"" and, for each pair in list order,
// "," name "=\"" value "\"" with name and value oauth-encoded. No line end.
std::string oauth_header(const VParameterList& list);

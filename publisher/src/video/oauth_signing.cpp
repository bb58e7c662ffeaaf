// OAuth 1.0 HMAC-SHA1 signing on mbed TLS's SHA-1 HMAC.
#include "video/oauth_signing.h"

#include <mbedtls/md.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "http/text_codecs.h"

namespace {

constexpr size_t nonce_bytes = 16;

std::string_view text_of(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

// Fills the buffer from the kernel's secure source, retrying after signals and short reads.
bool fill_random(unsigned char* buffer, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        ssize_t got = getrandom(buffer + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    return true;
}

char* copy_or_null(const std::string& text) {
    return text.empty() ? nullptr : strdup(text.c_str());
}

// RFC 5849 section 3.4.1.3.2 orders the encoded names, and equal names by their encoded
// values. Sorting after encoding keeps that order also for names outside the unreserved set
// (a raw "é" would sort after "z", its encoding "%C3%A9" sorts before "a").
bool sorts_before(const VParameter& left, const VParameter& right) {
    int by_name = std::strcmp(left.name ? left.name : "", right.name ? right.name : "");
    if (by_name != 0) return by_name < 0;
    return std::strcmp(left.value ? left.value : "", right.value ? right.value : "") < 0;
}

struct md_context {
    mbedtls_md_context_t context;
    md_context() { mbedtls_md_init(&context); }
    ~md_context() { mbedtls_md_free(&context); }
};

// HMAC-SHA1 of the text under the key; empty when mbed TLS refuses (out of memory).
std::string hmac_sha1(std::string_view key, std::string_view text) {
    md_context hmac;
    unsigned char digest[20] = {};
    const mbedtls_md_info_t* sha1 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
    if (!sha1 || mbedtls_md_setup(&hmac.context, sha1, 1) != 0 ||
        mbedtls_md_hmac_starts(&hmac.context, reinterpret_cast<const unsigned char*>(key.data()),
                               key.size()) != 0 ||
        mbedtls_md_hmac_update(&hmac.context, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size()) != 0 ||
        mbedtls_md_hmac_finish(&hmac.context, digest) != 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace

std::string make_nonce() {
    unsigned char bytes[nonce_bytes] = {};
    // Without the secure source there is no nonce at all (the service refuses the request)
    // rather than a guessable one.
    if (!fill_random(bytes, sizeof bytes)) return {};
    std::string nonce;
    char digits[3];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        nonce += digits;
    }
    return nonce;
}

std::string join_parameters(const VParameterList& list, std::string_view separator, bool encode) {
    std::string joined;
    for (int index = 0; index < list.count; ++index) {
        if (index > 0) joined += separator;
        std::string_view name = text_of(list.items[index].name);
        std::string_view value = text_of(list.items[index].value);
        joined += encode ? url_encode(name) : std::string(name);
        joined += '=';
        joined += encode ? url_encode(value) : std::string(value);
    }
    return joined;
}

void encode_parameters(VParameterList& list) {
    for (int index = 0; index < list.count; ++index) {
        VParameter& pair = list.items[index];
        char* name = copy_or_null(oauth_encode(pair.name));
        char* value = copy_or_null(oauth_encode(pair.value));
        std::free(pair.name);
        std::free(pair.value);
        pair = {name, value};
    }
}

std::string oauth_signature(const oauth_secrets& secrets, VParameterList& list, std::string_view verb,
                            std::string_view url) {
    encode_parameters(list);
    std::sort(list.items, list.items + list.count, sorts_before);
    std::string parameters = join_parameters(list, "&", false);
    std::string base = oauth_encode(verb) + "&" + oauth_encode(url) + "&" + oauth_encode(parameters);
    std::string key = oauth_encode(secrets.consumer_secret) + "&" + oauth_encode(secrets.token_secret);
    std::string digest = hmac_sha1(key, base);
    return digest.empty() ? std::string() : base64_encode(digest);
}

std::string oauth_header(const VParameterList& list) {
    std::string header = "Authorization: OAuth realm=\"\"";
    for (int index = 0; index < list.count; ++index) {
        header += ',';
        header += oauth_encode(list.items[index].name);
        header += "=\"";
        header += oauth_encode(list.items[index].value);
        header += '"';
    }
    return header;
}

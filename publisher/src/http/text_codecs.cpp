// Text codecs: HTTP date, Base64, percent-encoding and -decoding.
#include "http/text_codecs.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char hex_digits[] = "0123456789ABCDEF";

// Cuts the view at its first NUL. With none, find gives npos and substr keeps the whole text, so
// "ab\0cd" becomes "ab" and "abcd" stays as it is.
std::string_view up_to_nul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// Gives the value of one hex digit in either case, or -1, which callers read as "not a hex digit":
// 'b' gives 11 and 'G' gives -1.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The byte is taken as unsigned char, so every byte from 0x80 up falls outside the set and
// url_encode percent-encodes it.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string http_date_now() {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 below and the direct index into
    // months.
    gmtime_r(&now, &utc);
    // Names from fixed tables: the C locale's, whatever locale the process runs in.
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Reserves four characters for each started group of three bytes: 4 bytes reserve (4+2)/3*4 =
    // 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        uint32_t group = static_cast<unsigned char>(bytes[index]) << 16 |
                         static_cast<unsigned char>(bytes[index + 1]) << 8 |
                         static_cast<unsigned char>(bytes[index + 2]);
        out += base64_alphabet[(group >> 18) & 63];
        out += base64_alphabet[(group >> 12) & 63];
        out += base64_alphabet[(group >> 6) & 63];
        out += base64_alphabet[group & 63];
    }
    // One or two leftover bytes are padded with "=": "Ma" gives group 0x4D6100 and "TWE=", and "M"
    // alone gives "TQ==".
    size_t rest = bytes.size() - index;
    if (rest > 0) {
        uint32_t group = static_cast<unsigned char>(bytes[index]) << 16;
        if (rest == 2) group |= static_cast<unsigned char>(bytes[index + 1]) << 8;
        out += base64_alphabet[(group >> 18) & 63];
        out += base64_alphabet[(group >> 12) & 63];
        out += rest == 2 ? base64_alphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string url_decode(std::string_view text) {
    text = up_to_nul(text);
    std::string out;
    out.reserve(text.size());
    // For "a%2Bb+c" this gives "a+b c". For "%zz" it gives "?zz", since a bad escape replaces only
    // the "%" and the loop goes on with the next character.
    for (size_t index = 0; index < text.size(); ++index) {
        char c = text[index];
        if (c == '+') {
            out += ' ';
        } else if (c != '%') {
            out += c;
        } else if (index + 2 < text.size() && hex_value(text[index + 1]) >= 0 &&
                   hex_value(text[index + 2]) >= 0) {
            char byte = static_cast<char>(hex_value(text[index + 1]) * 16 + hex_value(text[index + 2]));
            if (byte == '\0') break;  // the decoded text ends at its first NUL
            out += byte;
            index += 2;
        } else {
            out += '?';
        }
    }
    return out;
}

std::string url_encode(std::string_view text) {
    text = up_to_nul(text);
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte)) {
            out += c;
        } else {
            out += '%';
            // Writes the high nibble, then the low one: a space (0x20) becomes "%20", and byte
            // 0xC3 becomes "%C3".
            out += hex_digits[byte >> 4];
            out += hex_digits[byte & 15];
        }
    }
    return out;
}

std::string oauth_encode(std::string_view text) {
    return url_encode(text);
}

std::string oauth_encode(const char* text) {
    // A null pointer encodes like the empty text and gives an empty result.
    return url_encode(text ? std::string_view(text) : std::string_view());
}

std::string without_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // The comparison is unsigned, so tab, CR and LF are dropped, while bytes from 0x80 up,
        // such as UTF-8 sequences, stay.
        if (byte >= 0x20 && byte != 0x7F) out += c;
    }
    return out;
}

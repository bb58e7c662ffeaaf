// The YouTube client's texts: the announcement's JSON, the upload address, reply judgement.
#include "video/youtube_replies.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// A JSON string of the bytes. Written here rather than by the JSON library, which refuses
// (or replaces) bytes that are not UTF-8 where the service's body carries them unchanged.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void append_member(std::string& out, const char* name, const std::optional<std::string>& value) {
    append_json_string(out, name);
    out += ':';
    // An absent value is written as "", never null, so every member is always present.
    append_json_string(out, value.value_or(""));
}

std::string_view trimmed(std::string_view text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    // An all-blank text gives an empty view rather than a substring with a wrapped length.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

int32_t code_of(const json& code) {
    constexpr auto low = static_cast<double>(std::numeric_limits<int32_t>::min());
    constexpr auto high = static_cast<double>(std::numeric_limits<int32_t>::max());
    // A non-number code (string, bool, null) gives 0, which judge_json turns into -1.
    if (!code.is_number()) return 0;
    double value = code.get<double>();
    if (std::isnan(value)) return 0;
    // Clamped as a double before truncating, so the cast never overflows: 403.9 gives 403, -3.7
    // gives -3, 1e12 gives 2147483647.
    return static_cast<int32_t>(std::trunc(std::clamp(value, low, high)));
}

void judge_json(VideoClientError& error, std::string_view body, const std::string& context) {
    json value = json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        error.set_refused(-1, context, "Failed to parse JSON response, malformed JSON.");
        return;
    }
    auto refusal = value.find("error");
    // A body without an "error" object counts as success here; youtube_check_reply then judges it
    // by its status.
    if (refusal == value.end() || !refusal->is_object()) return;
    // {"error":{"code":403,"message":"quota"}} records 403 with "quota"; without a string message
    // the text is "Unknown error."
    int32_t code = refusal->contains("code") ? code_of((*refusal)["code"]) : 0;
    auto message = refusal->find("message");
    error.set_refused(
        code != 0 ? code : -1, context,
        message != refusal->end() && message->is_string() ? message->get<std::string>() : "Unknown error.");
}

}  // namespace

std::vector<std::string> youtube_split_tags(std::string_view tags) {
    std::vector<std::string> list;
    std::string current;
    for (char c : tags) {
        // Empty pieces are skipped and nothing is trimmed: "a,,b," gives ["a","b"] and "a, b"
        // gives ["a"," b"].
        if (c != ',') {
            current += c;
        } else if (!current.empty()) {
            list.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) list.push_back(std::move(current));
    return list;
}

std::string youtube_metadata_json(const std::optional<std::string>& title,
                                  const std::optional<std::string>& description,
                                  const std::optional<std::string>& tags,
                                  const std::optional<std::string>& category_id,
                                  const std::optional<std::string>& privacy_status) {
    // Members come in fixed order: title t, tags "a,b", category 1, privacy private and no
    // description give
    // {"snippet":{"categoryId":"1","description":"","tags":["a","b"],"title":"t"},"status":{"privacyStatus":"private"}}.
    std::string body = "{\"snippet\":{";
    append_member(body, "categoryId", category_id);
    body += ',';
    append_member(body, "description", description);
    body += ",\"tags\":[";
    bool first = true;
    for (const std::string& tag : youtube_split_tags(tags.value_or(""))) {
        if (!first) body += ',';
        append_json_string(body, tag);
        first = false;
    }
    body += "],";
    append_member(body, "title", title);
    body += "},\"status\":{";
    append_member(body, "privacyStatus", privacy_status);
    body += "}}";
    return body;
}

std::optional<std::string> youtube_upload_address(std::string_view header_lines) {
    std::optional<std::string> address;
    while (!header_lines.empty()) {
        size_t end = header_lines.find('\n');
        std::string_view line = header_lines.substr(0, end);
        header_lines = end == std::string_view::npos ? std::string_view() : header_lines.substr(end + 1);
        // Each response starts with its status line: an address belongs to its own response
        // only (a redirect's target is no upload address).
        if (line.starts_with("HTTP/")) {
            // "HTTP/1.1 302\r\nLocation: a\r\n\r\nHTTP/1.1 200\r\nLocation: b\r\n" gives "b"; if
            // the last response has no Location the result is none.
            address.reset();
            continue;
        }
        size_t colon = line.find(':');
        // The name must be exactly eight characters before the colon, in any case: "location: x"
        // matches, "Location :" does not.
        if (colon != 8 || strncasecmp(line.data(), "location", 8) != 0) continue;
        // Trimming removes the blank after the colon and the trailing '\r'; a later Location in
        // the same response replaces an earlier one.
        address = std::string(trimmed(line.substr(colon + 1)));
    }
    return address;
}

void youtube_check_reply(VideoClientError& error, std::string_view body, std::string_view content_type,
                         const std::string& context, long http_status) {
    if (error.is_set()) return;
    error.clear();
    // An empty body skips the media type check, so an empty 204 succeeds and an empty 401 fails on
    // its status.
    if (body.empty()) {
        // Judged by the status below.
    } else if (content_type.find("application/json") != std::string_view::npos) {
        judge_json(error, body, context);
    } else if (content_type.find("text/html") != std::string_view::npos) {
        error.set_refused(-1, context, "Expected JSON response, but received HTML.");
    } else {
        error.set_refused(-1, context,
                          "Received unexpected response of type " + std::string(content_type) + ".");
    }
    // The status is judged only when the body raised nothing, so a JSON error code takes
    // precedence over the HTTP status.
    if (!error.is_set() && http_status >= 400) {
        // long may be wider than int32; a larger status is clamped to INT32_MAX for the code while
        // the message keeps the full value.
        int32_t status = http_status > std::numeric_limits<int32_t>::max()
                             ? std::numeric_limits<int32_t>::max()
                             : static_cast<int32_t>(http_status);
        error.set_refused(status, context, "HTTP status " + std::to_string(http_status) + ".");
    }
}

// Judging and reading Vimeo API v2 replies (JSON through nlohmann/json, never throwing).
#include "video/vimeo_replies.h"

#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

constexpr const char* malformed_json = "Failed to parse JSON response, malformed JSON.";
constexpr const char* unexpected_content = "Failed to parse JSON response, unexpected content.";

// Parsing never throws: malformed text yields a discarded value, which the callers test for or
// which member() rejects as a non-object.
json parse(std::string_view text) {
    return json::parse(text.begin(), text.end(), nullptr, false);
}

// The member of an object when it has the given type; a member of another type counts as missing.
const json* member(const json& object, const char* name, json::value_t type) {
    // Any non-object, including a discarded parse, gives null, so lookups chain without checks:
    // member(parse("x"), "user", object) is null.
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    // The type must match exactly, so "free": 1048576 as a JSON number counts as missing; only the
    // string "1048576" is read.
    if (found == object.end() || found->type() != type) return nullptr;
    return &*found;
}

std::optional<std::string> text_member(const json& object, const char* name) {
    const json* found = member(object, name, json::value_t::string);
    if (!found) return std::nullopt;
    return found->get<std::string>();
}

// Saturates rather than wraps: 5000000000 becomes 2147483647 and -5000000000 becomes -2147483648.
int32_t clamp_to_int32(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

void judge_json(VideoClientError& error, std::string_view reply, const std::string& context) {
    json value = parse(reply);
    if (value.is_discarded() || !value.is_object()) {
        error.set_refused(-1, context, malformed_json);
        return;
    }
    // "stat" must be the string "ok"; a missing or differently typed stat falls through to the
    // refusal checks.
    if (text_member(value, "stat") == "ok") return;
    const json* err = member(value, "err", json::value_t::object);
    auto code = err ? text_member(*err, "code") : std::nullopt;
    auto expl = err ? text_member(*err, "expl") : std::nullopt;
    // Both err.code and err.expl must be strings; {"stat":"fail"} alone, or a numeric code, gives
    // the generic unexpected-content refusal.
    if (!code || !expl) {
        error.set_refused(-1, context, unexpected_content);
        return;
    }
    // A refusal whose code is not a number (or is 0) is still a refusal.
    int32_t number = clamp_to_int32(leading_decimal(*code));
    // {"stat":"fail","err":{"code":"1","expl":"Video not found"}} records api_code 1, which
    // run_vimeo_path takes as a vanished video to replace; code "abc" gives -1.
    error.set_refused(number != 0 ? number : -1, context, *expl);
}

void judge_plain_text(VideoClientError& error, std::string_view reply, const std::string& context) {
    // The leading digit run is the code and the rest, separator included, is the message: "401
    // Unauthorized" gives 401 and " Unauthorized"; no digits gives -1 with the whole reply as
    // message.
    size_t digits = 0;
    while (digits < reply.size() && std::isdigit(static_cast<unsigned char>(reply[digits]))) ++digits;
    int32_t code = digits > 0 ? clamp_to_int32(leading_decimal(reply.substr(0, digits))) : -1;
    error.set_refused(code, context, std::string(reply.substr(digits)));
}

}  // namespace

int64_t leading_decimal(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    constexpr int64_t limit = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    // Reading stops at the first non-digit: " -42abc" gives -42, "abc" gives 0.
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        int digit = text[at] - '0';
        // The test keeps value*10+digit within int64 before it is computed; once at the limit each
        // further digit keeps it there, so twenty nines give INT64_MAX, negated to -INT64_MAX.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return negative ? -value : value;
}

void vimeo_check_reply(VideoClientError& error, std::string_view reply, std::string_view content_type,
                       const std::string& context) {
    // The first failure of a call sequence is kept; a later reply never overwrites it.
    if (error.is_set()) return;
    error.clear();
    if (reply.empty()) return;
    // Media types match as substrings, so "application/json; charset=utf-8" counts as JSON; a
    // form-encoded reply is taken as success without reading its body.
    if (content_type.find("application/x-www-form-urlencoded") != std::string_view::npos) return;
    if (content_type.find("application/json") != std::string_view::npos) {
        judge_json(error, reply, context);
    } else if (content_type.find("text/plain") != std::string_view::npos) {
        judge_plain_text(error, reply, context);
    } else if (content_type.find("text/html") != std::string_view::npos) {
        error.set_refused(-1, context, "Expected JSON response, but received HTML.");
    } else {
        error.set_refused(-1, context,
                          "Received unexpected response of type " + std::string(content_type) + ".");
    }
}

std::optional<int64_t> vimeo_free_quota(std::string_view reply) {
    json value = parse(reply);
    const json* user = member(value, "user", json::value_t::object);
    const json* space = user ? member(*user, "upload_space", json::value_t::object) : nullptr;
    auto free = space ? text_member(*space, "free") : std::nullopt;
    if (!free) return std::nullopt;
    // {"user":{"upload_space":{"free":"1048576"}}} gives 1048576; "free":"" gives 0.
    return leading_decimal(*free);
}

std::optional<vimeo_ticket> vimeo_upload_ticket(std::string_view reply) {
    json value = parse(reply);
    const json* ticket = member(value, "ticket", json::value_t::object);
    if (!ticket) return std::nullopt;
    auto endpoint = text_member(*ticket, "endpoint");
    auto max_file_size = text_member(*ticket, "max_file_size");
    auto id = text_member(*ticket, "id");
    // All three members are required; a ticket lacking any, or holding one as a number, gives
    // none.
    if (!endpoint || !max_file_size || !id) return std::nullopt;
    return vimeo_ticket{*id, *endpoint, *max_file_size};
}

std::optional<std::string> vimeo_completed_video_id(std::string_view reply) {
    json value = parse(reply);
    const json* ticket = member(value, "ticket", json::value_t::object);
    return ticket ? text_member(*ticket, "video_id") : std::nullopt;
}

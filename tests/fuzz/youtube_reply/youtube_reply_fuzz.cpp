// libFuzzer target: any bytes as a raw HTTP reply of the YouTube upload service (header
// blocks, then the body): the upload address taken from the announcement's headers and the
// judgement of the reply. The reply's texts also go through the announcement's JSON body,
// as the host's texts from post.xml do.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "http_reply.h"
#include "publisher_fuzz.h"
#include "video/video_client_error.h"
#include "video/youtube_replies.h"

using fuzz_support::expect;
using nlohmann::json;

namespace {

const std::string context = "Failed to post upload initiation request.";

void judge(const fuzz_support::http_reply& reply) {
    VideoClientError error;
    youtube_check_reply(error, reply.body, reply.content_type, context, reply.status);
    expect(error.transport_code == 0 && error.transport_message.empty(),
           "a reply is never a transport failure");
    if (reply.status >= 400) expect(error.is_set(), "an error status is never a success");
    if (reply.body.empty() && reply.status < 400) expect(!error.is_set(), "an empty body is a success");
    if (error.is_set()) {
        expect(error.context_message == context, "a refusal names what the request was for");
        expect(!error.explanation.empty(), "a refusal says why");
    }

    // A failure recorded before the reply stays as it was.
    VideoClientError failed;
    failed.set_local_failure("Failed to open file: clip.mp4");
    youtube_check_reply(failed, reply.body, reply.content_type, context, reply.status);
    expect(failed.api_code == -1 && failed.context_message == "Failed to open file: clip.mp4" &&
               failed.explanation.empty(),
           "an error already recorded stays");
}

void take_address(const fuzz_support::http_reply& reply) {
    const std::optional<std::string> address = youtube_upload_address(reply.header_lines);
    if (!address) return;
    expect(address->find('\n') == std::string::npos, "an address is one line");
    expect(address->empty() || (address->find_first_of(" \t\r") != 0 &&
                                address->find_last_not_of(" \t\r") == address->size() - 1),
           "an address has no blanks around it");
}

// True when the text is valid UTF-8: the JSON library drops invalid bytes under one
// handler and replaces them under the other, so the two differ exactly then.
bool valid_utf8(const std::string& text) {
    const json value = text;
    return value.dump(-1, ' ', false, json::error_handler_t::ignore) ==
           value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void announce(const fuzz_support::http_reply& reply) {
    const std::string title(reply.body);
    const std::string description(reply.header_lines);
    const std::string& category = reply.content_type;
    const std::string body = youtube_metadata_json(title, description, title, category, std::nullopt);
    for (char c : body) expect(static_cast<unsigned char>(c) >= 0x20, "control characters are escaped");
    if (!valid_utf8(title) || !valid_utf8(description) || !valid_utf8(category)) return;

    // The service's JSON parser must read back exactly the texts that went in.
    const json parsed = json::parse(body, nullptr, false);
    expect(!parsed.is_discarded(), "the announcement is JSON");
    const json& snippet = parsed.at("snippet");
    expect(snippet.at("title") == title && snippet.at("description") == description &&
               snippet.at("categoryId") == category,
           "the texts read back unchanged");
    expect(snippet.at("tags").get<std::vector<std::string>>() == youtube_split_tags(title),
           "the tags read back as split");
    expect(parsed.at("status").at("privacyStatus") == "", "an absent text is empty");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::prepare_publisher();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz_support::http_reply reply = fuzz_support::split_http_reply(data, size);
    judge(reply);
    take_address(reply);
    announce(reply);
    return 0;
}

// libFuzzer target: any bytes as a raw HTTP reply of the Vimeo API v2 (header blocks, then
// the body), judged the way every API call judges it and then read as the quota, ticket and
// completion replies are read.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "http_reply.h"
#include "publisher_fuzz.h"
#include "video/video_client_error.h"
#include "video/vimeo_replies.h"

using fuzz_support::expect;

namespace {

const std::string context = "Failed to get a Vimeo upload ticket.";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// What the C library reads from the text, bounded as leading_decimal promises (the most
// negative value has no positive counterpart, so it stands for -INT64_MAX there).
int64_t c_library_decimal(std::string_view text) {
    const std::string copy(text);
    long long value = std::strtoll(copy.c_str(), nullptr, 10);
    return value == LLONG_MIN ? -LLONG_MAX : value;
}

void expect_decimal_as_c_library(std::string_view text) {
    expect(leading_decimal(text) == c_library_decimal(text),
           "a leading number reads as the C library reads it");
}

void judge(std::string_view body, const std::string& content_type) {
    VideoClientError error;
    vimeo_check_reply(error, body, content_type, context);
    expect(error.transport_code == 0 && error.transport_message.empty(),
           "a reply is never a transport failure");
    if (body.empty() || contains(content_type, "application/x-www-form-urlencoded")) {
        expect(!error.is_set(), "an empty or form-encoded reply is a success");
        return;
    }
    if (error.is_set()) expect(error.context_message == context, "a refusal names what the call was for");
    if (!contains(content_type, "application/json") && contains(content_type, "text/plain")) {
        // The reply's leading digits are the code, the rest its explanation; digits that read
        // 0 give code 0, which counts as no refusal.
        const std::string_view digits = body.substr(0, body.size() - error.explanation.size());
        expect(body.ends_with(error.explanation), "a plain-text reply's explanation is its rest");
        expect(digits.find_first_not_of("0123456789") == std::string_view::npos, "only digits make the code");
        expect(error.is_set() || leading_decimal(digits) == 0, "a plain-text reply with a code is a refusal");
    }

    // A transport failure recorded before the reply stays as it was.
    VideoClientError failed;
    failed.set_transport_failure(28, "Timeout was reached. Method: vimeo.videos.upload.getTicket");
    vimeo_check_reply(failed, body, content_type, context);
    expect(failed.transport_code == 28 && failed.api_code == 0 && failed.context_message.empty(),
           "an error already recorded stays");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::prepare_publisher();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz_support::http_reply reply = fuzz_support::split_http_reply(data, size);
    judge(reply.body, reply.content_type);

    vimeo_free_quota(reply.body);
    if (auto ticket = vimeo_upload_ticket(reply.body)) {
        // The upload compares the file's size with this number before anything is sent.
        expect_decimal_as_c_library(ticket->max_file_size);
    }
    vimeo_completed_video_id(reply.body);
    expect_decimal_as_c_library(reply.body);
    return 0;
}

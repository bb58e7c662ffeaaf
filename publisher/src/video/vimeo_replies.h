// How the Vimeo client reads the replies of the Vimeo API v2: the judgement of any reply
// and the members that quota, ticket and completion replies carry. Each works on the text
// alone (no network), so that tests and fuzzers can drive it directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "video/video_client_error.h"

// Judges a reply by its content type and body and records a refusal in `error`; an error
// already set stays as it is. Success: an empty reply, a form-encoded one, JSON with "stat"
// "ok". Refused: JSON with err.code and err.expl (api_code = err.code's leading number, -1
// when that is 0 or missing), other JSON, malformed JSON, a text/plain reply (its leading
// number), HTML or any other media type. `context` names what the call was for.
void vimeo_check_reply(VideoClientError& error, std::string_view reply, std::string_view content_type,
                       const std::string& context);

// user.upload_space.free of a getQuota reply (a JSON text read as a signed decimal number:
// leading blanks and a sign allowed, no digits give 0); none when a member is missing or
// not of its type, or the reply is not JSON.
std::optional<int64_t> vimeo_free_quota(std::string_view reply);

// The members of a getTicket reply's "ticket" object, each a JSON text.
struct vimeo_ticket {
    std::string id;
    std::string endpoint;       // where the file goes, used as received
    std::string max_file_size;  // decimal text, quoted as received in the size refusal
};
std::optional<vimeo_ticket> vimeo_upload_ticket(std::string_view reply);

// ticket.video_id of a complete reply.
std::optional<std::string> vimeo_completed_video_id(std::string_view reply);

// A decimal number at the start of a text as the C library reads "%I64d": leading blanks
// and a sign allowed, digits up to the first other character, 0 without digits. Values
// beyond the 64-bit range saturate.
int64_t leading_decimal(std::string_view text);

// What the YouTube client makes and reads as text: the JSON body that announces a video,
// the upload address in the announcement's reply headers, and the judgement of a reply.
// Each works on texts alone (no network), so that tests and fuzzers can drive it directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "video/video_client_error.h"

// The tags of a comma-separated text, in order, not trimmed, empty items dropped.
std::vector<std::string> youtube_split_tags(std::string_view tags);

// The body of the resumable-upload announcement, without blanks between tokens:
// {"snippet":{"categoryId":..,"description":..,"tags":[..],"title":..},"status":{"privacyStatus":..}}.
// An absent text gives "". Each text is a JSON string: the quotation mark, the reverse solidus
// and the control characters 0x00-0x1F are escaped (\b \f \n \r \t, else \u00xx); every other
// byte, invalid UTF-8 included, is copied unchanged.
std::string youtube_metadata_json(const std::optional<std::string>& title,
                                  const std::optional<std::string>& description,
                                  const std::optional<std::string>& tags,
                                  const std::optional<std::string>& category_id,
                                  const std::optional<std::string>& privacy_status);

// The upload address: the value of the last "Location" header (name in any case, blanks
// around the value dropped) of the last response among the raw header lines (status lines
// included, as libcurl hands them over); none when that response carries none.
std::optional<std::string> youtube_upload_address(std::string_view header_lines);

// Judges a reply by its body and content type and records a refusal in `error`; an error
// already set stays. An empty body and JSON without an "error" object are successes; JSON
// with one gives its numeric "code" (-1 when 0 or missing) and "message" ("Unknown error."
// when missing); malformed JSON, HTML and other media types are refused. A final HTTP status
// of 400 or more is never a success: when the body gave none, api_code is the status and the
// explanation "HTTP status <n>.". `context` names what the request was for.
void youtube_check_reply(VideoClientError& error, std::string_view body, std::string_view content_type,
                         const std::string& context, long http_status);

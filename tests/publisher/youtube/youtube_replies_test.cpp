// The YouTube client's texts on their own: the announcement's JSON, the upload address in
// the reply headers, and the judgement of replies.
#include "video/youtube_replies.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The context the reply judge records as context_message when it sets an API error; an unjudged or
// successful reply leaves context_message empty.
constexpr const char* context = "Failed to post upload initiation request.";

// One tags input and the JSON array it must become in the body.
struct TagsCase {
    const char* label;
    // std::nullopt stands for a post with no tags element, which must give the same [] as "".
    std::optional<std::string> tags;
    std::string json_tags;  // the array as it stands in the body
};
void PrintTo(const TagsCase& row, std::ostream* out) {
    *out << row.label;
}

class YoutubeTagsTest : public testing::TestWithParam<TagsCase> {};

// The body's keys appear in sorted order (categoryId, description, tags, title inside snippet), so
// only the tags array differs from row to row.
TEST_P(YoutubeTagsTest, AreSplitAtCommas) {
    EXPECT_EQ(youtube_metadata_json("T", "D", GetParam().tags, "22", "public"),
              R"({"snippet":{"categoryId":"22","description":"D","tags":)" + GetParam().json_tags +
                  R"(,"title":"T"},"status":{"privacyStatus":"public"}})");
}

// Rows cover the split rules: empty items, leading and trailing commas, and all-comma input
// vanish; blanks and a lone "." are kept; quotes and backslashes inside a tag are escaped.
INSTANTIATE_TEST_SUITE_P(Cases, YoutubeTagsTest,
                         testing::Values(TagsCase{"TwoTags", "a,b", R"(["a","b"])"},
                                         TagsCase{"EmptyItemsDropped", "a,,b,", R"(["a","b"])"},
                                         TagsCase{"LeadingComma", ",a", R"(["a"])"},
                                         TagsCase{"BlanksKept", "a, b", R"(["a"," b"])"},
                                         TagsCase{"Empty", "", "[]"}, TagsCase{"Absent", std::nullopt, "[]"},
                                         TagsCase{"OnlyCommas", ",,,", "[]"},
                                         TagsCase{"Dot", ".", R"(["."])"},
                                         TagsCase{"EscapedInsideTags", "x\"y,\\z", R"(["x\"y","\\z"])"}),
                         [](const testing::TestParamInfo<TagsCase>& info) { return info.param.label; });

TEST(YoutubeMetadataTest, TextsAreEscapedAndOtherBytesCopied) {
    // Privacy is std::nullopt here and comes out as an empty privacyStatus.
    std::string body = youtube_metadata_json("He said \"hi\" \\ bye", "line 1\nline 2\r\n\ttab \x01\x1f\x7f"s,
                                             std::nullopt, "Z\xC3\xBCrich \xff\xfe", std::nullopt);
    EXPECT_EQ(body,
              "{\"snippet\":{\"categoryId\":\"Z\xC3\xBCrich \xff\xfe\",\"description\":\"line 1\\nline "
              "2\\r\\n\\ttab \\u0001\\u001f\x7f\",\"tags\":[],\"title\":\"He said \\\"hi\\\" \\\\ "
              "bye\"},\"status\":{\"privacyStatus\":\"\"}}");
}

// The backspace stays inside its tag when split and is written as the two characters \b in the
// JSON array.
TEST(YoutubeMetadataTest, AControlCharacterInATagIsEscapedToo) {
    EXPECT_EQ(youtube_split_tags("a\bb,c"), (std::vector<std::string>{"a\bb", "c"}));
    EXPECT_NE(youtube_metadata_json("", "", "a\bb", "", "").find(R"("tags":["a\bb"])"), std::string::npos);
}

// A raw header block as the transport hands it over, and the upload address expected from it
// (std::nullopt when there is none).
struct AddressCase {
    const char* label;
    std::string header_lines;
    std::optional<std::string> address;
};
void PrintTo(const AddressCase& row, std::ostream* out) {
    *out << row.label;
}

class YoutubeAddressTest : public testing::TestWithParam<AddressCase> {};

// Only the final response counts. Header names match in any case, blanks around the value are
// trimmed, and a later Location line replaces an earlier one.
TEST_P(YoutubeAddressTest, IsTakenFromTheLastResponse) {
    EXPECT_EQ(youtube_upload_address(GetParam().header_lines), GetParam().address);
}

// An interim 100 response is skipped, while a redirect's Location is ignored once another response
// follows. Content-Location is not taken for Location.
INSTANTIATE_TEST_SUITE_P(
    Cases, YoutubeAddressTest,
    testing::Values(
        AddressCase{"Plain",
                    "HTTP/1.1 200 OK\r\nLocation: https://up.test/s?id=1\r\nContent-Length: 0\r\n\r\n",
                    "https://up.test/s?id=1"},
        AddressCase{"LowerCaseNameAndBlanks", "HTTP/1.1 200 OK\r\nlocation:   https://up.test/s \r\n\r\n",
                    "https://up.test/s"},
        AddressCase{"UpperCaseNameNoBlank", "HTTP/1.1 200 OK\r\nLOCATION:https://up.test/s\r\n\r\n",
                    "https://up.test/s"},
        AddressCase{"LastLineWins", "HTTP/1.1 200 OK\r\nLocation: a\r\nLocation: b\r\n\r\n", "b"},
        AddressCase{"AfterAnInterimResponse",
                    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nLocation: https://up.test/s\r\n\r\n",
                    "https://up.test/s"},
        AddressCase{"ARedirectsTargetIsNoAddress",
                    "HTTP/1.1 307 Temporary Redirect\r\nLocation: https://other.test/\r\n\r\nHTTP/1.1 200 "
                    "OK\r\nContent-Length: 0\r\n\r\n",
                    std::nullopt},
        AddressCase{"OtherHeaderEndingInLocation", "HTTP/1.1 200 OK\r\nContent-Location: /x\r\n\r\n",
                    std::nullopt},
        AddressCase{"None", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", std::nullopt},
        AddressCase{"NoHeadersAtAll", "", std::nullopt}),
    [](const testing::TestParamInfo<AddressCase>& info) { return info.param.label; });

// The reply's content type, body and HTTP status, and the api_code and explanation the judge must
// set for them.
struct ReplyCase {
    const char* label;
    std::string content_type;
    std::string body;
    long status;
    // 0 means the reply was judged a success; -1 means an error without a usable code.
    int32_t api_code;
    std::string explanation;
};
void PrintTo(const ReplyCase& row, std::ostream* out) {
    *out << row.label;
}

class YoutubeReplyTest : public testing::TestWithParam<ReplyCase> {};

// The judge looks only at the reply, so transport_code stays 0. It sets context_message exactly
// when it records an API error.
TEST_P(YoutubeReplyTest, IsJudged) {
    VideoClientError error;
    youtube_check_reply(error, GetParam().body, GetParam().content_type, context, GetParam().status);
    EXPECT_EQ(error.transport_code, 0);
    EXPECT_EQ(error.api_code, GetParam().api_code);
    EXPECT_EQ(error.explanation, GetParam().explanation);
    EXPECT_EQ(error.context_message, GetParam().api_code != 0 ? context : "");
}

// An error object yields its numeric code even under status 200, truncated if fractional and -1 if
// missing or a string. A string error counts only through a status of 400 or more. Non-JSON
// replies give -1 with a text naming the type.
INSTANTIATE_TEST_SUITE_P(
    Cases, YoutubeReplyTest,
    testing::Values(ReplyCase{"VideoResource", "application/json; charset=UTF-8",
                              R"({"kind":"youtube#video","id":"x"})", 200, 0, ""},
                    ReplyCase{"EmptyBodyWithSuccess", "", "", 200, 0, ""},
                    // A final status of 400 or more is never a success, whatever the body rules say.
                    ReplyCase{"EmptyBodyWithServerError", "text/html", "", 503, 503, "HTTP status 503."},
                    ReplyCase{"ErrorAsStringWithClientError", "application/json", R"({"error":"quota"})", 403,
                              403, "HTTP status 403."},
                    ReplyCase{"ErrorAsStringWithSuccess", "application/json", R"({"error":"quota"})", 200, 0,
                              ""},
                    ReplyCase{"ErrorObject", "application/json",
                              R"({"error":{"code":401,"message":"Invalid Credentials"}})", 401, 401,
                              "Invalid Credentials"},
                    ReplyCase{"ErrorObjectWithSuccessStatus", "application/json",
                              R"({"error":{"code":409,"message":"x"}})", 200, 409, "x"},
                    ReplyCase{"ErrorWithoutCode", "application/json", R"({"error":{"message":"No code"}})",
                              400, -1, "No code"},
                    ReplyCase{"ErrorWithoutMessage", "application/json", R"({"error":{"code":500}})", 500,
                              500, "Unknown error."},
                    ReplyCase{"CodeAsFractionIsTruncated", "application/json",
                              R"({"error":{"code":403.9,"message":"m"}})", 403, 403, "m"},
                    ReplyCase{"CodeAsTextCountsAsMissing", "application/json",
                              R"({"error":{"code":"403","message":"m"}})", 403, -1, "m"},
                    ReplyCase{"MalformedJson", "application/json", R"({"error":)", 200, -1,
                              "Failed to parse JSON response, malformed JSON."},
                    ReplyCase{"JsonNotAnObject", "application/json", "\"text\"", 200, -1,
                              "Failed to parse JSON response, malformed JSON."},
                    ReplyCase{"Html", "text/html; charset=UTF-8", "<html></html>", 502, -1,
                              "Expected JSON response, but received HTML."},
                    ReplyCase{"PlainText", "text/plain; charset=utf-8", "Not found", 404, -1,
                              "Received unexpected response of type text/plain; charset=utf-8."}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.label; });

// A local failure set before judging is kept even against a 500 reply. api_code stays at -1 and
// the file message is not replaced by the reply's.
TEST(YoutubeReplyTest, AnErrorAlreadySetStays) {
    VideoClientError error;
    error.set_local_failure("Failed to open file: /x.mp4");
    youtube_check_reply(error, "", "", context, 500);
    EXPECT_EQ(error.api_code, -1);
    EXPECT_EQ(error.context_message, "Failed to open file: /x.mp4");
}

}  // namespace

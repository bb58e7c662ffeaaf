// The Vimeo client's judgement of replies and the members it reads from them, on texts alone.
#include "video/vimeo_replies.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

// The context text expected on the error, but only when an API code is set.
constexpr const char* context = "Failed to get a Vimeo upload ticket.";

// One reply: its content type and body, and the API code and explanation it must leave on the
// error.
struct ReplyCase {
    const char* label;
    std::string content_type;
    std::string reply;
    int32_t api_code;
    std::string explanation;
};

class VimeoReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(VimeoReplyTest, IsJudged) {
    VideoClientError error;
    // Only the reply text is judged, so transport_code stays 0 in every row.
    vimeo_check_reply(error, GetParam().reply, GetParam().content_type, context);
    EXPECT_EQ(error.transport_code, 0);
    EXPECT_EQ(error.api_code, GetParam().api_code);
    EXPECT_EQ(error.explanation, GetParam().explanation);
    // A reply judged a success leaves context_message empty.
    EXPECT_EQ(error.context_message, GetParam().api_code != 0 ? context : "");
}

// Empty bodies pass whatever their type, and form-encoded ones are not read. A fail's code is read
// as text from leading blanks and digits (" 710 big" gives 710); 0 or no digits give -1, and too
// many digits saturate at INT32_MAX. A numeric code, a missing err or a stat that is not text
// counts as unexpected content. Plain text yields its leading number and the rest, blank included.
// Any parameter after ; in the type is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, VimeoReplyTest,
    testing::Values(
        ReplyCase{"EmptyWithoutTypeIsSuccess", "", "", 0, ""},
        ReplyCase{"EmptyHtmlIsSuccess", "text/html", "", 0, ""},
        ReplyCase{"FormEncodedIsNotRead", "application/x-www-form-urlencoded", "not=read&at=all", 0, ""},
        ReplyCase{"StatOk", "application/json; charset=utf-8", R"({"stat":"ok","x":1})", 0, ""},
        ReplyCase{"ErrorWithCodeAndExplanation", "application/json",
                  R"({"stat":"fail","err":{"code":"401","expl":"Invalid signature"}})", 401,
                  "Invalid signature"},
        // A refusal is never a success: a code that is not a number, or 0, gives -1.
        ReplyCase{"CodeNotANumber", "application/json",
                  R"({"stat":"fail","err":{"code":"abc","expl":"Odd"}})", -1, "Odd"},
        ReplyCase{"CodeZero", "application/json", R"({"stat":"fail","err":{"code":"0","expl":"Zero"}})", -1,
                  "Zero"},
        ReplyCase{"CodeWithBlanksAndText", "application/json",
                  R"({"stat":"fail","err":{"code":" 710 big","expl":"Too big"}})", 710, "Too big"},
        ReplyCase{"CodeBeyondInt32Saturates", "application/json",
                  R"({"stat":"fail","err":{"code":"99999999999999999999","expl":"Huge"}})",
                  std::numeric_limits<int32_t>::max(), "Huge"},
        ReplyCase{"CodeAsNumberCountsAsMissing", "application/json",
                  R"({"stat":"fail","err":{"code":401,"expl":"x"}})", -1,
                  "Failed to parse JSON response, unexpected content."},
        ReplyCase{"NoErr", "application/json", R"({"stat":"fail"})", -1,
                  "Failed to parse JSON response, unexpected content."},
        ReplyCase{"StatOkAsNumberIsNoSuccess", "application/json", R"({"stat":1})", -1,
                  "Failed to parse JSON response, unexpected content."},
        ReplyCase{"MalformedJson", "application/json", "{\"stat\":", -1,
                  "Failed to parse JSON response, malformed JSON."},
        ReplyCase{"JsonNotAnObject", "application/json", "[1,2]", -1,
                  "Failed to parse JSON response, malformed JSON."},
        ReplyCase{"PlainTextWithNumber", "text/plain", "701 Quota exceeded", 701, " Quota exceeded"},
        ReplyCase{"PlainTextWithoutNumber", "text/plain; charset=us-ascii", "Bad request", -1, "Bad request"},
        ReplyCase{"Html", "text/html; charset=UTF-8", "<html></html>", -1,
                  "Expected JSON response, but received HTML."},
        ReplyCase{"OtherType", "application/xml", "<rsp/>", -1,
                  "Received unexpected response of type application/xml."},
        ReplyCase{"BodyWithoutType", "", "{\"stat\":\"ok\"}", -1, "Received unexpected response of type ."}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.label; });

// A transport failure recorded first is kept: the HTML reply is not judged and no context is
// added.
TEST(VimeoReplyTest, AnErrorAlreadySetStays) {
    VideoClientError error;
    error.set_transport_failure(28, "Timeout was reached. Method: vimeo.videos.upload.getQuota");
    vimeo_check_reply(error, "<html/>", "text/html", context);
    EXPECT_EQ(error.transport_code, 28);
    EXPECT_EQ(error.api_code, 0);
    EXPECT_EQ(error.context_message, "");
}

// A success leaves the error unset, clearing an explanation left over from an earlier step.
TEST(VimeoReplyTest, ASuccessClearsTheRecordOfAnEarlierOperation) {
    VideoClientError error;
    error.explanation = "left over";
    vimeo_check_reply(error, R"({"stat":"ok"})", "application/json", context);
    EXPECT_FALSE(error.is_set());
    EXPECT_EQ(error.explanation, "");
}

struct QuotaCase {
    const char* label;
    std::string reply;
    // None when the free value is missing or is not text.
    std::optional<int64_t> free;
};

class VimeoQuotaTest : public testing::TestWithParam<QuotaCase> {};

TEST_P(VimeoQuotaTest, IsRead) {
    EXPECT_EQ(vimeo_free_quota(GetParam().reply), GetParam().free);
}

// "  -12kb" reads as -12: blanks and a sign are taken and trailing letters dropped. A text without
// digits gives 0, not none. A number, a missing upload_space or a body that is not JSON gives
// none.
INSTANTIATE_TEST_SUITE_P(
    Cases, VimeoQuotaTest,
    testing::Values(QuotaCase{"Text", R"({"stat":"ok","user":{"upload_space":{"free":"750"}}})", 750},
                    QuotaCase{"BlanksAndSign", R"({"user":{"upload_space":{"free":"  -12kb"}}})", -12},
                    QuotaCase{"NoDigits", R"({"user":{"upload_space":{"free":"lots"}}})", 0},
                    QuotaCase{"Number", R"({"user":{"upload_space":{"free":750}}})", std::nullopt},
                    QuotaCase{"NoUploadSpace", R"({"user":{"free":"750"}})", std::nullopt},
                    QuotaCase{"NotJson", "free=750", std::nullopt}),
    [](const testing::TestParamInfo<QuotaCase>& info) { return info.param.label; });

// A ticket needs id, endpoint and max_file_size, each as text; the endpoint is kept with its
// query. A missing endpoint, a numeric size or a ticket that is not an object gives none.
TEST(VimeoTicketTest, NeedsIdEndpointAndMaximumSizeAsTexts) {
    auto ticket = vimeo_upload_ticket(
        R"({"stat":"ok","ticket":{"id":"t1","endpoint":"https://up.example/x?a=1","max_file_size":"5000"}})");
    ASSERT_TRUE(ticket.has_value());
    EXPECT_EQ(ticket->id, "t1");
    EXPECT_EQ(ticket->endpoint, "https://up.example/x?a=1");
    EXPECT_EQ(ticket->max_file_size, "5000");
    EXPECT_FALSE(vimeo_upload_ticket(R"({"ticket":{"id":"t1","max_file_size":"5000"}})"));
    EXPECT_FALSE(vimeo_upload_ticket(R"({"ticket":{"id":"t1","endpoint":"e","max_file_size":5000}})"));
    EXPECT_FALSE(vimeo_upload_ticket(R"({"ticket":"t1"})"));
}

// The id is read from ticket.video_id and only as text; a missing id or a number gives none.
TEST(VimeoTicketTest, TheCompletedVideoIdIsATextInTheTicket) {
    EXPECT_EQ(vimeo_completed_video_id(R"({"stat":"ok","ticket":{"id":"t1","video_id":"4711"}})"), "4711");
    EXPECT_FALSE(vimeo_completed_video_id(R"({"stat":"ok","ticket":{"id":"t1"}})"));
    EXPECT_FALSE(vimeo_completed_video_id(R"({"stat":"ok","ticket":{"video_id":4711}})"));
}

}  // namespace

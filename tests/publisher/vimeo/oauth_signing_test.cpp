// OAuth 1.0 signing against the published examples; that oauthlib accepts the signatures
// of real requests is shown by the Vimeo client's tests against the stand-in.
#include "video/oauth_signing.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<const char*, const char*>>;

// Adds the pairs in the given order; the signature tests rely on that order not mattering.
void fill(VParameterList& list, const Pairs& pairs) {
    for (const auto& [name, value] : pairs) list.Add(name, value);
}

// One published signing example: the oauth_ pairs it signs and the base64 signature expected from
// them.
struct PublishedExample {
    const char* label;
    Pairs pairs;
    const char* signature;
};
void PrintTo(const PublishedExample& example, std::ostream* out) {
    *out << example.label;
}

class PublishedExampleTest : public testing::TestWithParam<PublishedExample> {};

// GET http://photos.example.net/photos?file=vacation.jpg&size=original signed with the
// consumer secret kd94hf93k423kf44 and the token secret pfkkdhi9sl3r4s00.
TEST_P(PublishedExampleTest, GivesItsPublishedSignature) {
    // The example pairs come first and the request's own query pairs after them, so the list is
    // not in the sorted order signing uses.
    VParameterList list;
    fill(list, GetParam().pairs);
    list.Add("file", "vacation.jpg");
    list.Add("size", "original");
    // The two secrets are the consumer secret and the token secret; the method and the URL without
    // its query complete the base string.
    EXPECT_EQ(oauth_signature({"kd94hf93k423kf44", "pfkkdhi9sl3r4s00"}, list, "GET",
                              "http://photos.example.net/photos"),
              GetParam().signature);
}

// Each example adds file and size to its own oauth_ pairs before signing.
INSTANTIATE_TEST_SUITE_P(Examples, PublishedExampleTest,
                         testing::Values(
                             // RFC 5849 section 1.2, signed as its section 3.4 prescribes.
                             PublishedExample{"Rfc5849",
                                              {{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
                                               {"oauth_token", "nnpp935s01sl7vtp"},
                                               {"oauth_signature_method", "HMAC-SHA1"},
                                               {"oauth_timestamp", "137131202"},
                                               {"oauth_nonce", "chapoH"}},
                                              "MdpQcU8iPSUjWoN/UDMsK2sui9I="},
                             // OAuth Core 1.0 appendix A.5, with the version pair as the client sends it.
                             PublishedExample{"OAuthCoreWithVersion",
                                              {{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
                                               {"oauth_version", "1.0"},
                                               {"oauth_signature_method", "HMAC-SHA1"},
                                               {"oauth_timestamp", "1191242096"},
                                               {"oauth_nonce", "kllo9940pd9333jh"},
                                               {"oauth_token", "nnpp935s01sl7vtp"}},
                                              "tR3+Ty81lMeYAr/Fid0kMTYa/WM="}),
                         [](const testing::TestParamInfo<PublishedExample>& info) {
                             // The label becomes the test name, so it must hold only letters and
                             // digits.
                             return info.param.label;
                         });

TEST(OAuthSignatureTest, OrderOfTheListDoesNotChangeTheSignature) {
    VParameterList forward;
    VParameterList backward;
    // The non-ASCII name lands at a different place depending on whether it is sorted raw or
    // encoded, which makes the reversed list a real test of the sorting.
    Pairs pairs = {
        {"oauth_nonce", "n"}, {"title", "My film"}, {"format", "json"}, {"\xC3\xA9t\xC3\xA9", "x"}};
    fill(forward, pairs);
    fill(backward, Pairs(pairs.rbegin(), pairs.rend()));
    std::string signature = oauth_signature({"c", "t"}, forward, "GET", "http://h/p");
    // An HMAC-SHA1 digest is 20 bytes; base64 turns that into 7 groups of 4, which is 28
    // characters, and the 2 leftover bytes give one '=' of padding.
    EXPECT_EQ(signature.size(), 28u);
    EXPECT_EQ(signature.back(), '=');
    // Reversing the list must give the same signature, since the pairs are sorted before signing.
    EXPECT_EQ(oauth_signature({"c", "t"}, backward, "GET", "http://h/p"), signature);
}

TEST(NonceTest, ThirtyTwoLowerCaseHexDigitsNewEveryTime) {
    std::set<std::string> seen;
    for (int draw = 0; draw < 100; ++draw) {
        std::string nonce = make_nonce();
        EXPECT_TRUE(std::regex_match(nonce, std::regex("[0-9a-f]{32}"))) << nonce;
        seen.insert(nonce);
    }
    // 100 distinct values out of 100 draws means no nonce repeated.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(JoinParametersTest, EncodesOnlyWhenAskedAndTreatsAbsentTextsAsEmpty) {
    VParameterList list;
    fill(list, {{"title", "My film & more"}, {"empty", ""}, {"video_id", "123"}});
    // With encoding, a blank becomes %20 and '&' becomes %26; an empty value still gives "name=".
    EXPECT_EQ(join_parameters(list, "&", true), "title=My%20film%20%26%20more&empty=&video_id=123");
    EXPECT_EQ(join_parameters(list, ", ", false), "title=My film & more, empty=, video_id=123");
    VParameterList none;
    // An empty list joins to an empty string, with no separator.
    EXPECT_EQ(join_parameters(none, "&", true), "");
}

TEST(EncodeParametersTest, ReplacesNamesAndValuesInPlace) {
    VParameterList list;
    fill(list, {{"a b", "1+1=2"}, {"x", "~/%"}});
    // Names are encoded as well as values.
    encode_parameters(list);
    ASSERT_EQ(list.count, 2);
    EXPECT_STREQ(list.items[0].name, "a%20b");
    EXPECT_STREQ(list.items[0].value, "1%2B1%3D2");
    EXPECT_STREQ(list.items[1].name, "x");
    // Tilde stays as it is, while '/' and '%' are percent-encoded.
    EXPECT_STREQ(list.items[1].value, "~%2F%25");
}

TEST(OAuthHeaderTest, PairsFollowTheEmptyRealmEncodedInListOrder) {
    VParameterList list;
    fill(list, {{"oauth_consumer_key", "key"}, {"oauth_signature", "ab+/cd="}});
    EXPECT_EQ(oauth_header(list),
              "Authorization: OAuth realm=\"\",oauth_consumer_key=\"key\",oauth_signature=\"ab%2B%2Fcd%3D\"");
    VParameterList none;
    // With no pairs, only the empty realm is left.
    EXPECT_EQ(oauth_header(none), "Authorization: OAuth realm=\"\"");
}

}  // namespace

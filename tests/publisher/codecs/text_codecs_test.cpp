// The text codecs against their tables.
#include "http/text_codecs.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

namespace {

using namespace std::string_literals;

// One table row: label names the generated test, input goes through the codec, and expected is the
// exact result.
struct CodecCase {
    const char* label;
    std::string input;
    std::string expected;
};

// gtest accepts only letters, digits and underscores in generated test names, so every label is
// written that way.
std::string case_name(const testing::TestParamInfo<CodecCase>& info) {
    return info.param.label;
}

class Base64Test : public testing::TestWithParam<CodecCase> {};
TEST_P(Base64Test, Encodes) {
    EXPECT_EQ(base64_encode(GetParam().input), GetParam().expected);
}
// Padding follows the input length mod 3: one byte gives two characters and "==", two give three
// and "=", three give four. The s suffix keeps embedded NULs in the std::string.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Test,
    testing::Values(CodecCase{"FirstBlockId", "0000000000000000", "MDAwMDAwMDAwMDAwMDAwMA=="},
                    CodecCase{"Empty", "", ""}, CodecCase{"OneHighByte", "\xFF", "/w=="},
                    CodecCase{"OneByte", "f", "Zg=="}, CodecCase{"TwoBytes", "fo", "Zm8="},
                    CodecCase{"ThreeBytes", "foo", "Zm9v"}, CodecCase{"SixBytes", "foobar", "Zm9vYmFy"},
                    CodecCase{"NulIsData", "a\0b"s, "YQBi"},
                    CodecCase{"AllBitsOfTheAlphabet", "\xFB\xEF\xBE\x00\x10\x83"s, "++++ABCD"}),
    case_name);

// Twenty bytes are six full groups of three plus two left over, so 24 + 4 = 28 characters with
// only the last being "=". Values from index * 13 + 200 pass 255 and wrap when cast to char,
// exercising high bytes.
TEST(Base64Test, ADigestOfTwentyBytesGivesTwentyEightCharactersWithOnePad) {
    std::string digest(20, '\0');
    for (int index = 0; index < 20; ++index) digest[index] = static_cast<char>(index * 13 + 200);
    std::string text = base64_encode(digest);
    EXPECT_EQ(text.size(), 28u);
    EXPECT_EQ(text.back(), '=');  // the last two bytes give three characters and one "="
    EXPECT_NE(text[26], '=');
}

class UrlDecodeTest : public testing::TestWithParam<CodecCase> {};
TEST_P(UrlDecodeTest, Decodes) {
    EXPECT_EQ(url_decode(GetParam().input), GetParam().expected);
}
// A "%" without two hex digits after it becomes "?" and the following characters stay as text, and
// decoding stops at an escaped or literal NUL. Only one level is undone, so "%252B" yields "%2B".
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlDecodeTest,
    testing::Values(CodecCase{"PlusIsBlank", "a+b", "a b"}, CodecCase{"Escapes", "%41%62", "Ab"},
                    CodecCase{"LowerAndMixedHex", "%c3%A9%2f", "\xC3\xA9/"},
                    CodecCase{"NotHex", "%zz", "?zz"}, CodecCase{"OneDigitAtEnd", "%4", "?4"},
                    CodecCase{"PercentAtEnd", "100%", "100?"}, CodecCase{"PercentBeforeEscape", "%%41", "?A"},
                    CodecCase{"SecondDigitNotHex", "%4g", "?4g"},
                    CodecCase{"EscapedNulEnds", "abc%00def", "abc"},
                    CodecCase{"NulInInputEnds", "ab\0%41"s, "ab"},
                    CodecCase{"EncodedSasKeepsItsEscapes", "https%3A%2F%2Fa.blob%2Fc%3Fsig%3Dx%252By",
                              "https://a.blob/c?sig=x%2By"}),
    case_name);

class UrlEncodeTest : public testing::TestWithParam<CodecCase> {};
TEST_P(UrlEncodeTest, Encodes) {
    EXPECT_EQ(url_encode(GetParam().input), GetParam().expected);
    EXPECT_EQ(oauth_encode(GetParam().input), GetParam().expected);
    EXPECT_EQ(oauth_encode(GetParam().input.c_str()), GetParam().expected);
}
// url_encode and both oauth_encode overloads must agree: only letters, digits and "-_.~" pass
// through, everything else becomes uppercase %XX, and input ends at its first NUL.
INSTANTIATE_TEST_SUITE_P(Cases, UrlEncodeTest,
                         testing::Values(CodecCase{"Blank", " ", "%20"}, CodecCase{"Plus", "+", "%2B"},
                                         CodecCase{"Unreserved", "AZaz09-_.~", "AZaz09-_.~"},
                                         CodecCase{"Slash", "/", "%2F"},
                                         CodecCase{"Utf8", "\xC3\xA9", "%C3%A9"}, CodecCase{"Empty", "", ""},
                                         CodecCase{"Reserved", "a=b&c%d?e#f", "a%3Db%26c%25d%3Fe%23f"},
                                         CodecCase{"ControlAndHigh", "\x01\x7F\xFF", "%01%7F%FF"},
                                         CodecCase{"NulEnds", "ab\0cd"s, "ab"}),
                         case_name);

// Bytes 1 to 255 only, since a NUL would end encoding; decoding the result must restore every
// byte.
TEST(UrlEncodeTest, RoundTripsEveryByteThroughDecode) {
    std::string all;
    for (int byte = 1; byte < 256; ++byte) all += static_cast<char>(byte);
    EXPECT_EQ(url_decode(url_encode(all)), all);
    EXPECT_EQ(oauth_encode(all), url_encode(all));
}

// The fixed form is 29 characters: weekday, two-digit day, month, four-digit year, time and GMT.
// strptime and timegm read it back as UTC, and the stamp must fall between the clock readings
// taken around the call.
TEST(HttpDateTest, IsTheCurrentUtcTimeInTheFixedEnglishForm) {
    std::time_t before = std::time(nullptr);
    std::string text = http_date_now();
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(text.size(), 29u) << text;
    EXPECT_TRUE(std::regex_match(text, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
                                                  "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                  "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT")))
        << text;
    std::tm parsed{};
    ASSERT_NE(strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parsed), nullptr);
    std::time_t stamp = timegm(&parsed);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

// CR, LF, tab and DEL are removed without replacement, so the text cannot start a new header line;
// bytes above 0x7F are kept, so UTF-8 survives.
TEST(HeaderTextTest, ControlCharactersAreDropped) {
    EXPECT_EQ(without_control_characters("title\r\nX-Injected: 1\t\x7F!"), "titleX-Injected: 1!");
    EXPECT_EQ(without_control_characters("caf\xC3\xA9"), "caf\xC3\xA9");
}

}  // namespace

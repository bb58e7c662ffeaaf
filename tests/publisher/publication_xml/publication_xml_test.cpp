// post.xml: the destination, the texts, the attributes the publisher reads and writes, and
// the credentials that must never reach the disk.
#include "program/publication_xml.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "peer_process.h"
#include "program/publication_paths.h"
#include "program/publish_log.h"

namespace {

// Lets Document free the tree through xmlFreeDoc on every exit from a test, including the early
// return of a failed ASSERT.
struct DocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using Document = std::unique_ptr<xmlDoc, DocumentDeleter>;

// XML_PARSE_NONET keeps the parser off the network. Text that does not parse gives an empty
// Document, which the tests check with ASSERT_TRUE.
Document parse(const std::string& text) {
    return Document(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), "post.xml", nullptr, XML_PARSE_NONET));
}

// Serializes through the program's own SerializedDocument, so the tests see the same bytes the web
// path is handed. An empty result gives "" without reading text().
std::string serialised(xmlDocPtr document) {
    SerializedDocument text(document);
    return text.empty() ? std::string()
                        : std::string(reinterpret_cast<const char*>(text.text()), text.length());
}

// Collects what the log writes while the object lives.
class CapturedLog {
  public:
    // Sends the log to an anonymous temporary file for the object's lifetime, and the destructor
    // ends logging with log_close.
    CapturedLog() : file_(std::tmpfile()) { log_init(file_); }
    ~CapturedLog() { log_close(); }
    // Can be called while logging goes on: it flushes, rewinds and reads everything written since
    // construction, leaving the position at the end so later lines are appended.
    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string out;
        for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
        return out;
    }

  private:
    FILE* file_;
};

// One publishto case. found says whether xml_get_publish_target should succeed, and target is
// compared only when it does.
struct TargetCase {
    const char* label;
    const char* document;
    bool found;
    int target;
};

class PublishTargetTest : public testing::TestWithParam<TargetCase> {};

TEST_P(PublishTargetTest, IsReadFromPublishto) {
    Document document = parse(GetParam().document);
    ASSERT_TRUE(document);
    // Preset to -1 so that a success that never writes the target would show up as a mismatch.
    int target = -1;
    EXPECT_EQ(xml_get_publish_target(document.get(), &target), GetParam().found);
    if (GetParam().found) {
        EXPECT_EQ(target, GetParam().target);
    }
}

// The cases show that publishto and the root element name ignore case, that unknown or empty
// values fall back to web, and that only the root counts: a nested publish element or another root
// name gives "not found".
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishTargetTest,
    testing::Values(
        TargetCase{"Web", "<publish publishto=\"lumenraweb\"/>", true, PUBLISH_TARGET_WEB},
        TargetCase{"VimeoInCapitals", "<publish publishto=\"VIMEO\"/>", true, PUBLISH_TARGET_VIMEO},
        TargetCase{"YouTubeMixedCase", "<publish publishto=\"yOuTuBe\"/>", true, PUBLISH_TARGET_YOUTUBE},
        TargetCase{"UnknownIsWeb", "<publish publishto=\"ftp\"/>", true, PUBLISH_TARGET_WEB},
        TargetCase{"EmptyIsWeb", "<publish publishto=\"\"/>", true, PUBLISH_TARGET_WEB},
        TargetCase{"ElementNameCaseIgnored", "<PUBLISH publishto=\"vimeo\"/>", true, PUBLISH_TARGET_VIMEO},
        TargetCase{"NoPublishto", "<publish><title/></publish>", false, 0},
        TargetCase{"OtherRoot", "<posting publishto=\"vimeo\"/>", false, 0},
        TargetCase{"NestedDoesNotCount", "<root><publish publishto=\"vimeo\"/></root>", false, 0}),
    [](const testing::TestParamInfo<TargetCase>& info) { return info.param.label; });

// A null out-pointer and a null document each make the call fail.
TEST(PublishTargetTest, NeedsAPlaceForTheTarget) {
    Document document = parse("<publish publishto=\"vimeo\"/>");
    EXPECT_FALSE(xml_get_publish_target(document.get(), nullptr));
    int target = 0;
    EXPECT_FALSE(xml_get_publish_target(nullptr, &target));
}

// The title holds CDATA, plain text and CDATA again. Only the last CDATA section is taken, and its
// "&" and "<last>" come back literally. The description has plain text only and so reads as
// absent, and the capitalised TITLE element still matches.
TEST(PublicationTextsTest, OnlyTheLastCdataSectionCounts) {
    Document document = parse(
        "<publish publishto=\"vimeo\">"
        "<TITLE><![CDATA[first]]>plain<![CDATA[Second & <last>]]></TITLE>"
        "<description>plain text only</description>"
        "<category><![CDATA[News]]></category>"
        "<tags><![CDATA[a,b, c]]></tags>"
        "</publish>");
    xml_read_texts(document.get());
    const PublicationTexts& texts = publication_texts();
    EXPECT_EQ(texts.title, "Second & <last>");
    EXPECT_EQ(texts.description, std::nullopt);
    EXPECT_EQ(texts.category, "News");
    EXPECT_EQ(texts.tags, "a,b, c");

    // Reading a second document replaces the texts, so fields it lacks become nullopt instead of
    // keeping earlier values. xml_release_texts runs once after both reads.
    Document bare = parse("<publish publishto=\"vimeo\"/>");
    xml_read_texts(bare.get());
    EXPECT_EQ(publication_texts().title, std::nullopt);
    EXPECT_EQ(publication_texts().tags, std::nullopt);
    xml_release_texts();
}

// A 200-character vpriv read into the 128-byte buffer comes back as its first 127 characters. The
// call takes no size, so it relies on the caller's buffer being at least that large, and a
// document without vpriv yields "nobody".
TEST(PublicationAttributesTest, AreCutToTheirBufferAndKeepTheirDefault) {
    std::string privacy(200, 'p');
    Document document = parse("<publish publishto=\"vimeo\" vpriv=\"" + privacy + "\" ycatid=\"22\"/>");
    char out[128];
    ASSERT_TRUE(xml_get_vimeo_privacy(document.get(), out));
    EXPECT_EQ(std::string(out), privacy.substr(0, 127));
    EXPECT_FALSE(xml_get_vimeo_privacy(document.get(), nullptr));

    Document plain = parse("<publish publishto=\"vimeo\"/>");
    ASSERT_TRUE(xml_get_vimeo_privacy(plain.get(), out));
    EXPECT_STREQ(out, "nobody");

    // A missing attribute leaves the caller's preset in place, so "1" acts as the default. With a
    // 3-byte buffer, the long vpriv becomes "pp", two characters plus the terminator.
    char category[4] = "1";
    xml_read_attribute(plain.get(), "ycatid", category, sizeof category);
    EXPECT_STREQ(category, "1");
    xml_read_attribute(document.get(), "ycatid", category, sizeof category);
    EXPECT_STREQ(category, "22");
    char small[3] = "x";
    xml_read_attribute(document.get(), "vpriv", small, sizeof small);
    EXPECT_STREQ(small, "pp");
}

// The user and password carry quotes, angle brackets and ampersands. After serializing and
// re-parsing they come back unchanged, which shows they were escaped rather than spliced into the
// markup.
TEST(CredentialsTest, TravelInMemoryOnlyAndAreEscaped) {
    Document document = parse("<publish publishto=\"lumenraweb\"><title><![CDATA[T]]></title></publish>");
    const char* user = "ann\"<&>";
    const char* password = "p\"w' /><evil x=\"";
    xml_add_credentials(document.get(), user, password);
    Document reread = parse(serialised(document.get()));
    ASSERT_TRUE(reread);
    char seen[64] = {};
    xml_read_attribute(reread.get(), "uid", seen, sizeof seen);
    EXPECT_STREQ(seen, user);
    xml_read_attribute(reread.get(), "pwd", seen, sizeof seen);
    EXPECT_STREQ(seen, password);
    // The root's only child is title. A sibling after it would mean the password's "/><evil"
    // became an element.
    EXPECT_EQ(xmlDocGetRootElement(reread.get())->children->next, nullptr) << "an element was injected";

    // Stripping right after adding removes both attributes and writes nothing to the log.
    CapturedLog log;
    EXPECT_TRUE(xml_strip_credentials(document.get()));
    std::string text = serialised(document.get());
    EXPECT_EQ(text.find("uid="), std::string::npos) << text;
    EXPECT_EQ(text.find("pwd="), std::string::npos) << text;
    EXPECT_EQ(log.text(), "");
}

// The root already carries namespaced h:uid and h:pwd. Stripping must remove only the plain uid
// and pwd added here and leave the host's pair exactly as written.
TEST(CredentialsTest, HostAttributesOfTheSameNameInANamespaceAreNotTakenForThem) {
    Document document =
        parse("<publish xmlns:h=\"urn:host\" h:uid=\"host-u\" h:pwd=\"host-p\" publishto=\"lumenraweb\"/>");
    xml_add_credentials(document.get(), "ann", "secret-pw");
    CapturedLog log;
    EXPECT_TRUE(xml_strip_credentials(document.get()));
    std::string text = serialised(document.get());
    EXPECT_EQ(text.find("secret-pw"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"ann\""), std::string::npos) << text;
    EXPECT_NE(text.find("h:uid=\"host-u\" h:pwd=\"host-p\""), std::string::npos) << text;
    EXPECT_EQ(log.text(), "");
}

// A uid without a pwd, or a root other than publish, still makes stripping return true but logs
// the error line. In the first case the lone uid is removed anyway, and only a null document gives
// false.
TEST(CredentialsTest, StrippingWhatIsNotThereIsLogged) {
    struct Case {
        const char* label;
        const char* document;
    };
    for (const Case& item : {Case{"uid without pwd", "<publish publishto=\"x\" uid=\"u\"/>"},
                             Case{"no publish element", "<other uid=\"u\" pwd=\"p\"/>"}}) {
        Document document = parse(item.document);
        CapturedLog log;
        EXPECT_TRUE(xml_strip_credentials(document.get())) << item.label;
        EXPECT_NE(log.text().find("ERROR: Failed to process login credentials internally (XML)"),
                  std::string::npos)
            << item.label;
        if (std::string(item.label) == "uid without pwd") {
            EXPECT_EQ(serialised(document.get()).find("uid="), std::string::npos);
        }
    }
    EXPECT_FALSE(xml_strip_credentials(nullptr));
}

// The whole save as the program performs it: read, add credentials, set the id and the action,
// strip, then save. The file keeps id 4711 and action "activate" but not the password.
TEST(PublicationAttributesTest, SavedFileHoldsIdAndActionButNoCredentials) {
    peers::TempFolder folder;
    std::string path = folder.file("post.xml");
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<publish "
                           "publishto=\"lumenraweb\"><title><![CDATA[T]]></title></publish>\n";
    Document document(xml_read_post_file(path));
    ASSERT_TRUE(document);
    xml_add_credentials(document.get(), "ann", "secret-pw");
    EXPECT_TRUE(xml_set_id(document.get(), "4711"));
    EXPECT_TRUE(xml_set_activate(document.get()));
    xml_strip_credentials(document.get());
    ASSERT_NE(xmlSaveFormatFile(path.c_str(), document.get(), 1), -1);

    std::stringstream saved;
    saved << std::ifstream(path).rdbuf();
    EXPECT_EQ(saved.str().find("secret-pw"), std::string::npos);
    Document reread(xml_read_post_file(path));
    char value[16] = {};
    xml_read_attribute(reread.get(), "id", value, sizeof value);
    EXPECT_STREQ(value, "4711");
    xml_read_attribute(reread.get(), "action", value, sizeof value);
    EXPECT_STREQ(value, "activate");
}

// The setters return false for a non-publish root, a null document or a null value. An empty video
// id is accepted and overwrites vvid="5".
TEST(PublicationAttributesTest, SettersReportWhatTheyCannotDo) {
    Document other = parse("<other/>");
    EXPECT_FALSE(xml_set_id(other.get(), "1"));
    EXPECT_FALSE(xml_set_activate(nullptr));
    EXPECT_FALSE(xml_set_video_id(nullptr, "1"));
    Document document = parse("<publish publishto=\"vimeo\" vvid=\"5\"/>");
    EXPECT_FALSE(xml_set_video_id(document.get(), nullptr));
    EXPECT_TRUE(xml_set_video_id(document.get(), ""));
    // The "unset" preset proves that the read wrote an empty string rather than leaving the buffer
    // alone.
    char value[8] = "unset";
    xml_read_attribute(document.get(), "vvid", value, sizeof value);
    EXPECT_STREQ(value, "");
}

TEST(PostFileTest, MissingOrMalformedFilesGiveNoDocument) {
    peers::TempFolder folder;
    std::string path = folder.file("post.xml");
    EXPECT_EQ(xml_read_post_file(path), nullptr);
    std::ofstream(path) << "<publish publishto=\"vimeo\"><title></publish>";
    EXPECT_EQ(xml_read_post_file(path), nullptr);
}

// The program reports a post.xml it cannot read in its own words; libxml2's reports stay off
// standard error, also those of a text the declared encoding cannot decode.
struct UnreadablePostFileCase {
    const char* name;
    std::string text;
};
// Makes gtest print only the case name instead of the raw text, which holds bytes that are not
// valid text.
void PrintTo(const UnreadablePostFileCase& c, std::ostream* out) {
    *out << c.name;
}

class UnreadablePostFileTest : public ::testing::TestWithParam<UnreadablePostFileCase> {};

TEST_P(UnreadablePostFileTest, GivesNoDocumentAndNothingOnStandardError) {
    peers::TempFolder folder;
    const std::string path = folder.file("post.xml");
    std::ofstream(path) << GetParam().text;
    // Standard error is captured only around the read, so any libxml2 diagnostic it emits would
    // fail the comparison with "".
    testing::internal::CaptureStderr();
    EXPECT_EQ(xml_read_post_file(path), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UnreadablePostFileTest,
    ::testing::Values(UnreadablePostFileCase{"ElementsNotClosed",
                                             "<publish publishto=\"vimeo\"><title></publish>"},
                      UnreadablePostFileCase{"TextItsEncodingCannotDecode",
                                             "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><publish "
                                             "publishto=\"vimeo\">\x8f\xff\xff\xff</publish>"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

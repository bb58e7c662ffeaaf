// Login and activation at the web service: the reply rules, and both requests against the
// web-service stand-in.
#include "web_service/web_service_session.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <ostream>
#include <string>

#include "azure/azure_xml.h"
#include "peer_process.h"
#include "program/publication_xml.h"
#include "publisher_harness.h"
#include "render_folder.h"
#include "test_certificates.h"
#include "veltservices.h"
#include "web_service_stand_in.h"

using publisher_test::PublisherHarness;
using publisher_test::RenderFolder;
using publisher_test::WebServiceStandIn;

namespace {

// One row of the login-reply table. A null reply is a valid row and stands for no data at all;
// logged is a text the log must contain.
struct ReplyCase {
    const char* name;
    const char* reply;
    bool accepted;
    const char* logged;  // a line the log must hold
};
// Makes gtest name each case by its name rather than dumping the raw reply bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << c.name;
}

class LoginReplyTest : public ::testing::TestWithParam<ReplyCase> {};

// The session starts zeroed, so the accepted flag and the logged line depend on the reply alone.
TEST_P(LoginReplyTest, IsAcceptedOnlyWithSasAndId) {
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    PublishSession session{};
    EXPECT_EQ(parse_login_reply(GetParam().reply, &session), GetParam().accepted);
    EXPECT_TRUE(harness.logged(GetParam().logged)) << harness.log();
}

// The root name matches in any case. An empty sas counts as incomplete rather than missing. Text
// that is not XML and an empty string both count as corrupt, and a null pointer has a message of
// its own. A line break in blob_prefix is logged escaped as \x0A, not raw.
INSTANTIATE_TEST_SUITE_P(
    Replies, LoginReplyTest,
    ::testing::Values(
        ReplyCase{"Complete", "<publish version=\"2\" id=\"p1\" sas=\"http%3A%2F%2Fh%2Fc%3Fs\" quota=\"5\"/>",
                  true, "LUMENRA Publication ID: p1"},
        ReplyCase{"RootNameInOtherCase", "<PUBLISH id=\"p1\" sas=\"s\"/>", true,
                  "LUMENRA Publication ID: p1"},
        ReplyCase{"PrefixWithALineBreak", "<publish id=\"p1\" sas=\"s\" blob_prefix=\"pre&#10;fix\"/>", true,
                  "Publication prefix: pre\\x0Afix\n"},
        ReplyCase{"MissingSas", "<publish id=\"p1\"/>", false, "Missing SAS (Shared Access Signature)"},
        ReplyCase{"MissingId", "<publish sas=\"s\"/>", false, "Missing Publication ID"},
        ReplyCase{"EmptySas", "<publish id=\"p1\" sas=\"\"/>", false,
                  "Received incomplete XML document from MyCorvane Server"},
        ReplyCase{"OtherRoot", "<grant id=\"p1\" sas=\"s\"/>", false,
                  "Received incomplete XML document from MyCorvane Server"},
        ReplyCase{"NotXml", "Service Unavailable", false, "Received corrupt XML data from MyCorvane Server"},
        ReplyCase{"Empty", "", false, "Received corrupt XML data from MyCorvane Server"},
        ReplyCase{"Missing", nullptr, false, "No data or session parameters received!"}),
    [](const auto& info) { return std::string(info.param.name); });

// Version and id are cut to 31 characters (40 and 35 'v'/'i' become 31). A non-numeric quota
// yields 0 instead of refusing the reply.
TEST(LoginReplyFieldsTest, AreCutToTheirLimitsAndQuotaDefaultsToZero) {
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    PublishSession session{};
    std::string reply = "<publish version=\"" + std::string(40, 'v') + "\" id=\"" + std::string(35, 'i') +
                        "\" sas=\"s\" blob_prefix=\"pre/fix\" quota=\"many\"/>";
    ASSERT_TRUE(parse_login_reply(reply.c_str(), &session));
    EXPECT_EQ(std::string(session.version), std::string(31, 'v'));
    EXPECT_EQ(std::string(session.id), std::string(31, 'i'));
    EXPECT_STREQ(session.blob_prefix, "pre/fix");
    EXPECT_EQ(session.quota, 0);
    EXPECT_TRUE(harness.logged("Publication prefix: pre/fix"));

    // 9000000000000 exceeds 32 bits, so quota must hold a wider value. Reusing the same session
    // shows that the earlier blob_prefix is cleared rather than kept.
    ASSERT_TRUE(parse_login_reply("<publish id=\"p\" sas=\"s\" quota=\"9000000000000\"/>", &session));
    EXPECT_EQ(session.quota, 9000000000000);
    EXPECT_STREQ(session.blob_prefix, "") << "each reply starts from a cleared record";
}

// The reply declares a SYSTEM entity naming a local file and uses it in blob_prefix. Accepting or
// refusing is acceptable here; only a leak of the file's text into the session or the log fails.
TEST(LoginReplyFieldsTest, ExternalEntitiesAreNeverLoaded) {
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    folder.write("secret.txt", "top-secret");
    std::string reply = "<!DOCTYPE publish [<!ENTITY leak SYSTEM \"file://" + folder.file("secret.txt") +
                        "\">]><publish id=\"p\" sas=\"s\" blob_prefix=\"&leak;\"/>";
    PublishSession session{};
    parse_login_reply(reply.c_str(), &session);
    EXPECT_EQ(std::string(session.blob_prefix).find("top-secret"), std::string::npos);
    EXPECT_EQ(harness.log().find("top-secret"), std::string::npos);
}

// A peer's reply that the parser cannot decode is refused; libxml2's reports of it stay off the
// publisher's standard error, which is not the user's log. The login reply, and a reply of blob
// storage that the synchronisation reads on the same path.
struct UndecodableReplyCase {
    const char* name;
    // The parser under test, wrapped so that both kinds of reply run through the same check.
    bool (*parsed)(const std::string& reply);
};
void PrintTo(const UndecodableReplyCase& c, std::ostream* out) {
    *out << c.name;
}

class UndecodableReplyTest : public ::testing::TestWithParam<UndecodableReplyCase> {};

// The reply declares an encoding whose bytes then fail to decode. Standard error is captured only
// around the parse, so the check blames that call alone.
TEST_P(UndecodableReplyTest, IsRefusedWithNothingOnStandardError) {
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    const std::string reply =
        "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><publish id=\"\x8f\xff\xff\xff\" sas=\"s\"/>";
    testing::internal::CaptureStderr();
    const bool parsed = GetParam().parsed(reply);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(parsed);
}

bool login_reply_parsed(const std::string& reply) {
    PublishSession session{};
    return parse_login_reply(reply.c_str(), &session);
}
bool blob_storage_reply_parsed(const std::string& reply) {
    // A null root is how azure_xml::document reports a reply it could not parse.
    return azure_xml::document(reply.data(), reply.size()).root() != nullptr;
}

INSTANTIATE_TEST_SUITE_P(Replies, UndecodableReplyTest,
                         ::testing::Values(UndecodableReplyCase{"Login", login_reply_parsed},
                                           UndecodableReplyCase{"BlobStorage", blob_storage_reply_parsed}),
                         [](const auto& info) { return std::string(info.param.name); });

// The title and description are logged only when they say something.
TEST(LoginReplyTextsTest, EmptyTitleAndDescriptionLogNoLine) {
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    // The empty CDATA sections give a title and description that exist but say nothing.
    xmlDocPtr document = xmlReadDoc(BAD_CAST
                                    "<publish publishto=\"lumenraweb\"><title><![CDATA[]]></title>"
                                    "<description><![CDATA[]]></description></publish>",
                                    nullptr, nullptr, XML_PARSE_NONET);
    ASSERT_NE(document, nullptr);
    // xml_read_texts must come before parse_login_reply, because the title and description are
    // logged during the login reply's parse.
    xml_read_texts(document);
    PublishSession session{};
    EXPECT_TRUE(parse_login_reply("<publish id=\"p1\" sas=\"s\"/>", &session));
    xmlFreeDoc(document);
    xml_release_texts();
    EXPECT_TRUE(harness.logged("LUMENRA Publication ID: p1"));
    EXPECT_FALSE(harness.logged("LUMENRA Publication Title")) << harness.log();
    EXPECT_FALSE(harness.logged("LUMENRA Publication Description")) << harness.log();
}

// The login and the activation against the stand-in.
class WebServiceRequestTest : public ::testing::Test {
  protected:
    // The sig carries %2B, which the service percent-encodes again as %252B when it sends the
    // whole URL.
    static constexpr const char* sas_url = "http://127.0.0.1:9/devstoreaccount1/c?sv=2015-04-05&sig=a%2Bb";

    void SetUp() override {
        std::string error;
        // The password holds a space, a quote, angle brackets and an ampersand, so escaping on the
        // way into the request is exercised. It must match password_.
        stand_in_ = WebServiceStandIn::start({"alice", "pa ss\"<&>", sas_url, "", "", ""}, error);
        ASSERT_TRUE(stand_in_) << error;
        // Requests go to the service's base address with the handler path appended, as the
        // publisher does.
        address_ = stand_in_->base_url() + WEB_SERVICE_HANDLER;
        folder_.write("post.xml",
                      "<publish publishto=\"lumenraweb\"><title><![CDATA[Trip]]></title></publish>");
        document_ = xmlReadFile(folder_.file("post.xml").c_str(), nullptr, XML_PARSE_NONET);
        ASSERT_NE(document_, nullptr);
        xml_read_texts(document_);
        xml_add_credentials(document_, "alice", password_.c_str());
    }
    void TearDown() override { xmlFreeDoc(document_); }

    // The document is serialized again on each call, so credentials changed after SetUp are what
    // the service receives.
    bool login(PublishSession& session) {
        xmlChar* text = nullptr;
        int length = 0;
        xmlDocDumpMemory(document_, &text, &length);
        bool accepted =
            web_service_login(&socket_, address_.c_str(), reinterpret_cast<char*>(text), length, &session);
        xmlFree(text);
        return accepted;
    }

    // Declaration order matters: harness_ is built from folder_.path(), and members initialize in
    // the order declared.
    RenderFolder folder_;
    PublisherHarness harness_{folder_.path()};
    std::optional<WebServiceStandIn> stand_in_;
    std::string address_;
    std::string password_ = "pa ss\"<&>";
    xmlDocPtr document_ = nullptr;
    // One socket is shared by login and activation, and its last error string is read after a
    // failed connection.
    qv_http_socket socket_;
};

TEST_F(WebServiceRequestTest, LoginWithTheRightCredentialsGrantsThePublication) {
    PublishSession session{};
    ASSERT_TRUE(login(session)) << harness_.log();
    EXPECT_STREQ(session.id, "pub0001");
    EXPECT_STREQ(session.blob_prefix, "publications/pub0001");
    EXPECT_EQ(session.quota, 1024);
    // The service sends the SAS URL percent-encoded as a whole; it is kept as sent.
    EXPECT_STREQ(session.sas,
                 "http%3A%2F%2F127.0.0.1%3A9%2Fdevstoreaccount1%2Fc%3Fsv%3D2015-04-05%26sig%3Da%252Bb");
    EXPECT_TRUE(harness_.logged("LUMENRA Publication Title: Trip"));
    // The service records each login; a single entry shows exactly one request was made.
    auto logins = stand_in_->state()["logins"];
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins[0]["accepted"].get<bool>()) << "the password reached the service unchanged";
    // The password must never appear in the log, even on success.
    EXPECT_EQ(harness_.log().find(password_), std::string::npos);
}

struct RefusalCase {
    const char* name;
    // JSON switches sent to the running service to change its next answer.
    nlohmann::json switches;
    std::vector<std::string> logged;
};
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class LoginRefusalTest : public WebServiceRequestTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LoginRefusalTest, FailsWithTheServiceAnswerInTheLog) {
    // The switches are set after SetUp started the service and before the login they are meant to
    // affect.
    ASSERT_TRUE(stand_in_->set(GetParam().switches));
    PublishSession session{};
    EXPECT_FALSE(login(session));
    for (const std::string& line : GetParam().logged) EXPECT_TRUE(harness_.logged(line)) << harness_.log();
}

// A 401 or 500 with a body logs that body. A 500 without one is logged as no response, with the
// code. An empty 200 body counts as corrupt, and an omitted attribute gives the same message as in
// the parse table.
INSTANTIATE_TEST_SUITE_P(
    Answers, LoginRefusalTest,
    ::testing::Values(
        RefusalCase{"Unauthorized",
                    {{"login_status", 401}, {"login_body", "<error>Invalid user name or password</error>"}},
                    {"ERROR: Login credentials verification failed",
                     "Server response <401>: <error>Invalid user name or password</error>"}},
        RefusalCase{"ServerError",
                    {{"login_status", 500}, {"login_body", "Internal failure"}},
                    {"Login credentials verification failed", "Server response <500>: Internal failure"}},
        RefusalCase{"ServerErrorWithoutBody",
                    {{"login_status", 500}},
                    {"Did not receive any response from server, response code <500>"}},
        RefusalCase{
            "EmptyBody", {{"login_empty_body", true}}, {"Received corrupt XML data from MyCorvane Server"}},
        RefusalCase{"NoSas", {{"omit", {"sas"}}}, {"Missing SAS (Shared Access Signature)"}},
        RefusalCase{"NoId", {{"omit", {"id"}}}, {"Missing Publication ID"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebServiceRequestTest, WrongPasswordIsRefusedByTheService) {
    // A second call with a wrong password changes what login serializes, so the service answers
    // 401.
    xml_add_credentials(document_, "alice", "wrong");
    PublishSession session{};
    EXPECT_FALSE(login(session));
    EXPECT_TRUE(harness_.logged("Server response <401>"));
}

TEST_F(WebServiceRequestTest, NoConnectionLogsTheTransportError) {
    // With the service stopped no HTTP status exists, so the code logged is 0 and the transport's
    // own error text goes to the log.
    stand_in_->process().stop();
    PublishSession session{};
    EXPECT_FALSE(login(session));
    EXPECT_TRUE(harness_.logged("Did not receive any response from server, response code <0>"))
        << harness_.log();
    EXPECT_NE(std::string(socket_.LastErrorString()), "");
    EXPECT_TRUE(harness_.logged(socket_.LastErrorString()));
}

// The service's address is an HTTPS one: its certificate must come from a trusted authority.
TEST(WebServiceHttpsTest, LoginTrustsTheInstallationsAuthorityAndNothingElse) {
    peers::TempFolder certificates_folder;
    std::string error;
    auto certificates = peers::make_test_certificates(certificates_folder.path(), error);
    ASSERT_TRUE(certificates) << error;
    auto stand_in = WebServiceStandIn::start({"alice", "secret", "http://127.0.0.1:9/c?sig=x", "",
                                              certificates->server_certificate, certificates->server_key},
                                             error);
    ASSERT_TRUE(stand_in) << error;
    std::string address = stand_in->base_url() + WEB_SERVICE_HANDLER;
    // rfind from position 0 is a prefix test: the service must really be serving HTTPS.
    ASSERT_EQ(address.rfind("https://", 0), 0u);
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    std::string body = "<publish publishto=\"lumenraweb\" uid=\"alice\" pwd=\"secret\"/>";
    qv_http_socket socket;
    PublishSession session{};

    // Without a CA file the server certificate is not trusted, so the connection fails and the
    // code is 0.
    EXPECT_FALSE(
        web_service_login(&socket, address.c_str(), body.c_str(), static_cast<int>(body.size()), &session));
    EXPECT_TRUE(harness.logged("Did not receive any response from server, response code <0>"))
        << harness.log();

    // The CA file is a global setting, so it is cleared after the trusted login to keep it from
    // leaking into other tests.
    qv_http_set_ca_file(certificates->ca_certificate.c_str());
    EXPECT_TRUE(
        web_service_login(&socket, address.c_str(), body.c_str(), static_cast<int>(body.size()), &session))
        << harness.log();
    qv_http_set_ca_file(nullptr);
    EXPECT_STREQ(session.id, "pub0001");
}

TEST_F(WebServiceRequestTest, ActivationSavesPostXmlWithoutCredentials) {
    PublishSession session{};
    ASSERT_TRUE(login(session));
    // The id granted at login must be written into the document before activation sends it.
    xml_set_id(document_, session.id);
    ASSERT_TRUE(web_service_activate(&socket_, address_.c_str(), document_, folder_.file("post.xml").c_str()))
        << harness_.log();
    EXPECT_TRUE(harness_.logged("INFO : Publication was activated successfully"));
    EXPECT_TRUE(harness_.logged("INFO : Upload OK"));
    auto activations = stand_in_->state()["activations"];
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_TRUE(activations[0]["accepted"].get<bool>());
    EXPECT_EQ(activations[0]["id"], "pub0001");

    // The saved file must carry the id and the activate action but no uid or pwd, so credentials
    // never reach the disk.
    std::string saved = folder_.read("post.xml");
    EXPECT_NE(saved.find("id=\"pub0001\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("action=\"activate\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("uid="), std::string::npos) << saved;
    EXPECT_EQ(saved.find("pwd="), std::string::npos) << saved;
}

struct ActivationCase {
    const char* name;
    nlohmann::json switches;
    const char* logged;
};
void PrintTo(const ActivationCase& c, std::ostream* out) {
    *out << c.name;
}

class ActivationRefusalTest : public WebServiceRequestTest,
                              public ::testing::WithParamInterface<ActivationCase> {};

// The switches are applied only after a successful login, so only the activation answer changes.
// The file is read before activation to compare afterwards.
TEST_P(ActivationRefusalTest, FailsAndLeavesPostXmlAsItWas) {
    PublishSession session{};
    ASSERT_TRUE(login(session));
    xml_set_id(document_, session.id);
    ASSERT_TRUE(stand_in_->set(GetParam().switches));
    std::string before = folder_.read("post.xml");
    EXPECT_FALSE(
        web_service_activate(&socket_, address_.c_str(), document_, folder_.file("post.xml").c_str()));
    EXPECT_TRUE(harness_.logged(GetParam().logged)) << harness_.log();
    EXPECT_FALSE(harness_.logged("Upload OK"));
    EXPECT_EQ(folder_.read("post.xml"), before);
}

// A 200 status whose body reports an error still fails, so the body decides and not the status. A
// 503 without a body is logged as no response, with its code.
INSTANTIATE_TEST_SUITE_P(
    Answers, ActivationRefusalTest,
    ::testing::Values(
        ActivationCase{
            "GeneralServerError",
            {{"activation_status", 200}, {"activation_body", "<r>A general server error occurred</r>"}},
            "ERROR: Failed to activate the publication. Server response:  <r>A general server error "
            "occurred</r>"},
        ActivationCase{"ServerError",
                       {{"activation_status", 500}, {"activation_body", "down"}},
                       "Server response <500>: down"},
        ActivationCase{"ServerErrorWithoutBody",
                       {{"activation_status", 503}},
                       "Did not receive any response from server, response code <503>"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

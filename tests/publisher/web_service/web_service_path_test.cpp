// The web-service path's own refusals, before anything is sent.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <string>

#include "program/publication_paths.h"
#include "program/publication_xml.h"
#include "program/publisher_settings.h"
#include "publisher_harness.h"
#include "render_folder.h"

using publisher_test::PublisherHarness;
using publisher_test::RenderFolder;

namespace {

// The address is checked with the handler name appended. Here 19 characters of scheme, host and
// port, plus 220 'a' and a slash, give 240; "PublishHandlerV01.ashx" adds 22, so 262 is over the
// 254 limit.
TEST(WebServicePathTest, AnAddressLongerThanTheServiceTakesIsRefused) {
    RenderFolder folder;
    PublisherHarness harness(folder.path());
    std::string base = "http://127.0.0.1:9/" + std::string(220, 'a') + "/";
    // The settings are global, so the oversized address reaches run_web_service_path without being
    // passed in.
    set_publisher_settings(PublisherSettings::parse("web_service_url = " + base + "\n", "test settings"));
    folder.write("post.xml", "<publish publishto=\"lumenraweb\"/>");
    xmlDocPtr document = xmlReadFile(folder.file("post.xml").c_str(), nullptr, XML_PARSE_NONET);
    ASSERT_NE(document, nullptr);
    xml_add_credentials(document, "user", "password");
    SerializedDocument serialized(document);

    // A return of 1 is the refusal. Although credentials were added in memory, the unchanged
    // post.xml afterwards shows nothing was saved.
    EXPECT_EQ(run_web_service_path(document, serialized, "user", "password", folder.path().c_str(),
                                   folder.file("post.xml").c_str(), true),
              1);
    EXPECT_TRUE(harness.logged("ERROR: The web service address is longer than 254 characters: " + base +
                               "PublishHandlerV01.ashx"))
        << harness.log();
    EXPECT_EQ(folder.read("post.xml"), "<publish publishto=\"lumenraweb\"/>");
    xmlFreeDoc(document);
    // Resets the global settings so later tests do not inherit the oversized address.
    set_publisher_settings(PublisherSettings{});
}

}  // namespace

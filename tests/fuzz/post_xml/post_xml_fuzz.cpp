// libFuzzer target: any bytes as the render folder's post.xml, read and changed the way the
// publisher does before and during a web-service publication.
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "program/publication_paths.h"
#include "program/publication_xml.h"
#include "publisher_fuzz.h"

using fuzz_support::expect;

namespace {

constexpr const char* user = "fuzz-user-6d41c2";
constexpr const char* password = "fuzz-password-93b7e0";

bool terminated(const char* buffer, size_t size) {
    return std::memchr(buffer, '\0', size) != nullptr;
}

bool contains(const SerializedDocument& text, const char* what) {
    if (text.empty()) return false;
    std::string_view whole(reinterpret_cast<const char*>(text.text()), static_cast<size_t>(text.length()));
    return whole.find(what) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::prepare_publisher();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz_support::scratch_folder() + "/post.xml";

    fuzz_support::write_file(path, data, size);
    xmlDocPtr document = xml_read_post_file(path);
    if (!document) return 0;

    int target = -1;
    if (xml_get_publish_target(document, &target))
        expect(target == PUBLISH_TARGET_WEB || target == PUBLISH_TARGET_VIMEO ||
                   target == PUBLISH_TARGET_YOUTUBE,
               "a publishto value maps to one of the three destinations");
    xml_read_texts(document);

    char vvid[64] = "0";
    char vpriv[128] = {};
    char yvid[128] = {};
    char ycatid[128] = "1";
    char ypriv[128] = "private";
    xml_read_attribute(document, "vvid", vvid, sizeof vvid);
    xml_read_attribute(document, "yvid", yvid, sizeof yvid);
    xml_read_attribute(document, "ycatid", ycatid, sizeof ycatid);
    xml_read_attribute(document, "ypriv", ypriv, sizeof ypriv);
    xml_get_vimeo_privacy(document, vpriv);
    expect(terminated(vvid, sizeof vvid) && terminated(vpriv, sizeof vpriv) &&
               terminated(yvid, sizeof yvid) && terminated(ycatid, sizeof ycatid) &&
               terminated(ypriv, sizeof ypriv),
           "attributes are cut to their buffers");

    // The web-service path: credentials in memory, the login's save, the activation's save.
    // Judged on the document as read and written back, not on the input's bytes: the reader
    // drops a byte it cannot decode, which can join two halves of a credential's text.
    bool names_credentials = false;
    {
        SerializedDocument as_read(document);
        names_credentials = contains(as_read, user) || contains(as_read, password);
    }
    xml_add_credentials(document, user, password);
    { SerializedDocument request(document); }
    xml_set_id(document, "fuzz-publication");
    xml_strip_credentials(document);
    {
        SerializedDocument saved(document);
        expect(names_credentials || (!contains(saved, user) && !contains(saved, password)),
               "no credentials are left in the document that is saved after the login");
    }
    xml_add_credentials(document, user, password);
    xml_set_activate(document);
    xml_strip_credentials(document);
    {
        SerializedDocument saved(document);
        expect(names_credentials || (!contains(saved, user) && !contains(saved, password)),
               "no credentials are left in the document that is saved after the activation");
    }
    xml_set_video_id(document, "123456");
    xmlFreeDoc(document);
    return 0;
}

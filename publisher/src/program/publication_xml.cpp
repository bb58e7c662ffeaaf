// Reading and changing post.xml.
#include "program/publication_xml.h"

#include <algorithm>
#include <cstring>

#include "common/quiet_xml_read.h"
#include "program/host_shared_block.h"
#include "program/publish_log.h"

namespace {

// The process-wide texts behind publication_texts(). xml_read_texts replaces them, and
// xml_release_texts resets every field to absent, which also makes progress_title return null.
PublicationTexts texts;

const xmlChar* xml_text(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

// Matches element nodes only, comparing names without regard to case, so "Publish" or "TITLE"
// match. A null node never matches.
bool named(xmlNodePtr node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && xmlStrcasecmp(node->name, xml_text(name)) == 0;
}

// Every operation below starts here. A null document, or a root element not named "publish",
// yields null, and the caller then does nothing.
xmlNodePtr publish_element(xmlDocPtr document) {
    if (!document) return nullptr;
    xmlNodePtr root = xmlDocGetRootElement(document);
    return named(root, "publish") ? root : nullptr;
}

// An attribute's value as a string, when present.
std::optional<std::string> attribute(xmlNodePtr element, const char* name) {
    // xmlGetProp returns a copy that must go back through xmlFree. It is copied into the string
    // before it is freed. A missing attribute gives nullopt, which is distinct from a present but
    // empty value "".
    xmlChar* value = xmlGetProp(element, xml_text(name));
    if (!value) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// Registered as the progress title source. The pointer points into texts.title, so it is valid
// only until the texts are next replaced or released.
const char* progress_title() {
    return texts.title ? texts.title->c_str() : nullptr;
}

}  // namespace

const PublicationTexts& publication_texts() {
    return texts;
}

void xml_release_texts() {
    texts = PublicationTexts{};
}

xmlDocPtr xml_read_post_file(const std::string& path) {
    return read_xml_file(path.c_str());
}

bool xml_get_publish_target(xmlDocPtr document, int* target) {
    if (!target || !document) return false;
    bool found = false;
    // Looks only at the document's top-level nodes, skipping comments and processing instructions
    // beside the root. A publish root without publishto leaves target untouched and found false.
    for (xmlNodePtr node = document->children; node; node = node->next) {
        if (!named(node, "publish")) continue;
        auto value = attribute(node, "publishto");
        if (!value) continue;
        // The comparison ignores case, so "YouTube" selects YouTube. Any other value, even an
        // empty one, selects the web service and still counts as found.
        if (xmlStrcasecmp(xml_text(value->c_str()), xml_text("vimeo")) == 0)
            *target = PUBLISH_TARGET_VIMEO;
        else if (xmlStrcasecmp(xml_text(value->c_str()), xml_text("youtube")) == 0)
            *target = PUBLISH_TARGET_YOUTUBE;
        else
            *target = PUBLISH_TARGET_WEB;  // "lumenraweb" and every unknown value
        found = true;
    }
    return found;
}

void xml_read_texts(xmlDocPtr document) {
    xml_release_texts();
    // The source is registered before the document is checked. Without a publish element, progress
    // records still ask for the title, get null and so carry an empty title.
    set_progress_title_source(progress_title);
    xmlNodePtr element = publish_element(document);
    if (!element) return;
    for (xmlNodePtr child = element->children; child; child = child->next) {
        // Only title, description, category and tags children are read. A second element with the
        // same name overwrites what the first one set.
        std::optional<std::string>* text = named(child, "title")         ? &texts.title
                                           : named(child, "description") ? &texts.description
                                           : named(child, "category")    ? &texts.category
                                           : named(child, "tags")        ? &texts.tags
                                                                         : nullptr;
        if (!text) continue;
        // Only CDATA sections count, and plain text is ignored. The last section wins:
        // <title><![CDATA[A]]><![CDATA[B]]></title> gives "B". An element without CDATA leaves its
        // field as it was.
        for (xmlNodePtr section = child->children; section; section = section->next) {
            if (section->type == XML_CDATA_SECTION_NODE && section->content)
                *text = reinterpret_cast<const char*>(section->content);
        }
    }
}

void xml_read_attribute(xmlDocPtr document, const char* name, char* buffer, size_t size) {
    xmlNodePtr element = publish_element(document);
    if (!element || !name || !buffer || size == 0) return;
    auto value = attribute(element, name);
    if (!value) return;
    // Subtracting 1 leaves room for the terminator. With size 128 and a 200-character value, 127
    // bytes are copied and buffer[127] becomes '\0'. Size 0 has already returned above, before
    // size - 1 could wrap.
    size_t length = std::min(value->size(), size - 1);
    std::memcpy(buffer, value->data(), length);
    buffer[length] = '\0';
}

bool xml_get_vimeo_privacy(xmlDocPtr document, char* out) {
    if (!out) return false;
    // The default is written first, so a missing element or missing vpriv attribute leaves
    // "nobody". out must hold 128 bytes because that size is passed on.
    std::strcpy(out, "nobody");
    xml_read_attribute(document, "vpriv", out, 128);
    return true;
}

void xml_add_credentials(xmlDocPtr document, const char* user, const char* password) {
    xmlNodePtr element = publish_element(document);
    if (!element) return;
    // A null user or password is stored as an empty attribute. xmlSetProp replaces any value
    // already there.
    xmlSetProp(element, xml_text("uid"), xml_text(user ? user : ""));
    xmlSetProp(element, xml_text("pwd"), xml_text(password ? password : ""));
}

bool xml_strip_credentials(xmlDocPtr document) {
    if (!document) return false;
    xmlNodePtr element = publish_element(document);
    bool both = element != nullptr;
    for (const char* name : {"uid", "pwd"}) {
        // Only the attribute outside any namespace is the one xml_add_credentials set: a
        // host's "h:pwd" must not be removed in its place, leaving the password in the file.
        xmlAttrPtr found = element ? xmlHasNsProp(element, xml_text(name), nullptr) : nullptr;
        // xmlHasNsProp can also return a default declared in the DTD. Only a real attribute node
        // is removed; anything else counts as missing.
        if (found && found->type == XML_ATTRIBUTE_NODE)
            xmlRemoveProp(found);
        else
            both = false;
    }
    // The error is only logged, and the result stays true, so callers go on to save.
    if (!both) log_error("Failed to process login credentials internally (XML)");
    return true;
}

bool xml_set_id(xmlDocPtr document, const char* id) {
    xmlNodePtr element = publish_element(document);
    if (!element) return false;
    // A null id is stored as an empty id.
    xmlSetProp(element, xml_text("id"), xml_text(id ? id : ""));
    return true;
}

bool xml_set_activate(xmlDocPtr document) {
    if (!document) return false;
    // Without a publish element nothing is set, yet true is returned. Only a null document gives
    // false, and the same holds for xml_set_video_id.
    if (xmlNodePtr element = publish_element(document))
        xmlSetProp(element, xml_text("action"), xml_text("activate"));
    return true;
}

bool xml_set_video_id(xmlDocPtr document, const char* text) {
    if (!document || !text) return false;
    if (xmlNodePtr element = publish_element(document)) xmlSetProp(element, xml_text("vvid"), xml_text(text));
    return true;
}

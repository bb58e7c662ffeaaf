/*
 * Holds a libxml2 document parsed from reply bytes by read_xml_memory and frees it when the object
 * ends, and offers helpers for walking it. Callers take root(), step through siblings with
 * first_element, match names with is_named and read an element's final text or CDATA child.
 */
#include "azure/azure_xml.h"

#include <libxml/xmlstring.h>

#include "common/quiet_xml_read.h"

namespace azure_xml {

document::document(const char* data, size_t size) : doc_(read_xml_memory(data, size)) {}

document::~document() {
    if (doc_ != nullptr) xmlFreeDoc(doc_);
}

const xmlNode* document::root() const {
    return doc_ == nullptr ? nullptr : xmlDocGetRootElement(doc_);
}

const xmlNode* first_element(const xmlNode* node) {
    while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
    return node;
}

bool is_named(const xmlNode* node, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

std::string last_text(const xmlNode* element) {
    const xmlNode* last = nullptr;
    for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) last = child;
    }
    // When the text is split by comments or child elements, only its last piece is returned.
    if (last == nullptr || last->content == nullptr) return {};
    return reinterpret_cast<const char*>(last->content);
}

}  // namespace azure_xml

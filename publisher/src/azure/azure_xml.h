// Reading the XML replies of blob storage: a parsed document that frees itself, and the
// element walk the replies need (names compared without letter case, unknown elements
// passed over).
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <string>

namespace azure_xml {

// A reply body parsed without network access and without entity expansion; root() is null
// when the body is not XML.
class document {
  public:
    document(const char* data, size_t size);
    ~document();
    document(const document&) = delete;
    document& operator=(const document&) = delete;
    const xmlNode* root() const;

  private:
    xmlDoc* doc_ = nullptr;
};

// The node itself or the next element among its following siblings; null when none.
const xmlNode* first_element(const xmlNode* node);
// Whether the node is an element of that name, letter case ignored.
bool is_named(const xmlNode* node, const char* name);
// The content of the element's last text (or CDATA) child; empty when it has none.
std::string last_text(const xmlNode* element);

}  // namespace azure_xml

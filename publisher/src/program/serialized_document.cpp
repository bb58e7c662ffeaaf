// The serialised post.xml, wiped before it is released.
#include <libxml/xmlmemory.h>

#include <cstring>

#include "program/publication_paths.h"

// Nothing is dumped for a null document.
SerializedDocument::SerializedDocument(xmlDocPtr document) {
    if (document) xmlDocDumpMemory(document, &text_, &length_);
}

// The text is overwritten before it is freed, and both fields are reset, so a second call does
// nothing.
void SerializedDocument::release() {
    if (text_) {
        explicit_bzero(text_, static_cast<size_t>(length_ > 0 ? length_ : 0));
        xmlFree(text_);
    }
    text_ = nullptr;
    length_ = 0;
}

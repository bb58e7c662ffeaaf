// Parsing with libxml2's error handlers replaced, and restored to those in place before.
#include "common/quiet_xml_read.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>

namespace {

// read_xml_file ORs the caller's options onto these, so a caller can add options but cannot clear
// these.
constexpr int quiet_options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void drop_report(void*, const char*, ...) {}
void drop_structured_report(void*, xmlErrorPtr) {}

class QuietXmlErrors {
  public:
    // The current handlers and their contexts are saved before the no-op ones go in, so the
    // destructor restores whatever was installed, custom handlers included.
    QuietXmlErrors()
        : generic_(xmlGenericError),
          generic_context_(xmlGenericErrorContext),
          structured_(xmlStructuredError),
          structured_context_(xmlStructuredErrorContext) {
        xmlSetGenericErrorFunc(nullptr, drop_report);
        xmlSetStructuredErrorFunc(nullptr, drop_structured_report);
    }
    ~QuietXmlErrors() {
        xmlSetGenericErrorFunc(generic_context_, generic_);
        xmlSetStructuredErrorFunc(structured_context_, structured_);
    }
    QuietXmlErrors(const QuietXmlErrors&) = delete;
    QuietXmlErrors& operator=(const QuietXmlErrors&) = delete;

  private:
    xmlGenericErrorFunc generic_;
    void* generic_context_;
    xmlStructuredErrorFunc structured_;
    void* structured_context_;
};

}  // namespace

xmlDocPtr read_xml_file(const char* path, int options) {
    LIBXML_TEST_VERSION
    const QuietXmlErrors quiet;
    return xmlReadFile(path, nullptr, quiet_options | options);
}

xmlDocPtr read_xml_memory(const char* data, size_t size) {
    LIBXML_TEST_VERSION
    if (data == nullptr || size == 0 || size > INT_MAX) return nullptr;
    // Declared after the early return, so the handlers are swapped only around the parse and
    // restored when the function returns.
    const QuietXmlErrors quiet;
    return xmlReadMemory(data, static_cast<int>(size), nullptr, nullptr, quiet_options);
}

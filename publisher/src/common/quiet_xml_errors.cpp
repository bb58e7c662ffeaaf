// Dropping libxml2's error reports for a while, and restoring the handlers that were in place.
#include "common/quiet_xml_errors.h"

#include <libxml/globals.h>

namespace {

void drop_report(void*, const char*, ...) {}
void drop_structured_report(void*, xmlErrorPtr) {}

}  // namespace

QuietXmlErrors::QuietXmlErrors()
    : generic_(xmlGenericError),
      generic_context_(xmlGenericErrorContext),
      structured_(xmlStructuredError),
      structured_context_(xmlStructuredErrorContext) {
    xmlSetGenericErrorFunc(nullptr, drop_report);
    xmlSetStructuredErrorFunc(nullptr, drop_structured_report);
}

QuietXmlErrors::~QuietXmlErrors() {
    xmlSetGenericErrorFunc(generic_context_, generic_);
    xmlSetStructuredErrorFunc(structured_context_, structured_);
}

// libxml2 reports what it finds wrong in a document through its error handlers, which print on
// standard error unless replaced: parser errors, and also failures to decode the text, which
// the parse options that silence the parser do not reach. While an object of this class lives,
// every such report on this thread is dropped; the caller judges the parse by its result.
#pragma once

#include <libxml/xmlerror.h>

class QuietXmlErrors {
  public:
    QuietXmlErrors();
    ~QuietXmlErrors();
    QuietXmlErrors(const QuietXmlErrors&) = delete;
    QuietXmlErrors& operator=(const QuietXmlErrors&) = delete;

  private:
    xmlGenericErrorFunc generic_;
    void* generic_context_;
    xmlStructuredErrorFunc structured_;
    void* structured_context_;
};

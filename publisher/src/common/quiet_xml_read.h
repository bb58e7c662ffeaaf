// Parsing XML without a word on standard error. libxml2 reports what it finds wrong in a document
// through its error handlers, which print on standard error unless replaced: parser errors, and
// also failures to decode the text, which the parse options that silence the parser do not reach.
// These parse with every such report on this thread dropped, without network access and without
// entity expansion; the caller judges the parse by its result and reports a failure in its own
// words.
#pragma once

#include <libxml/tree.h>

#include <cstddef>

// The file at `path`, parsed with `options` (libxml2's XML_PARSE_...) beside those above; null
// when it cannot be read or parsed.
xmlDocPtr read_xml_file(const char* path, int options = 0);

// The `size` bytes at `data`; null when there are none, more than libxml2 takes, or they do not
// parse.
xmlDocPtr read_xml_memory(const char* data, size_t size);

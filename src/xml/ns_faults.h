// Namespace declarations that libxml2 refuses while parsing and then leaves out of the tree:
// binding the prefix "xml" to another namespace name, declaring the prefix "xmlns", and using
// the namespace name of namespace declarations ("http://www.w3.org/2000/xmlns/").
//
// libxml2 reports each as a namespace error and keeps parsing, so the document is accepted but
// the tree no longer shows the declaration. The parser records them here, on the element whose
// start tag held them, so that namespace-aware lookups can refuse such elements.
//
// The parse hooks keep their state per thread for the length of one parse (libxml2 calls both on
// the parsing thread); lookups only read the tree.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

namespace ostrane::xml {

enum class NamespaceFault {
  kNone,
  kReservedPrefix,  // "xmlns:xml" with another namespace name, or "xmlns:xmlns"
  kXmlnsName,       // the namespace name of namespace declarations declared (as the default)
};

// Parser set-up: makes `ctxt` (using libxml2's SAX2 tree builder) record faults on the elements
// it builds. Call before reading a document with the context.
void trackNamespaceFaults(xmlParserCtxt* ctxt);

// Parser set-up: call from the context's structured error handler with every error it receives.
void noteNamespaceError(const xmlError* error);

// The fault recorded on `element`'s own start tag, if any.
NamespaceFault namespaceFault(const xmlNode* element);

}  // namespace ostrane::xml

#include "xml/ns_faults.h"

#include <libxml/SAX2.h>

#include <cstdint>
#include <string_view>

namespace ostrane::xml {

namespace {

// The fault of the start tag being parsed: libxml2 reports it while reading the tag's
// attributes, then builds the element.
thread_local NamespaceFault pending = NamespaceFault::kNone;

// Marks live in the element's _private field, which libxml2 leaves to applications.
void* mark(NamespaceFault f) { return reinterpret_cast<void*>(static_cast<uintptr_t>(f)); }

void startElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                    const xmlChar** attributes) {
  xmlSAX2StartElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes,
                        nbDefaulted, attributes);
  auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
  if (pending != NamespaceFault::kNone && ctxt->node != nullptr) {
    ctxt->node->_private = mark(pending);
  }
  pending = NamespaceFault::kNone;
}

}  // namespace

void trackNamespaceFaults(xmlParserCtxt* ctxt) {
  pending = NamespaceFault::kNone;
  if (ctxt != nullptr && ctxt->sax != nullptr) {
    ctxt->sax->startElementNs = startElementNs;
  }
}

void noteNamespaceError(const xmlError* error) {
  if (error == nullptr || error->domain != XML_FROM_NAMESPACE ||
      error->code != XML_NS_ERR_XML_NAMESPACE || error->message == nullptr ||
      pending != NamespaceFault::kNone) {
    return;
  }
  // libxml2's wording is the only thing that tells these cases apart.
  const std::string_view message = error->message;
  if (message.starts_with("xml namespace prefix mapped to wrong URI") ||
      message.starts_with("redefinition of the xmlns prefix is forbidden")) {
    pending = NamespaceFault::kReservedPrefix;
  } else if (message.starts_with("reuse of the xmlns namespace name is forbidden")) {
    pending = NamespaceFault::kXmlnsName;
  }
}

NamespaceFault namespaceFault(const xmlNode* element) {
  if (element == nullptr || element->type != XML_ELEMENT_NODE) {
    return NamespaceFault::kNone;
  }
  const auto v = reinterpret_cast<uintptr_t>(element->_private);
  if (v == static_cast<uintptr_t>(NamespaceFault::kReservedPrefix)) {
    return NamespaceFault::kReservedPrefix;
  }
  if (v == static_cast<uintptr_t>(NamespaceFault::kXmlnsName)) {
    return NamespaceFault::kXmlnsName;
  }
  return NamespaceFault::kNone;
}

}  // namespace ostrane::xml

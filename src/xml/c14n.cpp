#include "xml/c14n.h"

#include <libxml/c14n.h>
#include <libxml/xmlerror.h>

#include <memory>

#include "util/c_free.h"

namespace ostrane::xml {

namespace {

using OutputBuffer = std::unique_ptr<xmlOutputBuffer, util::CFree<xmlOutputBufferClose>>;

struct NodeSet {
  const xmlNode* apex;
  const xmlNode* excluded;
};

// libxml2 asks about every node of the document, namespace nodes included (as xmlNs cast to
// xmlNode, with their element as `parent`). A node is in the set when its element lies within
// the apex and outside the excluded subtree.
int isVisible(void* userData, xmlNodePtr node, xmlNodePtr parent) {
  const auto* set = static_cast<const NodeSet*>(userData);
  const xmlNode* n = node;
  if (node->type == XML_NAMESPACE_DECL || node->type == XML_ATTRIBUTE_NODE) {
    n = node->type == XML_NAMESPACE_DECL ? parent : node->parent;
  }
  for (; n != nullptr; n = n->parent) {
    if (n == set->excluded) {
      return 0;
    }
    if (n == set->apex) {
      return 1;
    }
  }
  return 0;
}

// libxml2 reports C14N faults through the thread's error handler; they are collected here for
// the duration of one call instead of going to standard error.
void collect(void* ctx, xmlErrorPtr e) {
  auto* first = static_cast<std::string*>(ctx);
  if (first->empty() && e != nullptr && e->message != nullptr) {
    *first = e->message;
    while (!first->empty() && first->back() == '\n') {
      first->pop_back();
    }
  }
}

class ScopedErrorHandler {
 public:
  explicit ScopedErrorHandler(std::string* sink)
      : previous_(xmlStructuredError), previousCtx_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(sink, collect);
  }
  ~ScopedErrorHandler() { xmlSetStructuredErrorFunc(previousCtx_, previous_); }
  ScopedErrorHandler(const ScopedErrorHandler&) = delete;
  ScopedErrorHandler& operator=(const ScopedErrorHandler&) = delete;

 private:
  xmlStructuredErrorFunc previous_;
  void* previousCtx_;
};

int libxmlMode(C14nMode mode) {
  switch (mode) {
    case C14nMode::kInclusive10:
      return XML_C14N_1_0;
    case C14nMode::kInclusive11:
      return XML_C14N_1_1;
    case C14nMode::kExclusive10:
      return XML_C14N_EXCLUSIVE_1_0;
  }
  return XML_C14N_1_0;
}

}  // namespace

util::Result<std::string> canonicalize(const xmlNode* apex, const C14nOptions& options,
                                       const xmlNode* excluded) {
  if (apex == nullptr || apex->doc == nullptr) {
    return util::fail("no element to canonicalize");
  }
  std::vector<xmlChar*> prefixes;
  if (options.mode == C14nMode::kExclusive10) {
    for (const std::string& p : options.inclusivePrefixes) {
      prefixes.push_back(const_cast<xmlChar*>(reinterpret_cast<const xmlChar*>(p.c_str())));
    }
  }
  prefixes.push_back(nullptr);

  OutputBuffer out(xmlAllocOutputBuffer(nullptr));
  if (!out) {
    return util::fail("cannot allocate the canonicalization buffer");
  }
  NodeSet set{apex, excluded};
  std::string error;
  int rc = 0;
  {
    ScopedErrorHandler handler(&error);
    // The document is only read, though the C API does not say so.
    rc = xmlC14NExecute(apex->doc, isVisible, &set, libxmlMode(options.mode), prefixes.data(),
                        options.withComments ? 1 : 0, out.get());
  }
  if (rc < 0) {
    return util::fail(error.empty() ? "canonicalization failed" : error);
  }
  return std::string(reinterpret_cast<const char*>(xmlOutputBufferGetContent(out.get())),
                     xmlOutputBufferGetSize(out.get()));
}

}  // namespace ostrane::xml

// Namespace-aware lookups on a parsed response that refuse, with fixed texts, the elements whose
// namespace cannot be trusted: a prefix that nothing declares, or a reserved namespace declared
// on the element or an enclosing one.
//
// libxml2 resolves namespaces while parsing. It leaves an element with an undeclared prefix in
// no namespace, keeping the prefixed name; it drops a reserved declaration and reports it, and
// the parser records that on the element (xml/ns_faults.h). These lookups turn both back into
// errors:
//   "[NS]:LOCAL cannot find prefix P: undeclared namespace prefix: 'P'"
//   "disallowed declaration of reserved namespace"
//   "invalid default namespace declaration"
// An element without a prefix, where no default namespace is declared, is in no namespace and
// matches nothing here.
//
// They only read the tree; safe on different documents from different threads.
#pragma once

#include <libxml/tree.h>

#include <string_view>
#include <vector>

#include "util/error.h"

namespace ostrane::saml {

// Whether `node` is an element with namespace name `ns` and local name `local`. Fails, as above,
// when it has that local name but its namespace cannot be resolved.
util::Result<bool> isElementNS(const xmlNode* node, std::string_view ns, std::string_view local);

// The first element child of `parent` with namespace name `ns` and local name `local`, or nullptr
// when there is none. Fails as isElementNS on the children it looks at, in document order.
util::Result<xmlNode*> findChildNS(const xmlNode* parent, std::string_view ns,
                                   std::string_view local);

// Every such child, in document order.
util::Result<std::vector<xmlNode*>> findChildrenNS(const xmlNode* parent, std::string_view ns,
                                                   std::string_view local);

}  // namespace ostrane::saml

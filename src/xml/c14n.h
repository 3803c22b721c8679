// XML canonicalization (Canonical XML 1.0 and 1.1, Exclusive XML Canonicalization 1.0) of one
// element of a parsed document, with libxml2's C14N.
//
// The element is canonicalized where it stands, as the node set of its subtree: the namespace
// declarations in scope at it (and, for the inclusive forms, the xml:* attributes it inherits)
// come along as the standards require for a document subset, and nothing is copied or changed.
//
// Reads the tree only; safe to run on different documents from different threads at once.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "util/error.h"

namespace ostrane::xml {

enum class C14nMode { kInclusive10, kInclusive11, kExclusive10 };

struct C14nOptions {
  C14nMode mode = C14nMode::kExclusive10;
  bool withComments = false;
  // Exclusive canonicalization only: prefixes treated as in the inclusive form ("#default" for
  // the default namespace), from an InclusiveNamespaces PrefixList.
  std::vector<std::string> inclusivePrefixes;
};

// The canonical form of `apex` and its descendants, leaving out `excluded` and its descendants
// when it is not null. The error is libxml2's text.
util::Result<std::string> canonicalize(const xmlNode* apex, const C14nOptions& options,
                                       const xmlNode* excluded = nullptr);

}  // namespace ostrane::xml

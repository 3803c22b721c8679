/*
 * Matches libxml2 elements by namespace name and local name, and refuses a match whose namespace
 * comes from an undeclared prefix or lies under a reserved declaration. isElementNS splits off an
 * unresolved prefix and compares the local name. Only on a match does it run checkScope from the
 * root down; that walk reads the faults the parser recorded and the nsDef lists still in the tree.
 * findChildNS and findChildrenNS apply it to each child in document order and stop at the first
 * error.
 */
#include "saml/ns_lookup.h"

#include <string>

#include "xml/ns_faults.h"

namespace ostrane::saml {

namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// A null xmlChar pointer maps to an empty view, so an absent prefix or href compares equal to "".
std::string_view view(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

// The fault among the declarations of one element: those the parser dropped and recorded, and
// those still in the tree (a tree built by other means than our parser).
util::Status checkDeclarations(const xmlNode* e) {
  switch (xml::namespaceFault(e)) {
    case xml::NamespaceFault::kReservedPrefix:
      return util::fail("disallowed declaration of reserved namespace");
    case xml::NamespaceFault::kXmlnsName:
      return util::fail("invalid default namespace declaration");
    case xml::NamespaceFault::kNone:
      break;
  }
  for (const xmlNs* d = e->nsDef; d != nullptr; d = d->next) {
    const std::string_view prefix = view(d->prefix);
    // "xml" may be bound only to its own namespace, and "xmlns" may never be declared as a prefix;
    // xmlns:xml='urn:x' fails here.
    if ((prefix == "xml" && view(d->href) != kXmlNamespace) || prefix == "xmlns") {
      return util::fail("disallowed declaration of reserved namespace");
    }
    // A null prefix marks a default declaration, and binding the default namespace to the xmlns
    // namespace is refused.
    if (d->prefix == nullptr && view(d->href) == kXmlnsNamespace) {
      return util::fail("invalid default namespace declaration");
    }
  }
  return {};
}

// Declarations are checked from the document's root down to `node`, the order in which a reader
// meets them.
util::Status checkScope(const xmlNode* node) {
  if (node == nullptr || node->type != XML_ELEMENT_NODE) {
    return {};
  }
  // Recursing first reports the outermost fault; the document node or a null parent ends the walk,
  // so the recursion is as deep as the element's nesting.
  if (auto outer = checkScope(node->parent); !outer) {
    return outer;
  }
  return checkDeclarations(node);
}

}  // namespace

util::Result<bool> isElementNS(const xmlNode* node, std::string_view ns, std::string_view local) {
  if (node == nullptr || node->type != XML_ELEMENT_NODE) {
    return false;
  }
  // An undeclared prefix stays part of the name, with no namespace attached.
  std::string_view name = view(node->name);
  std::string_view undeclaredPrefix;
  if (node->ns == nullptr) {
    // When libxml2 left ns null the name keeps its prefix: for "ds:Signature" the colon is at 2,
    // the prefix is "ds" and the local name is "Signature".
    if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
      undeclaredPrefix = name.substr(0, colon);
      name.remove_prefix(colon + 1);
    }
  }
  if (name != local) {
    return false;
  }
  // Scope is checked only after the local name matches, so faults around elements with other names
  // never make a lookup fail.
  if (auto scope = checkScope(node); !scope) {
    return std::unexpected(scope.error());
  }
  if (!undeclaredPrefix.empty()) {
    std::string text = "[";
    text.append(ns).append("]:").append(local).append(" cannot find prefix ");
    text.append(undeclaredPrefix).append(": undeclared namespace prefix: '");
    text.append(undeclaredPrefix).append("'");
    return util::fail(std::move(text));
  }
  // An unprefixed element with no default namespace has a null ns and yields false here, not an
  // error.
  return node->ns != nullptr && view(node->ns->href) == ns;
}

util::Result<xmlNode*> findChildNS(const xmlNode* parent, std::string_view ns,
                                   std::string_view local) {
  if (parent == nullptr) {
    return nullptr;
  }
  // Text and comment children yield false from isElementNS; the first match or the first error
  // ends the scan.
  for (xmlNode* c = parent->children; c != nullptr; c = c->next) {
    auto match = isElementNS(c, ns, local);
    if (!match) {
      return std::unexpected(match.error());
    }
    if (*match) {
      return c;
    }
  }
  return nullptr;
}

util::Result<std::vector<xmlNode*>> findChildrenNS(const xmlNode* parent, std::string_view ns,
                                                   std::string_view local) {
  std::vector<xmlNode*> out;
  if (parent == nullptr) {
    return out;
  }
  // Unlike findChildNS, an error on a later same-named child fails the whole call even after
  // earlier matches.
  for (xmlNode* c = parent->children; c != nullptr; c = c->next) {
    auto match = isElementNS(c, ns, local);
    if (!match) {
      return std::unexpected(match.error());
    }
    if (*match) {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace ostrane::saml

#include "saml/idp_metadata.h"

#include <libxml/parser.h>

#include <cstring>
#include <memory>
#include <optional>

#include "util/c_free.h"
#include "util/time_parse.h"
#include "xml/xml.h"

namespace ostrane::saml {

namespace {

using ParserCtxt = std::unique_ptr<xmlParserCtxt, util::CFree<xmlFreeParserCtxt>>;

struct RootScan {
  int depth = 0;
  std::optional<size_t> end;
};

void scanStart(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
               int, const xmlChar**) {
  auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
  ++static_cast<RootScan*>(ctxt->_private)->depth;
}

void scanEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
  auto* scan = static_cast<RootScan*>(ctxt->_private);
  if (--scan->depth == 0) {
    // The parser has just consumed the root's closing ">".
    scan->end = static_cast<size_t>(xmlByteConsumed(ctxt));
    xmlStopParser(ctxt);
  }
}

void scanStop(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
}

void scanQuiet(void*, xmlErrorPtr) {}

// Where the root element of `bytes` ends, found by a tree-less SAX pass that stops right there.
// The pass keeps nothing, declares and expands no entity (it has no entity handlers) and gives
// up at a DOCTYPE, which the real parse refuses anyway. Nothing when the root does not close.
std::optional<size_t> rootElementEnd(std::string_view bytes) {
  if (bytes.size() > xml::ParseLimits{}.maxBytes) {
    return std::nullopt;
  }
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = scanStart;
  sax.endElementNs = scanEnd;
  sax.internalSubset = scanStop;
  sax.serror = scanQuiet;
  // With no user data the callbacks receive the context itself.
  ParserCtxt ctxt(xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr));
  if (!ctxt) {
    return std::nullopt;
  }
  RootScan scan;
  ctxt->_private = &scan;
  xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  xmlParseChunk(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), 1);
  if (scan.end && *scan.end > bytes.size()) {
    return std::nullopt;
  }
  return scan.end;
}

// The document, parsed as far as the end of its root element: what follows is not read, so
// trailing bytes that are not XML do not refuse an otherwise sound document.
util::Result<xml::Doc> parseDocument(std::string_view bytes) {
  auto doc = xml::parse(bytes);
  if (doc) {
    return doc;
  }
  // Only a failed parse pays for the scan.
  if (auto end = rootElementEnd(bytes); end && *end < bytes.size()) {
    if (auto prefix = xml::parse(bytes.substr(0, *end))) {
      return prefix;
    }
  }
  return doc;
}

std::string nsOf(const xmlNode* node) {
  return node->ns != nullptr && node->ns->href != nullptr
             ? reinterpret_cast<const char*>(node->ns->href)
             : "";
}

std::string nameOf(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

// The attributes without a namespace, in document order, as name and value.
template <class Fn>
util::Status forEachAttribute(const xmlNode* node, Fn fn) {
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    if (a->ns != nullptr) {
      continue;
    }
    std::string name = reinterpret_cast<const char*>(a->name);
    auto value = xml::attribute(node, name);
    if (auto st = fn(name, value.value_or("")); !st) {
      return st;
    }
  }
  return {};
}

// validUntil and cacheDuration of a role or affiliation descriptor: read for form only.
util::Status checkDescriptorTimes(const xmlNode* node) {
  return forEachAttribute(node, [](const std::string& name, const std::string& value) {
    if (name == "validUntil") {
      if (auto t = util::parseZonedDateTime(value); !t) {
        return util::Status(std::unexpected(t.error()));
      }
    } else if (name == "cacheDuration") {
      if (auto d = util::parseNanosecondCount(value); !d) {
        return util::Status(std::unexpected(d.error()));
      }
    }
    return util::Status();
  });
}

bool isTimedDescriptor(const xmlNode* node) {
  static constexpr const char* kNames[] = {"IDPSSODescriptor",
                                           "SPSSODescriptor",
                                           "AuthnAuthorityDescriptor",
                                           "AttributeAuthorityDescriptor",
                                           "PDPDescriptor",
                                           "RoleDescriptor",
                                           "AffiliationDescriptor"};
  for (const char* name : kNames) {
    if (xml::isElement(node, xml::kNsMetadata, name)) {
      return true;
    }
  }
  return false;
}

// The first KeyInfo/X509Data/X509Certificate of a KeyDescriptor, all in the XML Signature
// namespace; empty when there is none.
std::string certificateText(const xmlNode* keyDescriptor) {
  const xmlNode* keyInfo = xml::firstChild(keyDescriptor, xml::kNsDsig, "KeyInfo");
  const xmlNode* data = xml::firstChild(keyInfo, xml::kNsDsig, "X509Data");
  const xmlNode* cert = xml::firstChild(data, xml::kNsDsig, "X509Certificate");
  return cert != nullptr ? xml::text(cert) : std::string();
}

IDPSSODescriptor readIDPSSODescriptor(const xmlNode* node) {
  IDPSSODescriptor d;
  for (const xmlNode* s : xml::children(node, xml::kNsMetadata, "SingleSignOnService")) {
    d.singleSignOnServices.push_back(
        Endpoint{xml::attributeOr(s, "Binding"), xml::attributeOr(s, "Location")});
  }
  for (const xmlNode* f : xml::children(node, xml::kNsMetadata, "NameIDFormat")) {
    d.nameIDFormats.push_back(xml::text(f));
  }
  for (const xmlNode* k : xml::children(node, xml::kNsMetadata, "KeyDescriptor")) {
    d.keyDescriptors.push_back(KeyDescriptor{xml::attributeOr(k, "use"), certificateText(k)});
  }
  return d;
}

}  // namespace

util::Result<EntityDescriptor> parseEntityDescriptor(std::string_view bytes) {
  auto doc = parseDocument(bytes);
  if (!doc) {
    return std::unexpected(doc.error());
  }
  const xmlNode* root = xmlDocGetRootElement(doc->get());
  if (nameOf(root) != "EntityDescriptor") {
    return util::fail("expected element type <EntityDescriptor> but have <" + nameOf(root) + ">");
  }
  if (const std::string ns = nsOf(root); ns != xml::kNsMetadata) {
    return util::fail(std::string("expected element <EntityDescriptor> in name space ") +
                      xml::kNsMetadata + " but have " + (ns.empty() ? "no name space" : ns));
  }

  EntityDescriptor ed;
  ed.entityID = xml::attributeOr(root, "entityID");
  auto rootTimes = forEachAttribute(root, [&](const std::string& name, const std::string& value) {
    if (name == "validUntil" && !value.empty()) {
      auto t = util::parseDateTime(value);
      if (!t) {
        return util::Status(std::unexpected(t.error()));
      }
      ed.validUntil = *t;
    } else if (name == "cacheDuration") {
      auto d = util::parseIsoDuration(value);
      if (!d) {
        return util::Status(std::unexpected(d.error()));
      }
      ed.cacheDuration = *d;
    }
    return util::Status();
  });
  if (!rootTimes) {
    return std::unexpected(rootTimes.error());
  }

  for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (!isTimedDescriptor(child)) {
      continue;
    }
    if (auto st = checkDescriptorTimes(child); !st) {
      return std::unexpected(st.error());
    }
    if (xml::isElement(child, xml::kNsMetadata, "IDPSSODescriptor")) {
      ed.idpSSODescriptors.push_back(readIDPSSODescriptor(child));
    }
  }
  return ed;
}

std::string singleSignOnLocation(const EntityDescriptor& idp, std::string_view binding) {
  for (const auto& descriptor : idp.idpSSODescriptors) {
    for (const auto& service : descriptor.singleSignOnServices) {
      if (service.binding == binding) {
        return service.location;
      }
    }
  }
  return "";
}

}  // namespace ostrane::saml

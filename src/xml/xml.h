// libxml2 documents from outside, and lookups on their trees.
//
// `parse` reads bytes with no network access, no DTD loading and no entity expansion; a document
// with a DOCTYPE is refused, as is one that declares an encoding other than UTF-8, one larger than
// the size limit or nested deeper than the depth limit. Errors carry libxml2's description.
//
// A Doc is owned by one thread at a time; the lookups only read. initLibrary() must have run
// (the process entry calls it before any thread starts).
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/c_free.h"
#include "util/error.h"

namespace ostrane::xml {

using Doc = std::unique_ptr<xmlDoc, util::CFree<xmlFreeDoc>>;

inline constexpr char kNsMetadata[] = "urn:oasis:names:tc:SAML:2.0:metadata";
inline constexpr char kNsAssertion[] = "urn:oasis:names:tc:SAML:2.0:assertion";
inline constexpr char kNsProtocol[] = "urn:oasis:names:tc:SAML:2.0:protocol";
inline constexpr char kNsDsig[] = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr char kNsXenc[] = "http://www.w3.org/2001/04/xmlenc#";

struct ParseLimits {
  size_t maxBytes = 64u << 20;  // far above any metadata document or response
  int maxDepth = 256;
};

// Process-wide set-up of libxml2; call once, before any thread starts.
void initLibrary();

// The document in `bytes`, or libxml2's description of why it is refused. The caller owns the
// result; nothing of `bytes` is kept.
util::Result<Doc> parse(std::string_view bytes, const ParseLimits& limits = {});

// Whether `node` is an element with this namespace name and local name.
bool isElement(const xmlNode* node, std::string_view ns, std::string_view local);

// The first element child of `parent` with this namespace and local name, or nullptr.
xmlNode* firstChild(const xmlNode* parent, std::string_view ns, std::string_view local);

// Every element child of `parent` with this namespace and local name, in document order.
std::vector<xmlNode*> children(const xmlNode* parent, std::string_view ns, std::string_view local);

// All character data directly inside `node` (text and CDATA, character references decoded),
// comments and the text of child elements excluded.
std::string text(const xmlNode* node);

// The value of the attribute `name` that has no namespace, or nothing when absent.
std::optional<std::string> attribute(const xmlNode* node, std::string_view name);
// The same, with an absent attribute read as the empty text.
std::string attributeOr(const xmlNode* node, std::string_view name);

}  // namespace ostrane::xml

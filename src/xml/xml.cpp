#include "xml/xml.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "xml/ns_faults.h"

namespace ostrane::xml {

namespace {

using ParserCtxt = std::unique_ptr<xmlParserCtxt, util::CFree<xmlFreeParserCtxt>>;

// No network, no DTD loading, no entity substitution, no default attributes from a DTD: the
// parser sees only the bytes it is given. CDATA sections stay nodes of their own, and blank
// text stays, because signatures cover it. Messages come to the handler below, not to stderr.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// What one parse learns on the side; reached from the parser context's _private field, so that
// concurrent parses never share it.
struct ParseState {
  bool doctype = false;
  std::string fatal;  // first fatal error
  std::string error;  // first recoverable error, reported only when nothing fatal came
};

std::string describe(const xmlError* e) {
  std::string msg = e->message != nullptr ? e->message : "unknown XML error";
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) {
    msg.pop_back();
  }
  // Some messages span lines ("... indicate encoding !\nBytes: 0xFF ..."); a log line must not.
  std::replace(msg.begin(), msg.end(), '\n', ' ');
  if (e->line > 0) {
    msg += " (line " + std::to_string(e->line);
    if (e->int2 > 0) {
      msg += ", column " + std::to_string(e->int2);
    }
    msg += ")";
  }
  return msg;
}

// The parser calls this with its context as `ctx` (ctxt->userData, which SAX2 requires to be the
// context itself).
void collectError(void* ctx, xmlErrorPtr e) {
  auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
  if (ctxt == nullptr || ctxt->_private == nullptr || e == nullptr) {
    return;
  }
  noteNamespaceError(e);
  auto* state = static_cast<ParseState*>(ctxt->_private);
  if (e->level == XML_ERR_FATAL && state->fatal.empty()) {
    state->fatal = describe(e);
  } else if (e->level == XML_ERR_ERROR && state->error.empty()) {
    state->error = describe(e);
  }
}

// Called at "<!DOCTYPE name", before any of the internal subset is read: no declaration of
// the document type is ever looked at, so no entity can be declared, expanded or fetched.
void refuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
  static_cast<ParseState*>(ctxt->_private)->doctype = true;
  xmlStopParser(ctxt);
}

// Element nesting of the tree below `root`, counted iteratively (the root element is depth 1).
int depthOf(const xmlNode* root) {
  int depth = 0;
  int deepest = 0;
  const xmlNode* n = root;
  while (n != nullptr) {
    if (n->type == XML_ELEMENT_NODE) {
      ++depth;
      deepest = std::max(deepest, depth);
      if (n->children != nullptr) {
        n = n->children;
        continue;
      }
      --depth;
    }
    // Climb until a next sibling exists or the walk is back at the root.
    while (n != root && n->next == nullptr) {
      n = n->parent;
      --depth;
    }
    if (n == root) {
      break;
    }
    n = n->next;
  }
  return deepest;
}

bool equals(const xmlChar* s, std::string_view v) {
  if (s == nullptr) {
    return v.empty();
  }
  const auto* c = reinterpret_cast<const char*>(s);
  return std::strlen(c) == v.size() && v.compare(0, v.size(), c, v.size()) == 0;
}

}  // namespace

void initLibrary() { xmlInitParser(); }

util::Result<Doc> parse(std::string_view bytes, const ParseLimits& limits) {
  if (bytes.size() > limits.maxBytes || bytes.size() > INT_MAX) {
    return util::fail("XML document larger than " + std::to_string(limits.maxBytes) + " bytes");
  }
  ParserCtxt ctxt(xmlNewParserCtxt());
  if (!ctxt || ctxt->sax == nullptr) {
    return util::fail("cannot create an XML parser");
  }
  ParseState state;
  ctxt->_private = &state;
  // The context owns its SAX table, so these hooks touch no other parse.
  ctxt->sax->serror = collectError;
  ctxt->sax->internalSubset = refuseDoctype;
  // Reserved-namespace declarations that libxml2 drops from the tree are marked on their
  // elements, so that namespace-aware lookups can still refuse them.
  trackNamespaceFaults(ctxt.get());

  Doc doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr,
                            nullptr, kParseOptions));
  if (state.doctype) {
    return util::fail("XML document type declarations (DOCTYPE) are not allowed");
  }
  if (!doc || ctxt->wellFormed == 0) {
    if (!state.fatal.empty()) {
      return util::fail(state.fatal);
    }
    return util::fail(state.error.empty() ? "malformed XML document" : state.error);
  }
  // A decoder on the input means the bytes were read as something other than UTF-8 (a declared
  // encoding, a UTF-16 byte order mark, ...).
  const bool transcoded =
      ctxt->input != nullptr && ctxt->input->buf != nullptr && ctxt->input->buf->encoder != nullptr;
  const bool declaredUtf8 =
      doc->encoding == nullptr || xmlStrcasecmp(doc->encoding, BAD_CAST "UTF-8") == 0;
  if (transcoded || !declaredUtf8) {
    const char* name = doc->encoding != nullptr ? reinterpret_cast<const char*>(doc->encoding)
                       : ctxt->input->buf->encoder->name != nullptr
                           ? ctxt->input->buf->encoder->name
                           : "unknown";
    return util::fail(std::string("XML document encoding \"") + name + "\" is not UTF-8");
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) {
    return util::fail("XML document has no root element");
  }
  if (depthOf(root) > limits.maxDepth) {
    return util::fail("XML document nested deeper than " + std::to_string(limits.maxDepth) +
                      " elements");
  }
  return doc;
}

bool isElement(const xmlNode* node, std::string_view ns, std::string_view local) {
  if (node == nullptr || node->type != XML_ELEMENT_NODE || !equals(node->name, local)) {
    return false;
  }
  // An element in no namespace matches only the empty namespace name.
  return equals(node->ns != nullptr ? node->ns->href : nullptr, ns);
}

xmlNode* firstChild(const xmlNode* parent, std::string_view ns, std::string_view local) {
  if (parent == nullptr) {
    return nullptr;
  }
  for (xmlNode* c = parent->children; c != nullptr; c = c->next) {
    if (isElement(c, ns, local)) {
      return c;
    }
  }
  return nullptr;
}

std::vector<xmlNode*> children(const xmlNode* parent, std::string_view ns, std::string_view local) {
  std::vector<xmlNode*> out;
  if (parent == nullptr) {
    return out;
  }
  for (xmlNode* c = parent->children; c != nullptr; c = c->next) {
    if (isElement(c, ns, local)) {
      out.push_back(c);
    }
  }
  return out;
}

std::string text(const xmlNode* node) {
  std::string out;
  if (node == nullptr) {
    return out;
  }
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr) {
      out += reinterpret_cast<const char*>(c->content);
    }
  }
  return out;
}

std::optional<std::string> attribute(const xmlNode* node, std::string_view name) {
  if (node == nullptr || node->type != XML_ELEMENT_NODE) {
    return std::nullopt;
  }
  // Only attributes in no namespace: a prefixed "x:ID" is another attribute than "ID".
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    if (a->ns == nullptr && equals(a->name, name)) {
      std::string value;
      for (const xmlNode* c = a->children; c != nullptr; c = c->next) {
        if (c->type == XML_TEXT_NODE && c->content != nullptr) {
          value += reinterpret_cast<const char*>(c->content);
        }
      }
      return value;
    }
  }
  return std::nullopt;
}

std::string attributeOr(const xmlNode* node, std::string_view name) {
  return attribute(node, name).value_or(std::string());
}

}  // namespace ostrane::xml

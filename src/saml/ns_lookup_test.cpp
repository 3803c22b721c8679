#include "saml/ns_lookup.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <memory>
#include <string>

#include "util/c_free.h"
#include "xml/ns_faults.h"
#include "xml/xml.h"

namespace ostrane::saml {
namespace {

using ParserCtxt = std::unique_ptr<xmlParserCtxt, util::CFree<xmlFreeParserCtxt>>;

void noteError(void*, xmlErrorPtr e) { xml::noteNamespaceError(e); }

// A parse with the namespace-fault hooks wired in, as the system's parser wires them.
xml::Doc parseTracked(const std::string& text) {
  ParserCtxt ctxt(xmlNewParserCtxt());
  ctxt->sax->serror = noteError;
  xml::trackNamespaceFaults(ctxt.get());
  return xml::Doc(xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr,
                                    nullptr, XML_PARSE_NONET));
}

constexpr char kDsig[] = "http://www.w3.org/2000/09/xmldsig#";

TEST(FindChildNS, ResolvesOrRefusesTheNamespaceOfSignature) {
  struct Case {
    const char* doc;
    const char* expected;  // the Id of the child found, "" for none, or the error text
  };
  const Case cases[] = {
      {"<r xmlns:ds='http://www.w3.org/2000/09/xmldsig#'><ds:Signature Id='a'/></r>", "a"},
      {"<r><Signature xmlns='http://www.w3.org/2000/09/xmldsig#' Id='a'/></r>", "a"},
      {"<r xmlns:ds='urn:other'><ds:Signature/></r>", ""},
      {"<r><Signature/></r>", ""},
      {"<r><ds:Signature/></r>",
       "[http://www.w3.org/2000/09/xmldsig#]:Signature cannot find prefix ds: undeclared "
       "namespace prefix: 'ds'"},
      // Only children with the local name looked for are examined.
      {"<r><x:Other/><Signature xmlns='http://www.w3.org/2000/09/xmldsig#' Id='b'/></r>", "b"},
      {"<r xmlns:ds='http://www.w3.org/2000/09/xmldsig#'><ds:Signature Id='a'/><ds:Signature/>"
       "</r>",
       "a"},
      // Reserved declarations on the child or an enclosing element.
      {"<r xmlns:xml='urn:x'><Signature xmlns='http://www.w3.org/2000/09/xmldsig#'/></r>",
       "disallowed declaration of reserved namespace"},
      {"<r><ds:Signature xmlns:xmlns='urn:x' xmlns:ds='http://www.w3.org/2000/09/xmldsig#'/></r>",
       "disallowed declaration of reserved namespace"},
      {"<r xmlns='http://www.w3.org/2000/xmlns/'>"
       "<ds:Signature xmlns:ds='http://www.w3.org/2000/09/xmldsig#'/></r>",
       "invalid default namespace declaration"},
      {"<r xmlns:xml='http://www.w3.org/XML/1998/namespace'>"
       "<ds:Signature xmlns:ds='http://www.w3.org/2000/09/xmldsig#' Id='a'/></r>",
       "a"},
      // ... but not on a sibling, nor when no child has the local name.
      {"<r><a xmlns:xml='urn:x'/><ds:Signature xmlns:ds='http://www.w3.org/2000/09/xmldsig#' "
       "Id='a'/></r>",
       "a"},
      {"<r xmlns:xml='urn:x'><Other/></r>", ""},
  };
  for (const Case& c : cases) {
    xml::Doc doc = parseTracked(c.doc);
    ASSERT_TRUE(doc) << c.doc;
    auto found = findChildNS(xmlDocGetRootElement(doc.get()), kDsig, "Signature");
    const std::string got = !found              ? found.error().text()
                            : *found == nullptr ? ""
                                                : xml::attributeOr(*found, "Id");
    EXPECT_EQ(got, c.expected) << c.doc;
  }
}

// Faults recorded by one parse do not leak into the next on the same thread.
TEST(FindChildNS, FaultsStayWithTheirDocument) {
  xml::Doc bad = parseTracked(
      "<r xmlns:xml='urn:x'><Signature xmlns='http://www.w3.org/2000/09/xmldsig#'/></r>");
  xml::Doc good = parseTracked("<r><Signature xmlns='http://www.w3.org/2000/09/xmldsig#'/></r>");
  ASSERT_TRUE(bad && good);
  EXPECT_FALSE(findChildNS(xmlDocGetRootElement(bad.get()), kDsig, "Signature").has_value());
  auto found = findChildNS(xmlDocGetRootElement(good.get()), kDsig, "Signature");
  ASSERT_TRUE(found.has_value());
  EXPECT_NE(*found, nullptr);
}

}  // namespace
}  // namespace ostrane::saml

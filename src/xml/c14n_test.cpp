/*
 * Tests canonicalize on an element inside a larger parsed document and checks the exact canonical
 * text for each mode. The cases cover running with and without a prefix list, comments and an
 * excluded subtree. find locates elements by prefixed name, and the C14nOptions constants name the
 * mode and comment settings used.
 */
#include "xml/c14n.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xml/xml.h"

namespace ostrane::xml {
namespace {

// The first element in document order whose qualified name is `name`.
const xmlNode* find(const xmlNode* n, const char* name) {
  // Depth-first in document order: each element is tested before its children, and its children
  // before its next sibling. Non-element nodes are skipped together with their subtrees.
  for (; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) {
      continue;
    }
    // Names are compared as prefix:local, so an element in the default namespace matches by its
    // local name alone, as "c" does.
    std::string qname = n->ns != nullptr && n->ns->prefix != nullptr
                            ? std::string(reinterpret_cast<const char*>(n->ns->prefix)) + ":"
                            : std::string();
    qname += reinterpret_cast<const char*>(n->name);
    if (qname == name) {
      return n;
    }
    if (const xmlNode* inner = find(n->children, name)) {
      return inner;
    }
  }
  return nullptr;
}

constexpr C14nOptions kExc{C14nMode::kExclusive10, false, {}};
constexpr C14nOptions kInc{C14nMode::kInclusive10, false, {}};
constexpr C14nOptions kIncComments{C14nMode::kInclusive10, true, {}};
constexpr C14nOptions kInc11{C14nMode::kInclusive11, false, {}};

// The apex stands inside a document whose outer elements declare namespaces and xml:lang: the
// inclusive forms carry all of them to the apex, the exclusive form only what is used below it.
TEST(Canonicalize, SubtreeInItsDocument) {
  // The source has a double space, single quotes and empty-element tags. The expected outputs show
  // each one normalized: a single space, double quotes, and a start and end tag pair, with the
  // unqualified attribute placed before the qualified one.
  const std::string doc =
      "<r xmlns=\"urn:d\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:xs=\"urn:xs\" xml:lang=\"en\">"
      "<a:e b:x=\"1\"  t='xs:string'><!-- note --><c>t&amp;u</c><a:s><c/></a:s><z/></a:e>"
      "<after/></r>";
  struct Case {
    const char* name;
    C14nOptions options;
    const char* excluded;
    std::string expected;
  };
  // In the exclusive form, urn:d is declared on c and on z, where it is used. xs is never
  // declared, since it appears only in an attribute value. The prefix list moves both declarations
  // onto the apex.
  const Case cases[] = {
      {"exclusive", kExc, nullptr,
       "<a:e xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" t=\"xs:string\" b:x=\"1\"><c xmlns=\"urn:d\">"
       "t&amp;u</c><a:s><c xmlns=\"urn:d\"></c></a:s><z xmlns=\"urn:d\"></z></a:e>"},
      {"exclusive with prefix list", C14nOptions{C14nMode::kExclusive10, false, {"xs", "#default"}},
       nullptr,
       "<a:e xmlns=\"urn:d\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:xs=\"urn:xs\" "
       "t=\"xs:string\" b:x=\"1\"><c>t&amp;u</c><a:s><c></c></a:s><z></z></a:e>"},
      {"exclusive without a subtree", kExc, "a:s",
       "<a:e xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" t=\"xs:string\" b:x=\"1\"><c xmlns=\"urn:d\">"
       "t&amp;u</c><z xmlns=\"urn:d\"></z></a:e>"},
      {"inclusive 1.0", kInc, "a:s",
       "<a:e xmlns=\"urn:d\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:xs=\"urn:xs\" "
       "t=\"xs:string\" xml:lang=\"en\" b:x=\"1\"><c>t&amp;u</c><z></z></a:e>"},
      {"inclusive 1.0 with comments", kIncComments, "a:s",
       "<a:e xmlns=\"urn:d\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:xs=\"urn:xs\" "
       "t=\"xs:string\" xml:lang=\"en\" b:x=\"1\"><!-- note --><c>t&amp;u</c><z></z></a:e>"},
      {"inclusive 1.1", kInc11, "a:s",
       "<a:e xmlns=\"urn:d\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:xs=\"urn:xs\" "
       "t=\"xs:string\" xml:lang=\"en\" b:x=\"1\"><c>t&amp;u</c><z></z></a:e>"},
  };
  auto parsed = parse(doc);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  const xmlNode* root = xmlDocGetRootElement(parsed->get());
  for (const Case& c : cases) {
    auto out = canonicalize(find(root, "a:e"), c.options,
                            c.excluded != nullptr ? find(root, c.excluded) : nullptr);
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().text();
    EXPECT_EQ(*out, c.expected) << c.name;
  }
}

TEST(Canonicalize, ExcludingTheApexLeavesNothing) {
  auto parsed = parse("<r><e>x</e></r>");
  ASSERT_TRUE(parsed.has_value());
  const xmlNode* e = find(xmlDocGetRootElement(parsed->get()), "e");
  // The visibility check tests the excluded node before the apex. When both are the same element,
  // nothing is visible and the output is empty.
  auto out = canonicalize(e, kInc, e);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "");
}

}  // namespace
}  // namespace ostrane::xml

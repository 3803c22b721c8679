/*
 * Checks parseEntityDescriptor and singleSignOnLocation against a fixture file and against small
 * documents built with entity(). The cases cover namespace matching of every element that is read,
 * the exact error texts for wrong roots and bad times, that bytes after the root element are
 * ignored, and that hostile XML is refused. Hostile XML here means external DTDs and entities,
 * entity expansion, deep nesting, encodings other than UTF-8, and oversize input.
 * ConnectionCounter supplies a loopback URL for the network cases, and the last check confirms
 * nothing connected to it. The suite initialises the XML library once, before any test runs.
 */
#include "saml/idp_metadata.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/time.h"
#include "xml/xml.h"
#include "util/testing/files.h"

namespace ostrane::saml {
namespace {

// The fixture directory comes from the build; it holds idp_metadata.xml and sp.crt, and sp.key,
// whose path the hostile cases point at.
const std::string kTrust = std::string(OSTRANE_TESTDATA_DIR) + "/trust/";
constexpr char kMd[] = "urn:oasis:names:tc:SAML:2.0:metadata";

using util::testing::readWholeFile;

// A root EntityDescriptor with the given attributes and content.
std::string entity(const std::string& attributes, const std::string& content = "") {
  return std::string("<EntityDescriptor xmlns=\"") + kMd + "\" entityID=\"https://idp.test\" " +
         attributes + ">" + content + "</EntityDescriptor>";
}

class IdpMetadataTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, before the first parse.
  static void SetUpTestSuite() { xml::initLibrary(); }
};

TEST_F(IdpMetadataTest, ReadsWhatTheRecordHolds) {
  auto md = parseEntityDescriptor(readWholeFile(kTrust + "idp_metadata.xml"));
  ASSERT_TRUE(md.has_value()) << md.error().text();
  EXPECT_EQ(md->entityID, "https://idp.example.test/metadata");
  // The fixture's root validUntil and its one-hour cacheDuration are both read into the record.
  EXPECT_EQ(md->validUntil, util::Time::fromCivilUtc({2999, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(md->cacheDuration, std::chrono::hours(1));
  ASSERT_EQ(md->idpSSODescriptors.size(), 1u);
  const auto& d = md->idpSSODescriptors[0];
  ASSERT_EQ(d.singleSignOnServices.size(), 2u);
  // The services keep document order: redirect first, then POST.
  EXPECT_EQ(d.singleSignOnServices[0].binding, kBindingHTTPRedirect);
  EXPECT_EQ(d.singleSignOnServices[0].location, "https://idp.example.test/sso/redirect");
  EXPECT_EQ(d.singleSignOnServices[1].binding, kBindingHTTPPost);
  EXPECT_EQ(d.nameIDFormats,
            (std::vector<std::string>{"urn:oasis:names:tc:SAML:2.0:nameid-format:persistent",
                                      "urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress"}));
  ASSERT_EQ(d.keyDescriptors.size(), 2u);
  EXPECT_EQ(d.keyDescriptors[0].use, "signing");
  // The certificate text is kept as it stands, line breaks and indentation included.
  std::string body;
  // Rebuilds the expected text from the PEM body. The header and footer lines are dropped, and
  // each body line gets a line feed plus the fixture's indentation in front. A final line feed and
  // indentation come before the closing tag.
  std::istringstream crt(readWholeFile(kTrust + "sp.crt"));
  for (std::string line; std::getline(crt, line);) {
    if (!line.starts_with("-----")) {
      body += "\n          " + line;
    }
  }
  EXPECT_EQ(d.keyDescriptors[0].certificate, body + "\n          ");
  EXPECT_EQ(d.keyDescriptors[1].use, "encryption");
  // The second KeyDescriptor's certificate is short text in the fixture, compared as it stands.
  EXPECT_EQ(d.keyDescriptors[1].certificate, "TUlJQw==");
}

TEST_F(IdpMetadataTest, MatchesElementsByNamespace) {
  const std::string doc = entity(
      "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:o=\"urn:other\"",
      // Not in the metadata namespace: skipped, times unchecked.
      "<o:IDPSSODescriptor validUntil=\"bad\"/>"
      "<SPSSODescriptor/>"
      "<IDPSSODescriptor>"
      "<o:SingleSignOnService Binding=\"b0\" Location=\"l0\"/>"
      "<SingleSignOnService Binding=\"b1\" Location=\"l1\"/>"
      "<KeyDescriptor use=\"signing\"><KeyInfo><ds:X509Data><ds:X509Certificate>"
      "NOTSEEN</ds:X509Certificate></ds:X509Data></KeyInfo></KeyDescriptor>"
      "<KeyDescriptor><ds:KeyInfo><ds:X509Data><ds:X509Certificate>A</ds:X509Certificate>"
      "<ds:X509Certificate>B</ds:X509Certificate></ds:X509Data></ds:KeyInfo></KeyDescriptor>"
      "<NameIDFormat> spaced </NameIDFormat><o:NameIDFormat>other</o:NameIDFormat>"
      "</IDPSSODescriptor>"
      "<IDPSSODescriptor><SingleSignOnService Binding=\"b1\" Location=\"l2\"/></IDPSSODescriptor>");
  auto md = parseEntityDescriptor(doc);
  ASSERT_TRUE(md.has_value()) << md.error().text();
  ASSERT_EQ(md->idpSSODescriptors.size(), 2u);
  const auto& d = md->idpSSODescriptors[0];
  ASSERT_EQ(d.singleSignOnServices.size(), 1u);
  // The o:-prefixed SingleSignOnService is skipped, which leaves only l1.
  EXPECT_EQ(d.singleSignOnServices[0].location, "l1");
  ASSERT_EQ(d.keyDescriptors.size(), 2u);
  EXPECT_EQ(d.keyDescriptors[0].use, "signing");
  EXPECT_EQ(d.keyDescriptors[0].certificate, "");  // KeyInfo outside the signature namespace
  EXPECT_EQ(d.keyDescriptors[1].use, "");
  // Only the first X509Certificate in X509Data is taken: A, not B.
  EXPECT_EQ(d.keyDescriptors[1].certificate, "A");
  // Text is not trimmed, and the o:NameIDFormat is skipped.
  EXPECT_EQ(d.nameIDFormats, std::vector<std::string>{" spaced "});
  // With no validUntil on the root, the record keeps the zero time.
  EXPECT_TRUE(md->validUntil.isZero());

  // The first match over the descriptors in document order wins, so l1 beats l2. b0 only appeared
  // outside the namespace, and the binding comparison is case-sensitive, so "B1" finds nothing.
  EXPECT_EQ(singleSignOnLocation(*md, "b1"), "l1");
  EXPECT_EQ(singleSignOnLocation(*md, "b0"), "");
  EXPECT_EQ(singleSignOnLocation(*md, "B1"), "");
}

// The name is checked before the namespace. EntitiesDescriptor and a prefixed SPSSODescriptor fail
// on the name. The right name with no namespace, or with a namespace differing only in case, fails
// on the namespace, which is compared byte for byte.
TEST_F(IdpMetadataTest, RefusesOtherRoots) {
  const std::string inner = entity("");
  struct Case {
    std::string doc;
    std::string want;
  };
  const Case cases[] = {
      {std::string("<EntitiesDescriptor xmlns=\"") + kMd + "\">" + inner + "</EntitiesDescriptor>",
       "expected element type <EntityDescriptor> but have <EntitiesDescriptor>"},
      {"<md:SPSSODescriptor xmlns:md=\"urn:oasis:names:tc:SAML:2.0:metadata\"/>",
       "expected element type <EntityDescriptor> but have <SPSSODescriptor>"},
      {"<EntityDescriptor entityID=\"x\"/>",
       "expected element <EntityDescriptor> in name space urn:oasis:names:tc:SAML:2.0:metadata "
       "but have no name space"},
      {"<EntityDescriptor xmlns=\"urn:oasis:names:tc:SAML:2.0:Metadata\"/>",
       "expected element <EntityDescriptor> in name space urn:oasis:names:tc:SAML:2.0:metadata "
       "but have urn:oasis:names:tc:SAML:2.0:Metadata"},
  };
  for (const auto& c : cases) {
    auto md = parseEntityDescriptor(c.doc);
    ASSERT_FALSE(md.has_value()) << c.doc;
    EXPECT_EQ(md.error().text(), c.want);
  }
}

// Each tail makes the whole-document parse fail, so the parser locates the end of the root and
// parses only up to there. The second root with a bad validUntil and the trailing DOCTYPE are
// therefore never read.
TEST_F(IdpMetadataTest, DoesNotReadPastTheRootElement) {
  for (const std::string& tail : {std::string("<EntitiesDescriptor>"), std::string("\x01\xff junk"),
                                  entity("validUntil=\"bad\""), std::string("<!DOCTYPE x>")}) {
    auto md = parseEntityDescriptor(entity("validUntil=\"2030-01-01T00:00:00Z\"") + tail);
    ASSERT_TRUE(md.has_value()) << md.error().text();
    EXPECT_EQ(md->entityID, "https://idp.test");
  }
  // A root that never closes is still refused.
  EXPECT_FALSE(parseEntityDescriptor(std::string("<EntityDescriptor xmlns=\"") + kMd + "\">junk")
                   .has_value());
}

// Empty or absent validUntil and the year-1 instant all give the zero time. "+02:00" moves the
// instant two hours earlier, ".5" adds 500 ms, and a zone-less time is read as UTC.
TEST_F(IdpMetadataTest, ReadsTheRootsValidUntilAndCacheDuration) {
  using util::Time;
  struct Case {
    std::string attributes;
    Time want;
  };
  const Time y2030 = Time::fromCivilUtc({2030, 1, 1, 0, 0, 0, 0});
  const Case accepted[] = {
      {"", Time()},
      {"validUntil=\"\"", Time()},
      {"validUntil=\"0001-01-01T00:00:00Z\"", Time()},
      {"validUntil=\"2030-01-01T00:00:00Z\"", y2030},
      {"validUntil=\"2030-01-01T00:00:00.5+02:00\"",
       y2030 - std::chrono::hours(2) + std::chrono::milliseconds(500)},
      {"validUntil=\"2030-01-01T00:00:00\"", y2030},
      {"cacheDuration=\"PT1H\"", Time()},
      {"cacheDuration=\"P1Y2M3DT4H5M6.5S\"", Time()},
      {"cacheDuration=\"-P1D\"", Time()},
  };
  for (const auto& c : accepted) {
    auto md = parseEntityDescriptor(entity(c.attributes));
    ASSERT_TRUE(md.has_value()) << c.attributes << ": " << md.error().text();
    EXPECT_EQ(md->validUntil, c.want) << c.attributes;
  }

  struct Refused {
    std::string attributes;
    std::string want;
  };
  // The duration grammar is strict. A bare P, a bare PT, a missing P, a fraction outside seconds,
  // weeks, the empty text and a year count that overflows are each refused with the parser's own
  // message.
  const Refused refused[] = {
      {"validUntil=\"2030-01-01\"", "parsing time \"2030-01-01\": expected \"T\" at \"\""},
      {"cacheDuration=\"P\"", "invalid duration (P)"},
      {"cacheDuration=\"PT\"", "invalid duration (PT)"},
      {"cacheDuration=\"1H\"", "invalid duration (1H)"},
      {"cacheDuration=\"PT1.5H\"", "invalid duration (PT1.5H)"},
      {"cacheDuration=\"P1W\"", "invalid duration (P1W)"},
      {"cacheDuration=\"\"", "invalid duration ()"},
      {"cacheDuration=\"P99999999999999999999Y\"",
       "invalid duration years (P99999999999999999999Y): parsing \"99999999999999999999\": value "
       "out of range"},
      // Attributes are read in document order; the first fault is the one reported.
      {"cacheDuration=\"P1W\" validUntil=\"x\"", "invalid duration (P1W)"},
  };
  for (const auto& c : refused) {
    auto md = parseEntityDescriptor(entity(c.attributes));
    ASSERT_FALSE(md.has_value()) << c.attributes;
    EXPECT_EQ(md.error().text(), c.want);
  }
}

// Descriptor times follow other rules than the root's: validUntil must carry a zone and may not be
// empty, and cacheDuration is a plain nanosecond count, so 3600000000000 is one hour and PT1H is
// refused.
TEST_F(IdpMetadataTest, ChecksTheTimesOfEveryRoleDescriptor) {
  const char* kDescriptors[] = {"IDPSSODescriptor",
                                "SPSSODescriptor",
                                "AuthnAuthorityDescriptor",
                                "AttributeAuthorityDescriptor",
                                "PDPDescriptor",
                                "RoleDescriptor",
                                "AffiliationDescriptor"};
  struct Case {
    std::string attributes;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {"validUntil=\"2030-01-01T00:00:00Z\" cacheDuration=\"3600000000000\"", ""},
      {"validUntil=\"2030-01-01T00:00:00.123-05:00\" cacheDuration=\"\"", ""},
      {"validUntil=\"2030-01-01T00:00:00\"",
       "parsing time \"2030-01-01T00:00:00\": expected \"Z\" or a time zone offset at \"\""},
      {"validUntil=\"\"", "parsing time \"\": expected a four-digit year at \"\""},
      {"cacheDuration=\"PT1H\"", "parsing \"PT1H\": invalid syntax"},
      {"cacheDuration=\"99999999999999999999\"",
       "parsing \"99999999999999999999\": value out of range"},
  };
  // Every case runs against all seven descriptor names, the same list the parser treats as timed
  // descriptors.
  for (const char* name : kDescriptors) {
    for (const auto& c : cases) {
      const std::string doc = entity("", std::string("<") + name + " " + c.attributes + "/>");
      auto md = parseEntityDescriptor(doc);
      if (c.want.empty()) {
        EXPECT_TRUE(md.has_value()) << doc << ": " << md.error().text();
      } else {
        ASSERT_FALSE(md.has_value()) << doc;
        EXPECT_EQ(md.error().text(), c.want) << name;
      }
    }
  }
}

// A TCP listener on loopback that only counts whether anyone connected.
class ConnectionCounter {
 public:
  // sin_port stays 0 from the zeroing, so the kernel picks a free port, which getsockname reads
  // back. The socket is non-blocking, so accept never waits.
  ConnectionCounter() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~ConnectionCounter() { ::close(fd_); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  bool connected() const {
    // With nothing queued, accept fails at once; any queued connection means something reached the
    // listener.
    int c = ::accept(fd_, nullptr, nullptr);
    if (c >= 0) {
      ::close(c);
      return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(IdpMetadataTest, RefusesHostileDocumentsWithoutReadingFilesOrConnecting) {
  ConnectionCounter peer;
  const std::string secretPath = kTrust + "sp.key";
  const std::string body = "<SPSSODescriptor/>";
  // Each entity e_i repeats the previous one ten times over a 16-character base, so expanding e11
  // would give 16 × 10^11 characters.
  std::string bomb = "<!DOCTYPE EntityDescriptor [<!ENTITY a \"aaaaaaaaaaaaaaaa\">";
  for (int i = 1; i < 12; ++i) {
    std::string prev = "&e" + std::to_string(i - 1) + ";";
    if (i == 1) {
      prev = "&a;";
    }
    bomb += "<!ENTITY e" + std::to_string(i) + " \"" + prev + prev + prev + prev + prev + prev +
            prev + prev + prev + prev + "\">";
  }
  bomb += "]>" + entity("", "&e11;");
  // 100000 nested <a> elements that are never closed, so the root never ends either.
  std::string deep = std::string("<EntityDescriptor xmlns=\"") + kMd + "\">";
  for (int i = 0; i < 100000; ++i) {
    deep += "<a>";
  }
  // A raw 0xE9 byte on its own is not valid UTF-8.
  const std::string latin1 = entity("", "<Extensions>caf\xe9</Extensions>");
  // The last cases are a UTF-16 document with a byte order mark, 65u << 20 = 68157440 bytes of
  // leading spaces, the empty string and plain text.
  const std::string cases[] = {
      "<!DOCTYPE EntityDescriptor SYSTEM \"" + peer.url("/x.dtd") + "\">" + entity(""),
      "<!DOCTYPE EntityDescriptor [<!ENTITY x SYSTEM \"file://" + secretPath + "\">]>" +
          entity("", "<Extensions>&x;</Extensions>"),
      "<!DOCTYPE EntityDescriptor [<!ENTITY x SYSTEM \"" + peer.url("/e") + "\">]>" +
          entity("", "<Extensions>&x;</Extensions>"),
      "<!DOCTYPE EntityDescriptor [<!ENTITY % p SYSTEM \"" + peer.url("/p") + "\"> %p;]>" +
          entity(""),
      bomb,
      deep,
      latin1,
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + entity(""),
      // UTF-16 with a byte order mark.
      std::string("\xff\xfe<\0E\0/\0>\0", 10),
      std::string(65u << 20, ' ') + entity(""),
      "",
      "not xml",
  };
  for (const auto& doc : cases) {
    auto md = parseEntityDescriptor(doc);
    EXPECT_FALSE(md.has_value()) << doc.substr(0, 120);
    if (!md.has_value()) {
      // No error text may carry the key file's contents; the check looks for its PEM header text.
      EXPECT_EQ(md.error().text().find("BEGIN RSA"), std::string::npos);
    }
  }
  // None of the DTD or entity URLs may have led to a connection to the listener.
  EXPECT_FALSE(peer.connected());
}

}  // namespace
}  // namespace ostrane::saml

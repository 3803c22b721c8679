/*
 * Tests the SP metadata writer: a full golden document built by buildSPMetadata for a provider
 * with a certificate at a fixed instant, a hand-built SPEntityDescriptor whose values need XML
 * escaping and byte repair, and a refused expiry year that has five digits. Each test serializes
 * with serializeSPMetadata and compares the exact output text, so whitespace, attribute order and
 * escaping are all under test.
 */
#include "saml/sp_metadata.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "crypto/crypto.h"
#include "http/url.h"
#include "util/testing/files.h"

namespace ostrane::saml {
namespace {

// Paths are built from the OSTRANE_TESTDATA_DIR macro set by the build, plus the "login"
// subdirectory.
std::string readTestFile(const std::string& name) {
  return util::testing::readWholeFile(std::string(OSTRANE_TESTDATA_DIR) + "/login/" + name);
}

using util::testing::pemBody;

// `golden` with each "CERTIFICATE" replaced by `body`.
std::string withCertificate(std::string golden, const std::string& body) {
  // The search restarts from the start of the string after each replacement; the 11 in the next
  // line is the length of "CERTIFICATE", so exactly that placeholder is cut out.
  for (size_t at; (at = golden.find("CERTIFICATE")) != std::string::npos;) {
    golden.replace(at, 11, body);
  }
  return golden;
}

// Only the metadata and ACS URLs are set; the golden output shows the entityID is the metadata
// URL.
ServiceProvider fixedServiceProvider(const std::string& base) {
  ServiceProvider sp;
  sp.metadataURL = *http::parseUrl(base + "/saml/metadata");
  sp.acsURL = *http::parseUrl(base + "/saml/acs");
  return sp;
}

// 2024-03-05T14:07:09.999512345Z: 48 hours on, the millisecond rounding carries into the seconds.
const util::Time kNow = util::Time::fromCivilUtc({2024, 3, 5, 14, 7, 9, 999'512'345});

TEST(SPMetadata, DefaultDocumentWithCertificate) {
  // The PEM body is both the source of the certificate and the text expected inside each
  // X509Certificate element, so the golden document stays independent of the key file.
  const std::string body = pemBody(readTestFile("sp-cert.pem"));
  ServiceProvider sp = fixedServiceProvider("https://sp.example.com:8443");
  util::Result<std::string> der = crypto::base64Decode(body);
  ASSERT_TRUE(der.has_value());
  util::Result<crypto::X509Ptr> cert = crypto::parseCertificateDer(*der);
  ASSERT_TRUE(cert.has_value()) << cert.error().text();
  sp.cert = std::move(*cert);

  // With validUntil 48 hours after kNow, the EntityDescriptor prints it to whole seconds
  // (…:09.9995… becomes …:10Z) while the SPSSODescriptor keeps all nine fractional digits. The
  // same certificate appears under both the signing and the encryption KeyDescriptor.
  util::Result<std::string> doc = serializeSPMetadata(buildSPMetadata(sp, kNow));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(
      *doc,
      withCertificate(
          R"xml(<EntityDescriptor xmlns="urn:oasis:names:tc:SAML:2.0:metadata" validUntil="2024-03-07T14:07:10Z" entityID="https://sp.example.com:8443/saml/metadata">
  <SPSSODescriptor xmlns="urn:oasis:names:tc:SAML:2.0:metadata" validUntil="2024-03-07T14:07:09.999512345Z" protocolSupportEnumeration="urn:oasis:names:tc:SAML:2.0:protocol" AuthnRequestsSigned="false" WantAssertionsSigned="true">
    <KeyDescriptor use="signing">
      <KeyInfo xmlns="http://www.w3.org/2000/09/xmldsig#">
        <X509Data>
          <X509Certificate>CERTIFICATE</X509Certificate>
        </X509Data>
      </KeyInfo>
    </KeyDescriptor>
    <KeyDescriptor use="encryption">
      <KeyInfo xmlns="http://www.w3.org/2000/09/xmldsig#">
        <X509Data>
          <X509Certificate>CERTIFICATE</X509Certificate>
        </X509Data>
      </KeyInfo>
      <EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes128-cbc"></EncryptionMethod>
      <EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes192-cbc"></EncryptionMethod>
      <EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes256-cbc"></EncryptionMethod>
      <EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#rsa-oaep-mgf1p"></EncryptionMethod>
    </KeyDescriptor>
    <SingleLogoutService Binding="urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST" Location=""></SingleLogoutService>
    <AssertionConsumerService Binding="urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST" Location="https://sp.example.com:8443/saml/acs" index="1"></AssertionConsumerService>
  </SPSSODescriptor>
</EntityDescriptor>)xml",
          body));
}

// The descriptor is built by hand, bypassing buildSPMetadata, so only the serializer's escaping
// and defaults are under test; a default SPSSODescriptor prints an empty
// protocolSupportEnumeration and both signing flags as false.
TEST(SPMetadata, EscapesEveryValueAndKeepsTheDocumentWellFormed) {
  SPEntityDescriptor doc;
  // Every character that attribute escaping treats specially, in one value: per the expected text,
  // & < > " ' become named or decimal references, and tab, LF and CR become hexadecimal references
  // so they survive attribute-value normalization.
  doc.entityID = "a&b<c>d\"e'f\tg\nh\ri";
  doc.validUntil = util::Time::fromCivilUtc({2024, 1, 2, 3, 4, 5, 0});
  SPSSODescriptor sso;
  sso.validUntil = doc.validUntil;
  // A control character and bytes that are not UTF-8 become U+FFFD; valid UTF-8 stays.
  sso.nameIDFormats = {std::string("x\x01y\xff\xc3z\xc3\xa9\xed\xa0\x80")};
  // The ACS Location carries markup characters, checking that escaping is applied to nested
  // elements' attributes and not only to the root's.
  sso.assertionConsumerServices.push_back({"b", "l<&>", 2});
  doc.spSSODescriptors.push_back(sso);

  util::Result<std::string> xml = serializeSPMetadata(doc);
  ASSERT_TRUE(xml.has_value());
  EXPECT_EQ(*xml,
            "<EntityDescriptor xmlns=\"urn:oasis:names:tc:SAML:2.0:metadata\" "
            "validUntil=\"2024-01-02T03:04:05Z\" "
            "entityID=\"a&amp;b&lt;c&gt;d&#34;e&#39;f&#x9;g&#xA;h&#xD;i\">\n"
            "  <SPSSODescriptor xmlns=\"urn:oasis:names:tc:SAML:2.0:metadata\" "
            "validUntil=\"2024-01-02T03:04:05Z\" protocolSupportEnumeration=\"\" "
            "AuthnRequestsSigned=\"false\" WantAssertionsSigned=\"false\">\n"
            "    <NameIDFormat>x\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBDz\xC3\xA9"
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD</NameIDFormat>\n"
            "    <AssertionConsumerService Binding=\"b\" Location=\"l&lt;&amp;&gt;\" "
            "index=\"2\"></AssertionConsumerService>\n"
            "  </SPSSODescriptor>\n"
            "</EntityDescriptor>");
}

// Year 10000 needs five digits, so serialization must fail rather than print the timestamp.
TEST(SPMetadata, RefusesAnExpiryBeyondFourDigitYears) {
  SPEntityDescriptor doc;
  doc.validUntil = util::Time::fromCivilUtc({10000, 1, 1, 0, 0, 0, 0});
  EXPECT_FALSE(serializeSPMetadata(doc).has_value());
}

}  // namespace
}  // namespace ostrane::saml

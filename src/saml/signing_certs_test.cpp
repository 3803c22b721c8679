#include "saml/signing_certs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "crypto/crypto.h"

namespace ostrane::saml {
namespace {

// The Base64 body of a PEM certificate file, as one line.
std::string body(const std::string& name) {
  std::ifstream in(std::string(OSTRANE_TESTDATA_DIR) + "/xmlsec/keys/" + name);
  std::string line;
  std::string out;
  while (std::getline(in, line)) {
    if (line.find("-----") == std::string::npos) {
      out += line;
    }
  }
  return out;
}

const std::string kIdp = body("idp.crt");
const std::string kOther = body("other.crt");

IDPSSODescriptor sso(std::vector<KeyDescriptor> keys) {
  IDPSSODescriptor d;
  d.keyDescriptors = std::move(keys);
  return d;
}

// What the lookup yields, as the certificate bodies found or the error text.
std::string lookup(std::vector<IDPSSODescriptor> descriptors) {
  EntityDescriptor idp;
  idp.idpSSODescriptors = std::move(descriptors);
  auto certs = idpSigningCertificates(idp);
  if (!certs) {
    return "error: " + certs.error().text();
  }
  std::string out;
  for (const auto& c : *certs) {
    const std::string b = crypto::base64Encode(crypto::certificateDer(c.get()));
    out += b == kIdp ? "idp " : b == kOther ? "other " : "unknown ";
  }
  return out;
}

TEST(IdpSigningCertificates, CollectsInOrder) {
  // Signing descriptors win over those without use, in document order over all descriptors.
  EXPECT_EQ(lookup({sso({{"encryption", kOther}, {"signing", kIdp}, {"", kOther}}),
                    sso({{"signing", kOther}})}),
            "idp other ");
  // Without any, the first non-empty certificate without use from each descriptor.
  EXPECT_EQ(lookup({sso({{"", ""}, {"", kOther}, {"", kIdp}}), sso({{"encryption", kOther}}),
                    sso({{"", kIdp}})}),
            "other idp ");
  // White space anywhere in the body is dropped.
  std::string wrapped = "\n    ";
  for (size_t i = 0; i < kIdp.size(); i += 64) {
    wrapped += kIdp.substr(i, 64) + "\r\n\t \f";
  }
  EXPECT_EQ(lookup({sso({{"signing", wrapped}})}), "idp ");
}

TEST(IdpSigningCertificates, Refusals) {
  const std::string none = "error: cannot find any signing certificate in the IDP SSO descriptor";
  EXPECT_EQ(lookup({}), none);
  EXPECT_EQ(lookup({sso({{"encryption", kIdp}, {"Signing", kIdp}, {"", ""}})}), none);

  const std::string badBase64 = lookup({sso({{"signing", kIdp}, {"signing", "MIIC!" + kIdp}})});
  EXPECT_TRUE(badBase64.starts_with("error: cannot parse certificate: ")) << badBase64;
  EXPECT_GT(badBase64.size(), std::string("error: cannot parse certificate: ").size());

  // An empty signing certificate is collected, and fails to parse as X.509 (not as Base64).
  const std::string empty = lookup({sso({{"signing", ""}, {"encryption", kIdp}})});
  EXPECT_TRUE(empty.starts_with("error: ")) << empty;
  EXPECT_FALSE(empty.starts_with("error: cannot parse certificate: ")) << empty;
  EXPECT_NE(empty, none);
}

}  // namespace
}  // namespace ostrane::saml

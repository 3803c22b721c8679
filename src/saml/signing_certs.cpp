/*
 * Collects the IDP's signing certificates from its metadata record. It first gathers pointers to
 * the chosen certificate texts, then strips each text of white space, Base64-decodes it and parses
 * it as DER X.509, stopping at the first failure.
 */
#include "saml/signing_certs.h"

#include <string>

#include "crypto/crypto.h"

namespace ostrane::saml {

namespace {

// Metadata documents wrap and indent certificate bodies freely.
std::string withoutWhiteSpace(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Space, tab, line feed, carriage return and form feed are dropped; any other byte, vertical
    // tab included, is left for the decoder.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

util::Result<std::vector<crypto::X509Ptr>> idpSigningCertificates(const EntityDescriptor& idp) {
  // The pointers stay valid because `idp` is only read for the length of the call.
  std::vector<const std::string*> texts;
  for (const IDPSSODescriptor& sso : idp.idpSSODescriptors) {
    for (const KeyDescriptor& kd : sso.keyDescriptors) {
      // The comparison is exact, so a use of "Signing" does not count.
      if (kd.use == "signing") {
        texts.push_back(&kd.certificate);
      }
    }
  }
  if (texts.empty()) {
    for (const IDPSSODescriptor& sso : idp.idpSSODescriptors) {
      for (const KeyDescriptor& kd : sso.keyDescriptors) {
        if (kd.use.empty() && !kd.certificate.empty()) {
          texts.push_back(&kd.certificate);
          // The break leaves only the inner loop: with descriptors {"",""},{"",X},{"",Y} and
          // {"",Y}, the texts become X then Y.
          break;
        }
      }
    }
  }
  if (texts.empty()) {
    return util::fail("cannot find any signing certificate in the IDP SSO descriptor");
  }
  std::vector<crypto::X509Ptr> certs;
  certs.reserve(texts.size());
  for (const std::string* text : texts) {
    auto der = crypto::base64Decode(withoutWhiteSpace(*text));
    if (!der) {
      return util::fail("cannot parse certificate: " + der.error().text());
    }
    auto cert = crypto::parseCertificateDer(*der);
    if (!cert) {
      return std::unexpected(cert.error());
    }
    certs.push_back(std::move(*cert));
  }
  return certs;
}

}  // namespace ostrane::saml

/*
 * Builds and serves the SP's SAML metadata. spMetadata takes the SAML layer's default document and
 * trims its key descriptors, single-logout services and NameID formats to match the configuration.
 * handleMetadata builds that document for the current time and serializes it. It then chooses
 * download or inline headers from the "view" query parameter and writes the declaration line, the
 * document and a final line feed as three separate writes. Content-Length is computed beforehand
 * from those three parts, so it must stay in step with the write loop.
 */
#include "sp/metadata.h"

#include <algorithm>
#include <string>
#include <utility>

#include "http/url.h"
#include "sp/error.h"
#include "sp/keys.h"

namespace ostrane::sp {

namespace {

// The line is 39 bytes including its newline, and those bytes are counted in Content-Length.
constexpr std::string_view kXmlDeclarationLine = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

}  // namespace

saml::SPEntityDescriptor spMetadata(const saml::ServiceProvider& sp, util::Time now,
                                    bool encryptionCertificateConfigured,
                                    const NameIDFormat& nameIDFormat) {
  saml::SPEntityDescriptor doc = saml::buildSPMetadata(sp, now);
  for (saml::SPSSODescriptor& sso : doc.spSSODescriptors) {
    // The single-logout service is removed from every descriptor, whatever the configuration.
    sso.singleLogoutServices.clear();
    if (encryptionCertificateConfigured) {
      // The IDP only encrypts for the SP; it never verifies an SP signature.
      auto signing =
          std::find_if(sso.keyDescriptors.begin(), sso.keyDescriptors.end(),
                       [](const saml::SPKeyDescriptor& k) { return k.use == "signing"; });
      // Only the first KeyDescriptor marked "signing" is erased, which leaves the encryption one
      // in place.
      if (signing != sso.keyDescriptors.end()) {
        sso.keyDescriptors.erase(signing);
      }
    } else {
      // Without a configured certificate no key is published, even if sp holds a loaded
      // certificate.
      sso.keyDescriptors.clear();
    }
    NameIDFormat::Urn format = nameIDFormat.AsNameIDFormat();
    // A word that names no format (empty, or a different case such as "EmailAddress") leaves the
    // SAML layer's list as it is.
    if (format.specified) {
      sso.nameIDFormats = {std::move(format.urn)};
    }
  }
  return doc;
}

void handleMetadata(http::ResponseWriter& w, const http::Request& req,
                    const saml::ServiceProvider& sp) {
  const bool certificateConfigured =
      !certificateField(DefaultConfig.SP.EncryptionCertificate).empty();
  const saml::SPEntityDescriptor doc =
      spMetadata(sp, util::Time::now(), certificateConfigured, DefaultConfig.SP.NameIDFormat);
  util::Result<std::string> body = saml::serializeSPMetadata(doc);
  if (!body) {
    return handleError(w, req, "write metadata response", body.error());
  }

  http::Headers& headers = w.header();
  // Only the first "view" value counts, and only whether it is empty: "view=0" and "view=false"
  // still give inline, while "view=&view=1" gives a download.
  if (!http::firstValue(http::parseQuery(req.url.rawQuery).values, "view").empty()) {
    headers.set("Content-Type", "application/xml; charset=utf-8");
  } else {
    headers.set("Content-Type", "application/samlmetadata+xml; charset=utf-8");
    headers.set("Content-Disposition", "attachment; filename=\"korvane-metadata.xml\"");
  }
  // The length is the 39-byte declaration, plus the document, plus 1 for the final line feed.
  headers.set("Content-Length", std::to_string(kXmlDeclarationLine.size() + body->size() + 1));

  for (std::string_view part :
       {kXmlDeclarationLine, std::string_view(*body), std::string_view("\n")}) {
    util::Status written = w.write(part);
    // A failure here comes after the status line and some body bytes have gone out, so the error
    // path can only append its text.
    if (!written) {
      return handleError(w, req, "write metadata response", written.error());
    }
  }
}

}  // namespace ostrane::sp

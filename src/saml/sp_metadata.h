// The SP's own SAML 2.0 metadata: the default document built from the service-provider object, as
// a small tree the caller may trim, and its serialisation with two-space indentation.
//
// The serialised form is what an IDP administrator downloads, so its layout is fixed: every
// namespaced element carries its own xmlns, elements are never closed with "/>", and values escape
// & < > " ' tab, line feed and carriage return as &amp; &lt; &gt; &#34; &#39; &#x9; &#xA; &#xD;.
//
// Plain values and pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "saml/service_provider.h"
#include "util/error.h"
#include "util/time.h"

namespace ostrane::saml {

inline constexpr char kXmlEncAes128Cbc[] = "http://www.w3.org/2001/04/xmlenc#aes128-cbc";
inline constexpr char kXmlEncAes192Cbc[] = "http://www.w3.org/2001/04/xmlenc#aes192-cbc";
inline constexpr char kXmlEncAes256Cbc[] = "http://www.w3.org/2001/04/xmlenc#aes256-cbc";
inline constexpr char kXmlEncRsaOaepMgf1p[] = "http://www.w3.org/2001/04/xmlenc#rsa-oaep-mgf1p";

struct SPKeyDescriptor {
  std::string use;                             // "signing" or "encryption"
  std::string certificate;                     // Base64 DER, intermediates' DER appended
  std::vector<std::string> encryptionMethods;  // Algorithm identifiers, in order
};

struct SPEndpoint {
  std::string binding;
  std::string location;
  std::string responseLocation;  // written only when not empty
};

struct SPIndexedEndpoint {
  std::string binding;
  std::string location;
  int index = 0;
};

struct SPSSODescriptor {
  util::Time validUntil;  // written with up to nine fraction digits
  std::string protocolSupportEnumeration;
  bool authnRequestsSigned = false;
  bool wantAssertionsSigned = false;
  std::vector<SPKeyDescriptor> keyDescriptors;
  std::vector<SPEndpoint> singleLogoutServices;
  std::vector<std::string> nameIDFormats;
  std::vector<SPIndexedEndpoint> assertionConsumerServices;
};

struct SPEntityDescriptor {
  std::string entityID;
  util::Time validUntil;  // written rounded to the millisecond
  std::vector<SPSSODescriptor> spSSODescriptors;
};

// How long a metadata document is valid for.
inline constexpr std::chrono::hours kSPMetadataValidity{48};

// The default metadata of `sp` at `now`: valid for 48 hours; with the SP's certificate a signing
// and an encryption KeyDescriptor; a SingleLogoutService with an empty location; no NameIDFormat;
// one HTTP-POST AssertionConsumerService at the ACS URL with index 1.
SPEntityDescriptor buildSPMetadata(const ServiceProvider& sp, util::Time now);

// The document with two-space indentation, without an XML declaration or a final line feed.
// Fails when a validUntil instant lies outside the years 0 to 9999, which XML dates cannot hold.
util::Result<std::string> serializeSPMetadata(const SPEntityDescriptor& doc);

}  // namespace ostrane::saml

// The IDP metadata record: what the SP reads from the one trusted IDP's SAML metadata
// `EntityDescriptor`, and nothing more.
//
// A record belongs to one request; it is a plain value.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/time.h"

namespace ostrane::saml {

inline constexpr char kBindingHTTPPost[] = "urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST";
inline constexpr char kBindingHTTPRedirect[] =
    "urn:oasis:names:tc:SAML:2.0:bindings:HTTP-Redirect";

struct Endpoint {
  std::string binding;
  std::string location;
};

struct KeyDescriptor {
  std::string use;          // may be empty
  std::string certificate;  // text of KeyInfo/X509Data/X509Certificate (XML Signature namespace)
};

struct IDPSSODescriptor {
  std::vector<Endpoint> singleSignOnServices;
  std::vector<std::string> nameIDFormats;
  std::vector<KeyDescriptor> keyDescriptors;
};

struct EntityDescriptor {
  std::string entityID;
  util::Time validUntil;                  // the zero time until defaulted
  std::chrono::nanoseconds cacheDuration{0};  // read and checked for form only
  std::vector<IDPSSODescriptor> idpSSODescriptors;
};

// Reads a SAML metadata document whose root is an `EntityDescriptor` in the metadata namespace.
// The bytes must be well-formed UTF-8 XML (parsed by xml::parse: no DTD, no entities, no network);
// what follows the end of the root element is not read. Errors: the XML reader's; for another
// root, "expected element type <EntityDescriptor> but have <X>", or for the right name in another
// namespace "expected element <EntityDescriptor> in name space urn:oasis:names:tc:SAML:2.0:metadata
// but have N" (N the namespace, or "no name space"); the date-time, duration and number parsers'
// errors for the root's `validUntil` (zoned or zone-less, rounded to the millisecond; empty or
// absent gives the zero time) and `cacheDuration` (ISO 8601), and for the `validUntil` (zoned
// only) and `cacheDuration` (nanosecond count) of the role and affiliation descriptors. The
// record's `validUntil` is left as read, the zero time included.
util::Result<EntityDescriptor> parseEntityDescriptor(std::string_view bytes);

// The Location of the first SingleSignOnService, over the descriptors in document order, whose
// Binding equals `binding` byte for byte; empty when none does.
std::string singleSignOnLocation(const EntityDescriptor& idp, std::string_view binding);

}  // namespace ostrane::saml

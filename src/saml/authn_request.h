// The SAML 2.0 AuthnRequest that starts an SP-initiated login, and its two deliveries: the
// HTTP-Redirect binding (raw DEFLATE, Base64, query parameters of the IDP's location) and the
// HTTP-POST binding (an auto-submitting HTML form).
//
// The document is written by hand rather than through a general XML library because the IDP sees
// its exact bytes: attribute order, namespace prefixes, escaping and the IssueInstant form are
// fixed. It is never signed.
//
// Plain values and pure functions apart from the random ID and the clock; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "saml/service_provider.h"
#include "util/error.h"
#include "util/time.h"

namespace ostrane::saml {

// What the form page's action becomes when the IDP's location has a scheme other than http, https
// or mailto: an address that browsers refuse to load, so the page cannot carry script.
inline constexpr char kBlockedFormAction[] = "about:invalid#blocked";

struct AuthnRequest {
  std::string id;           // "id-" and 40 lower-case hex digits
  util::Time issueInstant;  // written with milliseconds cut
  std::string destination;  // left out of the document when empty
  std::string assertionConsumerServiceURL;
  std::string issuer;        // the SP's entity ID (its metadata URL)
  std::string nameIDFormat;  // a NameID-format URN; the unspecified URN and the
                             // empty text both leave Format out
};

// A fresh request ID: "id-" followed by 20 bytes of the secure random source in lower-case hex.
util::Result<std::string> newRequestID();

// A request from the SP's settings to `destination`, with a fresh ID and the current time. Fails
// only when the random source does.
util::Result<AuthnRequest> makeAuthnRequest(const ServiceProvider& sp,
                                            std::string_view destination);

// The request as compact UTF-8 XML without a declaration.
std::string authnRequestXML(const AuthnRequest& request);

// `bytes` compressed with raw DEFLATE (no zlib or gzip wrapper) at level 9.
util::Result<std::string> deflateRaw(std::string_view bytes);

// The URL that carries the request by the HTTP-Redirect binding: the destination with its query
// parameters, "SAMLRequest" and, when `relayState` is not empty, "RelayState" (each replacing any
// of that name), keys sorted, form-encoded. Fails when the destination does not parse as a URL.
util::Result<std::string> redirectURL(const AuthnRequest& request, std::string_view relayState);

// The HTML page that posts the request by the HTTP-POST binding; one line, no line feed.
std::string postFormPage(const AuthnRequest& request, std::string_view relayState);

}  // namespace ostrane::saml

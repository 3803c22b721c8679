// The steps of HandleSSO (sp/sp.h) that come before routing, exposed for tests: the SP's public
// URLs, the IDP metadata, the key material and the service-provider object of one request.
//
// Threads: safe for concurrent requests; see sp/keys.h for the one shared write.
#pragma once

#include <expected>
#include <string>

#include "http/types.h"
#include "saml/service_provider.h"
#include "util/error.h"

namespace ostrane::sp {

// A step before routing that failed: what was being attempted (for the log) and why.
struct StepFailure {
  std::string action;
  util::Error err;
};

// Builds the service-provider object for `req`, in this order, from `DefaultConfig`: the base URL
// (the "X-Saml-Base-Uri" header parsed as a URL reference, else the request's URL completed with
// the Host header and the scheme of the connection; path, query and fragment dropped), the ACS
// and metadata URLs (the base's text, the base path, "/acs" or "/metadata"), the IDP metadata
// from a new factory, the SP key and certificate, and the NameID-format URN. Fails at the first
// step that fails, with that step's action: "parse '<text>' as a URL", "determine IDP metadata"
// or "encryption error".
std::expected<saml::ServiceProvider, StepFailure> assembleServiceProvider(const http::Request& req);

}  // namespace ostrane::sp

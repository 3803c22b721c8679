// The login start: GET of the base path builds a SAML AuthnRequest, records its ID with Ostrane's
// opaque "state" in the request-ID cache, and sends the browser to the IDP by redirect or by an
// auto-submitting form. When only the IDP may start logins, it just redirects to the IDP.
//
// The state never leaves the SP: the relay state that travels to the IDP and back is the request
// ID. Safe from any number of request threads; the only shared data touched is the cache, which
// has its own lock.
#pragma once

#include "http/types.h"
#include "saml/service_provider.h"
#include "sp/id_cache.h"

namespace ostrane::sp {

// Starts a login for `req` and finishes the response, directly or through the error path. Reads
// the initiation policy and the binding from DefaultConfig and stores in IDs().
void handleSSOStart(http::ResponseWriter& w, const http::Request& req,
                    const saml::ServiceProvider& sp);

// The same, storing in `ids`.
void handleSSOStart(http::ResponseWriter& w, const http::Request& req,
                    const saml::ServiceProvider& sp, idCache& ids);

}  // namespace ostrane::sp

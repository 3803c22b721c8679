// The error path of the SSO code: every failure while handling a request ends here.
//
// Keeps no state; safe to call from several request threads at once.
#pragma once

#include <string_view>

#include "http/types.h"
#include "util/error.h"

namespace ostrane::sp {

// Logs the failure on the standard logger as "SAML handling error trying to <action>: <error>"
// and answers `req`: on the metadata route (by path alone, any method) with 500 "Unable to obtain
// metadata", elsewhere through `ErrorHandler`. An invalid-response error is replaced by its cause
// and a bad-status error by "bad status returned: <status>", so that Ostrane and the log see the
// specific failure. `action` names the failed step and reaches only the log. The caller stops
// handling the request afterwards.
void handleError(http::ResponseWriter& w, const http::Request& req, std::string_view action,
                 const util::Error& err);

// The request's URL path with every trailing "/" removed ("/" becomes the empty text): the form
// in which routes are compared.
std::string_view routePath(const http::Request& req);

}  // namespace ostrane::sp

/*
 * Starts a SAML login from the SP side. It builds an AuthnRequest addressed to the IDP's single
 * sign-on service and records the request ID, together with the caller's "state" query value, in
 * the request-ID cache. It then hands the browser to the IDP, either by a 301 redirect that
 * carries the encoded request or by an auto-submitting HTML form. If the configuration forbids
 * SP-initiated logins, it only redirects to the IDP's HTTP-Redirect location. Each failure goes to
 * handleError with an action phrase, and the handler writes nothing further after it.
 */
#include "sp/login.h"

#include <string>

#include "http/url.h"
#include "saml/authn_request.h"
#include "saml/idp_metadata.h"
#include "sp/config.h"
#include "sp/error.h"
#include "util/log.h"

namespace ostrane::sp {

void handleSSOStart(http::ResponseWriter& w, const http::Request& req,
                    const saml::ServiceProvider& sp) {
  // Uses the process-wide cache returned by IDs().
  handleSSOStart(w, req, sp, IDs());
}

void handleSSOStart(http::ResponseWriter& w, const http::Request& req,
                    const saml::ServiceProvider& sp, idCache& ids) {
  // When the SP may not initiate, nothing is built, cached or logged, and the HTTP-Redirect
  // location is used even if the POST binding is configured.
  if (!DefaultConfig.SSOInitiation.CanSPInitiate()) {
    const std::string location = saml::singleSignOnLocation(sp.idp, saml::kBindingHTTPRedirect);
    // An empty Location would send the browser back into the SP's own directory.
    if (location.empty()) {
      return handleError(
          w, req, "redirect to the IDP",
          util::Error::plain(
              "the IDP lists no single sign-on service for the HTTP-Redirect binding"));
    }
    return http::redirect(w, req, location, 301);
  }

  // A ServiceProvider without its own logger falls back to the shared SAML logger.
  util::Logger& logger = sp.logger != nullptr ? *sp.logger : util::samlLogger();
  logger.print("Creating authentication request");

  // The binding flag decides both which IDP location becomes the Destination and how the request
  // is delivered.
  const bool post = DefaultConfig.IDP.SingleSignOnPostBinding;
  const std::string destination = saml::singleSignOnLocation(
      sp.idp, post ? saml::kBindingHTTPPost : saml::kBindingHTTPRedirect);
  util::Result<saml::AuthnRequest> request = saml::makeAuthnRequest(sp, destination);
  if (!request) {
    return handleError(w, req, "create an authentication request", request.error());
  }

  // This is the first decoded "state" value, and it is empty when the parameter is absent; it is
  // only stored in the cache and is never sent.
  std::string state = http::firstValue(http::parseQuery(req.url.rawQuery).values, "state");

  // The redirect is encoded before anything is stored, so a location that cannot carry it fails
  // every login alike instead of filling the cache with requests that never left.
  std::string location;
  if (!post) {
    // The request ID doubles as the RelayState, so the IDP echoes back the cache key rather than
    // the state.
    util::Result<std::string> url = saml::redirectURL(*request, request->id);
    if (!url) {
      return handleError(w, req, "encode the authentication request as a redirect", url.error());
    }
    location = std::move(*url);
  }

  // This runs before any byte is written, so a refused entry (for example, a full cache) leaves
  // the response untouched for the error path.
  if (!ids.putState(request->id, std::move(state))) {
    return handleError(w, req, "log in",
                       util::Error::plain("too many open authentication requests"));
  }

  if (post) {
    logger.print("Returning authentication request as POST");
    w.header().set("Content-Type", "text/html");
    // If this write fails, the cache entry stays behind, because it was stored before the write.
    util::Status written = w.write(saml::postFormPage(*request, request->id));
    if (!written) {
      return handleError(w, req, "write authentication request", written.error());
    }
    return;
  }
  logger.print("Returning authentication request as redirect");
  http::redirect(w, req, location, 301);
}

}  // namespace ostrane::sp

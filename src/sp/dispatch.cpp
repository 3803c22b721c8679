/*
 * Handles every SAML request. HandleSSO points the flow logger at standard error under Debug, logs
 * the decoded path, assembles the per-request service provider, and only then routes by path and
 * method. Because assembly comes first, a failed URL, metadata or key step goes through
 * handleError even for paths the router would answer with 404 or 405. Routing reads
 * DefaultConfig.SP on each call, so the three paths follow BaseURLPath.
 */
#include "sp/dispatch.h"

#include <unistd.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "http/url.h"
#include "saml/service_provider.h"
#include "sp/config.h"
#include "sp/error.h"
#include "sp/idp_metadata.h"
#include "sp/keys.h"
#include "sp/login.h"
#include "sp/metadata.h"
#include "sp/sp.h"
#include "util/log.h"

namespace ostrane::sp {

AssertionHandlerFunc AssertionHandler;
ErrorHandlerFunc ErrorHandler;

namespace {

// scheme ":" ["//" authority] of a URL, dropping what identifies a resource below it.
http::Url baseOf(http::Url url) {
  // Both the decoded and raw forms of path, query and fragment are cleared, along with forceQuery,
  // so only scheme and authority print and the configured paths can be appended to the text.
  url.path.clear();
  url.rawPath.clear();
  url.forceQuery = false;
  url.rawQuery.clear();
  url.fragment.clear();
  url.rawFragment.clear();
  return url;
}

// Consuming responses is not built yet; until it is, the route answers through the error path so
// that Ostrane gets a JSON error record.
void handleSSOFinishPending(http::ResponseWriter& w, const http::Request& req,
                            const saml::ServiceProvider& /*serviceProvider*/) {
  handleError(w, req, "read assertion from SAML response",
              util::Error::plain("assertion consumption is not available yet"));
}

// Paths compare byte for byte once trailing slashes are gone, so B and B + "/" are one route;
// methods compare exactly, so HEAD is not GET.
void route(http::ResponseWriter& w, const http::Request& req,
           const saml::ServiceProvider& serviceProvider) {
  // Trailing slashes are already gone here, so "/saml//" matches the base "/saml".
  const std::string_view path = routePath(req);
  const SPConfig& config = DefaultConfig.SP;
  std::string_view method;
  void (*operation)(http::ResponseWriter&, const http::Request&, const saml::ServiceProvider&);
  // The path is chosen before the method is checked, so a known path with the wrong method gives
  // 405, and an unknown path gives 404 whatever the method.
  if (path == config.GetInitiationURL()) {
    method = "GET";
    operation = handleSSOStart;
  } else if (path == config.GetACSURL()) {
    method = "POST";
    operation = handleSSOFinishPending;
  } else if (path == config.GetMetadataURL()) {
    method = "GET";
    operation = handleMetadata;
  } else {
    http::replyText(w, 404, "404 page not found");
    return;
  }
  if (req.method != method) {
    http::replyText(w, 405, "405 method not allowed");
    return;
  }
  operation(w, req, serviceProvider);
}

}  // namespace

std::expected<saml::ServiceProvider, StepFailure> assembleServiceProvider(
    const http::Request& req) {
  http::Url start;
  // A non-empty header wins over the request URL. A header such as a bare host name parses as a
  // path-only reference, so baseOf leaves an empty base and the ACS URL becomes "/saml/acs".
  if (const std::string header = req.headers.get("X-Saml-Base-Uri"); !header.empty()) {
    auto parsed = http::parseUrl(header);
    if (!parsed) {
      return std::unexpected(StepFailure{"parse '" + header + "' as a URL", parsed.error()});
    }
    start = std::move(*parsed);
  } else {
    // An origin-form target leaves host and scheme empty, so the Host header and the TLS flag fill
    // them; an absolute-form target keeps its own host and port.
    start = req.url;
    if (start.host.empty()) {
      start.host = req.host;
    }
    if (start.scheme.empty()) {
      start.scheme = req.tls ? "https" : "http";
    }
  }
  const std::string base = baseOf(std::move(start)).toString();

  saml::ServiceProvider serviceProvider;
  const SPConfig& config = DefaultConfig.SP;
  // The base text and the configured path are joined as strings and re-parsed. A Host such as
  // "sp.test:port" therefore fails here, with the joined text in the action.
  for (auto [url, path] : {std::pair{&serviceProvider.acsURL, config.GetACSURL()},
                           std::pair{&serviceProvider.metadataURL, config.GetMetadataURL()}}) {
    const std::string text = base + path;
    auto parsed = http::parseUrl(text);
    if (!parsed) {
      return std::unexpected(StepFailure{"parse '" + text + "' as a URL", parsed.error()});
    }
    *url = std::move(*parsed);
  }

  // A new factory for every request: the metadata is fetched or read, and checked, every time.
  idpFactory factory = newIDPFactory();
  auto idp = factory.getIDPMetadata(config.NameIDFormat);
  if (!idp) {
    return std::unexpected(StepFailure{"determine IDP metadata", idp.error()});
  }
  serviceProvider.idp = std::move(*idp);

  // Reached only after the metadata step succeeded, so a metadata failure hides any key failure.
  auto keys = getEncryptionInfo(DefaultConfig);
  if (!keys) {
    return std::unexpected(StepFailure{"encryption error", keys.error()});
  }
  serviceProvider.key = std::move(keys->key);
  serviceProvider.cert = std::move(keys->cert);
  serviceProvider.nameIDFormat = config.NameIDFormat.AsNameIDFormat().urn;
  serviceProvider.logger = &util::samlLogger();
  return serviceProvider;
}

void HandleSSO(http::ResponseWriter& w, const http::Request& req) {
  util::Logger& flow = util::samlLogger();
  if (DefaultConfig.Debug) {
    flow.setFd(STDERR_FILENO);
  }
  flow.print("SAML request received with path " + req.url.path);

  std::expected<saml::ServiceProvider, StepFailure> serviceProvider = assembleServiceProvider(req);
  if (!serviceProvider) {
    handleError(w, req, serviceProvider.error().action, serviceProvider.error().err);
    return;
  }
  route(w, req, *serviceProvider);
}

}  // namespace ostrane::sp

// The HTTP client that fetches the IDP metadata document, on libcurl.
//
// Behaviour, set on purpose in one place (client.cpp): proxies from the usual environment
// variables (curl reads http_proxy, https_proxy and no_proxy itself); server certificates checked
// against the system's trusted roots; up to 10 redirects followed; only http and https, for the
// first URL and for every redirect, so a redirect cannot reach a local file or another protocol;
// 30 s to establish a connection, TLS handshake included (curl has one connect time-out covering
// both); 60 s for the whole transfer; no request headers of our own. Connections are kept and
// reused across requests through a small pool of curl handles.
//
// Threads: `initClient` must run once before any thread starts. `get` may then be called from any
// number of threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.h"

namespace ostrane::http {

// Process-wide set-up of libcurl, and the fixing of `defaultClientOptions()`. Call once from main
// before any thread starts.
void initClient();

struct ClientOptions {
  std::chrono::milliseconds connectTimeout{30'000};
  std::chrono::milliseconds timeout{60'000};  // the whole transfer, redirects included
  long maxRedirects = 10;
  size_t maxBodyBytes = 64u << 20;  // what the XML reader would accept at most
};

// The options of the metadata fetch: the defaults above, except that the environment variable
// OSTRANE_SAML_TEST_METADATA_TIMEOUT_MS (a positive count of milliseconds), when set, replaces
// the overall time-out. That variable exists for the process tests only. Fixed at first use.
const ClientOptions& defaultClientOptions();

struct ClientResponse {
  int status = 0;    // the final status, after redirects
  std::string body;  // the whole body for status 200; empty otherwise (it is not read)
};

// GETs `url`, which must parse as an absolute http or https URL: the URL parser's error is
// returned unchanged, a relative reference fails with `Get "URL": unsupported protocol scheme ""`.
// A transfer that fails fails with `Get "URL": ` and curl's description.
util::Result<ClientResponse> get(std::string_view url,
                                 const ClientOptions& options = defaultClientOptions());

}  // namespace ostrane::http

// The path router: patterns mapped to handlers, matched the way a classic standard-library HTTP
// multiplexer does it.
//
// A pattern that ends in "/" names a subtree (it matches itself and every path below it); any
// other pattern matches exactly that path. The exact match wins, else the longest subtree. A
// pattern that does not begin with "/" begins with a host name and applies only to requests for
// that host. Before matching, the router answers some requests by itself: a path that is not in
// clean form (an empty, "." or ".." segment) gets a 301 redirect to its cleaned form with the
// query kept; a path P with no pattern of its own whose subtree pattern P + "/" exists gets a 301
// to P + "/"; a path that matches nothing gets 404 "404 page not found"; the request-target "*"
// gets 400 and the connection closes.
//
// Register every pattern before serving; afterwards the router only reads and may serve any
// number of requests at once.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "http/types.h"
#include "util/error.h"

namespace ostrane::http {

// The cleaned form of a URL path: rooted, with runs of "/" made one, "." segments dropped and
// ".." segments applied lexically (never above the root); a trailing "/" stays.
std::string cleanPath(std::string_view path);

class Router {
 public:
  // Registers `handler` for `pattern`. Fails for an empty pattern and for a pattern that is
  // already registered; the router keeps the handler.
  util::Status handle(std::string pattern, Handler handler);

  // Answers `r` through the matching handler or by itself (above).
  void serve(ResponseWriter& w, const Request& r) const;

 private:
  struct Entry {
    std::string pattern;
    Handler handler;
  };
  const Entry* match(std::string_view path) const;
  const Entry* find(std::string_view host, std::string_view path) const;
  bool shouldRedirectToSlash(std::string_view host, std::string_view path) const;

  std::map<std::string, Entry, std::less<>> exact_;  // every pattern
  std::vector<const Entry*> subtrees_;               // patterns ending in "/", longest first
  bool hosts_ = false;                               // whether some pattern begins with a host name
};

}  // namespace ostrane::http

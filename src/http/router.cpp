/*
 * Routes requests to handlers. `handle` files each pattern in an ordered map for exact lookup and
 * also, when it ends in "/", in a list of subtree entries kept longest first. `serve` takes the
 * host and cleaned path of a request, answers 400, redirects and 404 by itself, and otherwise
 * calls the handler that `find` picks. subtrees_ points into exact_'s nodes, which std::map keeps
 * in place as more patterns are inserted.
 */
#include "http/router.h"

#include <algorithm>

namespace ostrane::http {
namespace {

// The lexical clean of a rooted path; "/" when nothing is left.
std::string cleanRooted(std::string_view p) {
  // Expects p[0] == '/': scanning starts at index 1. Trace for "/a/b/../c": "a" gives "/a", "b"
  // gives "/a/b", ".." trims back to "/a", "c" gives "/a/c".
  std::string out = "/";
  size_t r = 1;
  const size_t n = p.size();
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      // Back to the previous "/", never above the root.
      while (out.size() > 1 && out.back() != '/') {
        out.pop_back();
      }
      // Also drops the separator, so "/a" becomes "/" and never "".
      if (out.size() > 1) {
        out.pop_back();
      }
    } else {
      // out == "/" means no segment yet, so no separator is needed.
      if (out.size() != 1) {
        out += '/';
      }
      while (r < n && p[r] != '/') {
        out += p[r++];
      }
    }
  }
  return out;
}

// The host of a "host:port" text; the text unchanged when it has no port or does not split.
std::string_view stripHostPort(std::string_view h) {
  // Examples: "idp.example:8443" gives "idp.example", "[::1]:8443" gives "::1", while "[::1]" and
  // an unbracketed "::1" come back unchanged.
  if (h.find(':') == std::string_view::npos) {
    return h;
  }
  if (h.starts_with('[')) {
    size_t close = h.find(']');
    if (close == std::string_view::npos || close + 1 >= h.size() || h[close + 1] != ':') {
      return h;
    }
    return h.substr(1, close - 1);
  }
  size_t colon = h.rfind(':');
  if (h.substr(0, colon).find(':') != std::string_view::npos) {
    return h;  // more than one ":" outside brackets: not host:port
  }
  return h.substr(0, colon);
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (path.empty()) {
    return "/";
  }
  std::string p(path);
  if (p[0] != '/') {
    p.insert(p.begin(), '/');
  }
  std::string np = cleanRooted(p);
  // cleanRooted drops a trailing slash, so it is put back: "/a/b/" gives "/a/b/". For a result of
  // "/" it is not added, so "/a/../" gives "/" rather than "//".
  if (p.back() == '/' && np != "/") {
    np += '/';
  }
  return np;
}

util::Status Router::handle(std::string pattern, Handler handler) {
  if (pattern.empty()) {
    return util::fail("invalid pattern: empty");
  }
  if (!handler) {
    return util::fail("nil handler for pattern " + pattern);
  }
  if (exact_.contains(pattern)) {
    return util::fail("multiple registrations for " + pattern);
  }
  auto [it, inserted] = exact_.emplace(pattern, Entry{pattern, std::move(handler)});
  if (pattern.back() == '/') {
    const Entry* e = &it->second;
    // Inserting before the first shorter pattern keeps subtrees_ longest first, and equal lengths
    // keep their registration order.
    auto pos = std::ranges::find_if(
        subtrees_, [&](const Entry* other) { return other->pattern.size() < e->pattern.size(); });
    subtrees_.insert(pos, e);
  }
  // pattern[0] is valid because an empty pattern was refused above.
  if (pattern[0] != '/') {
    hosts_ = true;
  }
  return {};
}

const Router::Entry* Router::match(std::string_view path) const {
  if (auto it = exact_.find(path); it != exact_.end()) {
    return &it->second;
  }
  // Longest first, so the first prefix that matches is the longest matching subtree.
  for (const Entry* e : subtrees_) {
    if (path.starts_with(e->pattern)) {
      return e;
    }
  }
  return nullptr;
}

const Router::Entry* Router::find(std::string_view host, std::string_view path) const {
  if (hosts_) {
    // A host pattern is keyed as host + path, such as "idp.example/only", and is tried before the
    // path-only patterns.
    if (const Entry* e = match(std::string(host) + std::string(path))) {
      return e;
    }
  }
  return match(path);
}

bool Router::shouldRedirectToSlash(std::string_view host, std::string_view path) const {
  // Any exact registration of the path, bare or with the host, rules out the redirect. Otherwise,
  // for "/tree" with "/tree/" registered, the redirect to "/tree/" is chosen.
  const std::string candidates[] = {std::string(path), std::string(host) + std::string(path)};
  for (const auto& c : candidates) {
    if (exact_.contains(c)) {
      return false;
    }
  }
  if (path.empty()) {
    return false;
  }
  for (const auto& c : candidates) {
    if (exact_.contains(c + "/")) {
      return path.back() != '/';
    }
  }
  return false;
}

void Router::serve(ResponseWriter& w, const Request& r) const {
  if (r.target == "*") {
    w.header().set("Connection", "close");
    w.writeHeader(400);
    return;
  }
  // An absolute-form target carries its own host, which wins over the Host header.
  const std::string_view host = stripHostPort(r.url.host.empty() ? r.host : r.url.host);
  // A CONNECT request names an authority, not a path: nothing to clean.
  const std::string path = r.method == "CONNECT" ? r.url.path : cleanPath(r.url.path);

  if (shouldRedirectToSlash(host, path)) {
    Url to;
    to.path = path + "/";
    to.rawQuery = r.url.rawQuery;
    redirect(w, r, to.toString(), 301);
    return;
  }
  // Compared with r.url.path, the decoded path, so an unclean path redirects to its cleaned form.
  // The Location has only path and query, so it stays on this server.
  if (path != r.url.path) {
    Url to;
    to.path = path;
    to.rawQuery = r.url.rawQuery;
    redirect(w, r, to.toString(), 301);
    return;
  }
  const Entry* e = find(host, path);
  if (e == nullptr) {
    replyText(w, 404, "404 page not found");
    return;
  }
  e->handler(w, r);
}

}  // namespace ostrane::http

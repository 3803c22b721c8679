// URL references and query strings.
//
// `parseUrl` reads an absolute URL or a relative reference; a reference without a scheme is a
// path (with optional query and fragment) and has no host. It refuses malformed input: a bad
// percent escape, a control character, a bad port, an invalid host and the like, with an error
// text of its own. `Url::toString` writes the URL back in its canonical form.
//
// Query strings split into pairs at "&" and ";"; names and values are form-decoded ("+" is a
// space, "%" with two hex digits is that byte). `encodeQuery` writes keys in ascending byte order,
// form-encoded: ASCII letters, digits, "-", "_", "." and "~" stay, a space becomes "+", every other
// byte becomes "%XX" with upper-case hex digits.
//
// Pure functions over values; safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace ostrane::http {

struct Url {
  std::string scheme;       // lower case; empty for a relative reference
  std::string opaque;       // the encoded part after "scheme:" when it does not start with "/"
  std::string user;         // user information as it stood (without the "@"); see hasUser
  bool hasUser = false;
  std::string host;         // host or host:port ("[v6]:port" for IPv6); empty when absent
  std::string path;         // decoded path
  std::string rawPath;      // the encoded path as received, when it differs from the default
                            // encoding of `path`; otherwise empty
  bool forceQuery = false;  // a "?" with nothing after it
  std::string rawQuery;     // encoded query without the "?"
  std::string fragment;     // decoded fragment
  std::string rawFragment;  // as for rawPath

  // The URL in canonical form: scheme ":" ["//" [user "@"] host] path ["?" query] ["#" fragment].
  std::string toString() const;
  // The path in encoded form (rawPath when set and valid, else the default encoding of path).
  std::string escapedPath() const;
  // The host without the port, and the port without the host; empty when absent.
  std::string hostname() const;
  std::string port() const;
};

// Parses a URL reference (absolute or relative), fragment included.
util::Result<Url> parseUrl(std::string_view text);

// Parses an HTTP request-target: origin form ("/path?query") or absolute form; no fragment.
util::Result<Url> parseRequestUri(std::string_view text);

// Query parameters: key to values in the order in which they stood; keys in byte order.
using Values = std::map<std::string, std::vector<std::string>>;

struct ParsedQuery {
  Values values;                      // every pair that decoded
  std::optional<util::Error> error;   // the first pair that failed to decode, if any
};

// Splits a query or form body at "&" and ";" and form-decodes each pair.
ParsedQuery parseQuery(std::string_view rawQuery);

// The first value of `key`, or the empty text.
std::string firstValue(const Values& values, const std::string& key);

// Keys in ascending byte order, each value as key "=" value, pairs joined by "&".
std::string encodeQuery(const Values& values);

// Form encoding and decoding of one component.
std::string queryEscape(std::string_view s);
util::Result<std::string> queryUnescape(std::string_view s);
// Percent-decoding of a path (a "+" stays a "+").
util::Result<std::string> pathUnescape(std::string_view s);

}  // namespace ostrane::http

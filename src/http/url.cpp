/*
 * Parses, checks and re-encodes URLs and query strings. parseUrl cuts the fragment at the first
 * "#", parseRequestUri does not; both go through parse, which refuses control bytes, splits off
 * scheme and query, keeps rootless text after a scheme opaque, reads an authority and decodes the
 * path. Decoding and encoding share one byte policy, shouldEscape, chosen by Mode. When a decoded
 * path or fragment would not re-encode to the given text, the raw text is stored too, and
 * escapedPath and toString reuse it only while it still decodes to the stored value.
 */
#include "http/url.h"

#include <cstdint>
#include <cstdio>

namespace ostrane::http {
namespace {

// Which part of a URL a text belongs to: each allows a different set of bytes unescaped.
enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Assumes isHex already held; any other byte falls to the upper-case branch.
unsigned char unhex(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<unsigned char>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<unsigned char>(c - 'a' + 10);
  }
  return static_cast<unsigned char>(c - 'A' + 10);
}

// The NUL byte is never a member, whatever the set.
bool inSet(unsigned char c, std::string_view set) {
  return c != 0 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Traces: "/" stays in kPath but is escaped in kPathSegment; "?" is escaped in both; a space or
// any byte from 0x80 up is escaped in every mode.
bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) {
    return false;
  }
  // Sub-delimiters of a registered name, ":" before the port, brackets around an IPv6 literal,
  // and the few other bytes that could only be refused by the parser anyway.
  if ((mode == Mode::kHost || mode == Mode::kZone) && inSet(c, "!$&'()*+,;=:[]<>\"")) {
    return false;
  }
  if (inSet(c, "-_.~")) {
    return false;
  }
  // Host mode reaches this only for "/", "?" and "@", which fall through the default and are
  // escaped.
  if (inSet(c, "$&+,/:;=?@")) {
    switch (mode) {
      case Mode::kPath:
        // The path is handled as a whole, so only "?" would change its meaning.
        return c == '?';
      case Mode::kPathSegment:
        return inSet(c, "/;,?");
      case Mode::kUserPassword:
        // ":" separates user and password and "@" ends the user information.
        return inSet(c, "@/?:");
      case Mode::kQueryComponent:
        return true;
      case Mode::kFragment:
        return false;
      default:
        break;
    }
  }
  // Everything left, such as "!" in a path, is escaped; only the fragment keeps ! ( ) * as they
  // are.
  return !(mode == Mode::kFragment && inSet(c, "!()*"));
}

// The double-quoted form of `s`, used to show offending input inside error texts:
// printable ASCII as is, the usual backslash escapes, and \xNN for other bytes below 0x80 and for
// bytes that are not UTF-8.
std::string quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A multi-byte sequence: copy it when it is well-formed UTF-8, else escape the lead byte.
    size_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    bool ok = len != 0 && i + len <= s.size();
    uint32_t cp = 0;
    if (ok) {
      // Keeps the lead's payload bits: five, four or three for two-, three- and four-byte
      // sequences.
      cp = len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
      for (size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xc0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (cc & 0x3f);
      }
      // Rejects overlong forms, values past U+10FFFF and surrogates; for "\xe0\x80\x80" cp is 0,
      // below 0x800, so each of the three bytes becomes its own \x escape.
      ok = ok && !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10ffff)) &&
           !(cp >= 0xd800 && cp <= 0xdfff);
    }
    if (!ok) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
      continue;
    }
    if (cp < 0xa0 || cp == 0xad || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

util::Error escapeError(std::string_view s) {
  return util::Error::plain("invalid URL escape " + quote(s));
}

// Percent-decodes `s` for `mode`, refusing malformed escapes, and in a host the bytes a host may
// not hold (escapes there may only stand for non-ASCII bytes, apart from "%25" in a zone).
util::Result<std::string> unescape(std::string_view s, Mode mode) {
  // The first pass only validates and counts, so refused input builds nothing and unchanged input
  // is returned as is.
  size_t escapes = 0;
  bool hasPlus = false;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      ++escapes;
      // Two hex digits must follow: for "%4" at the end, i + 2 equals the size and the error
      // quotes "%4".
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return std::unexpected(escapeError(s.substr(i, 3)));
      }
      std::string_view esc = s.substr(i, 3);
      // A first hex digit below 8 means an ASCII byte, which a host must hold unescaped: "%41" is
      // refused, "%C3" kept, "%25" passes.
      if (mode == Mode::kHost && unhex(s[i + 1]) < 8 && esc != "%25") {
        return std::unexpected(escapeError(esc));
      }
      if (mode == Mode::kZone) {
        // A zone checks the decoded byte instead: "%20" and "%25" pass, "%2F" is refused because
        // host mode escapes "/".
        auto v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        if (esc != "%25" && v != ' ' && shouldEscape(v, Mode::kHost)) {
          return std::unexpected(escapeError(esc));
        }
      }
      i += 3;
    } else if (c == '+') {
      // Only the query component decodes "+" to a space; elsewhere it needs no second pass.
      hasPlus = mode == Mode::kQueryComponent;
      ++i;
    } else {
      // Raw ASCII bytes a host may not hold are refused; bytes from 0x80 up pass as they stand.
      if ((mode == Mode::kHost || mode == Mode::kZone) && c < 0x80 && shouldEscape(c, mode)) {
        return util::fail("invalid character " + quote(s.substr(i, 1)) + " in host name");
      }
      ++i;
    }
  }
  if (escapes == 0 && !hasPlus) {
    return std::string(s);
  }
  std::string out;
  // Each escape shrinks three bytes to one: "a%20b", size 5 with one escape, reserves 3.
  out.reserve(s.size() - 2 * escapes);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 2;
    } else if (c == '+' && mode == Mode::kQueryComponent) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Upper-case hex: in kQueryComponent "a b/c" becomes "a+b%2Fc", in kPath "a%20b/c".
std::string escape(std::string_view s, Mode mode) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (!shouldEscape(c, mode)) {
      out += ch;
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out += '+';
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    }
  }
  return out;
}

// Whether `s` is a usable encoded form for `mode`: it holds only bytes that may stand unescaped
// there, or escapes.
bool validEncoded(std::string_view s, Mode mode) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // The listed bytes and "%" pass even where shouldEscape would encode them; escape shape is not
    // checked here, and both callers also decode the text. "/a%2Fb" passes, "/a b" fails on the
    // space.
    if (!inSet(c, "!$&'()*+,;=:@[]%") && shouldEscape(c, mode)) {
      return false;
    }
  }
  return true;
}

bool containsControlByte(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < ' ' || c == 0x7f) {
      return true;
    }
  }
  return false;
}

// A port after the host: empty, or ":" and decimal digits (possibly none).
bool validOptionalPort(std::string_view port) {
  // ":" alone is accepted, and digits are limited neither in number nor value.
  if (port.empty()) {
    return true;
  }
  if (port[0] != ':') {
    return false;
  }
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// Splits off a leading "scheme:". A text whose first ":" comes after a byte that a scheme cannot
// hold has no scheme at all; a ":" in first place is an error.
util::Status getScheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      continue;
    }
    // Digits, "+", "-" and "." may follow a letter but cannot start a scheme.
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) {
        break;
      }
      continue;
    }
    if (c == ':') {
      if (i == 0) {
        return util::fail("missing protocol scheme");
      }
      scheme.assign(raw.substr(0, i));
      rest = raw.substr(i + 1);
      return {};
    }
    break;
  }
  scheme.clear();
  rest = raw;
  return {};
}

// The result keeps brackets and ":port". Unbracketed, the last ":" must start a valid port, so
// "example.com:http" is refused.
util::Result<std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) {
      return util::fail("missing ']' in host");
    }
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return util::fail("invalid port " + quote(colonPort) + " after host");
    }
    // A zone ("%25" and on) may use any escape that stands for a byte a host may hold.
    size_t zone = host.substr(0, close).find("%25");
    // For "[fe80::1%25en0]:8080" the pieces are "[fe80::1", "%25en0" and "]:8080", giving
    // "[fe80::1%en0]:8080".
    if (zone != std::string_view::npos) {
      auto h1 = unescape(host.substr(0, zone), Mode::kHost);
      if (!h1) {
        return h1;
      }
      auto h2 = unescape(host.substr(zone, close - zone), Mode::kZone);
      if (!h2) {
        return h2;
      }
      auto h3 = unescape(host.substr(close), Mode::kHost);
      if (!h3) {
        return h3;
      }
      return *h1 + *h2 + *h3;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return util::fail("invalid port " + quote(colonPort) + " after host");
    }
  }
  return unescape(host, Mode::kHost);
}

bool validUserinfo(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (!isAlnum(c) && !inSet(c, "-._:~!$&'()*+,;=%@")) {
      return false;
    }
  }
  return true;
}

util::Status parseAuthority(std::string_view authority, Url& url) {
  // The last "@" splits, so "a@b@host" gives userinfo "a@b" and host "host".
  size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) {
    return std::unexpected(host.error());
  }
  url.host = std::move(*host);
  if (at == std::string_view::npos) {
    return {};
  }
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) {
    return util::fail("invalid userinfo");
  }
  // User and password must decode, though they are kept as they stood.
  size_t colon = userinfo.find(':');
  if (auto u = unescape(userinfo.substr(0, colon), Mode::kUserPassword); !u) {
    return std::unexpected(u.error());
  }
  if (colon != std::string_view::npos) {
    if (auto p = unescape(userinfo.substr(colon + 1), Mode::kUserPassword); !p) {
      return std::unexpected(p.error());
    }
  }
  // user keeps the escaped text; hasUser tells "@host" (empty user) from no userinfo.
  url.user.assign(userinfo);
  url.hasUser = true;
  return {};
}

// "/a%2Fb" decodes to "/a/b", which re-encodes as "/a/b", so rawPath keeps "/a%2Fb"; "/a%20b"
// re-encodes to itself and rawPath is cleared.
util::Status setPath(Url& url, std::string_view p) {
  auto path = unescape(p, Mode::kPath);
  if (!path) {
    return std::unexpected(path.error());
  }
  url.path = std::move(*path);
  // The raw form is kept only when the default encoding would not give it back.
  if (escape(url.path, Mode::kPath) == p) {
    url.rawPath.clear();
  } else {
    url.rawPath.assign(p);
  }
  return {};
}

util::Status setFragment(Url& url, std::string_view f) {
  auto frag = unescape(f, Mode::kFragment);
  if (!frag) {
    return std::unexpected(frag.error());
  }
  url.fragment = std::move(*frag);
  if (escape(url.fragment, Mode::kFragment) == f) {
    url.rawFragment.clear();
  } else {
    url.rawFragment.assign(f);
  }
  return {};
}

util::Result<Url> parse(std::string_view raw, bool viaRequest) {
  if (containsControlByte(raw)) {
    return util::fail("invalid control character in URL");
  }
  // An empty reference is allowed only through parseUrl, giving an empty Url.
  if (raw.empty() && viaRequest) {
    return util::fail("empty url");
  }
  Url url;
  // "*" becomes the path alone, with no scheme or further checks.
  if (raw == "*") {
    url.path = "*";
    return url;
  }
  std::string_view rest;
  if (auto s = getScheme(raw, url.scheme, rest); !s) {
    return std::unexpected(s.error());
  }
  for (char& c : url.scheme) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }

  // Splits at the first "?", keeping the query raw and undecoded; a lone trailing "?" sets
  // forceQuery so toString writes it back.
  size_t q = rest.find('?');
  if (q != std::string_view::npos && q == rest.size() - 1) {
    url.forceQuery = true;
    rest.remove_suffix(1);
  } else if (q != std::string_view::npos) {
    url.rawQuery.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      // A rootless path after a scheme ("mailto:x@y") is kept opaque.
      url.opaque.assign(rest);
      return url;
    }
    // A request-target must start with "/" or have a scheme, unless it is "*".
    if (viaRequest) {
      return util::fail("invalid URI for request");
    }
    // "a:b/c" without a scheme would read back as the scheme "a".
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return util::fail("first path segment in URL cannot contain colon");
    }
  }

  // Without a scheme, a request-target "//x" is a path, while parseUrl reads "//x" as host "x" and
  // "///x" as a path.
  if ((!url.scheme.empty() || (!viaRequest && !rest.starts_with("///"))) &&
      rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto s = parseAuthority(authority, url); !s) {
      return std::unexpected(s.error());
    }
  }
  if (auto s = setPath(url, rest); !s) {
    return std::unexpected(s.error());
  }
  return url;
}

util::Error parseError(std::string_view raw, const util::Error& err) {
  return util::Error::plain("parse " + quote(raw) + ": " + err.text());
}

}  // namespace

// rawPath wins only while its bytes are acceptable and it still decodes to path, so a path changed
// after parsing is re-encoded; "*" is kept because escape would give "%2A".
std::string Url::escapedPath() const {
  if (!rawPath.empty() && validEncoded(rawPath, Mode::kPath)) {
    auto p = unescape(rawPath, Mode::kPath);
    if (p && *p == path) {
      return rawPath;
    }
  }
  if (path == "*") {
    return "*";
  }
  return escape(path, Mode::kPath);
}

std::string Url::toString() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || hasUser) {
      if (!host.empty() || !path.empty() || hasUser) {
        out += "//";
      }
      if (hasUser) {
        out += user;
        out += '@';
      }
      if (!host.empty()) {
        // Host escaping leaves ":", "[" and "]" and turns a zone's "%" into "%25", so
        // "[fe80::1%en0]:8080" comes back as parsed.
        out += escape(host, Mode::kHost);
      }
    }
    std::string p = escapedPath();
    // A host followed by a rootless path such as "a" gets a separating "/".
    if (!p.empty() && p[0] != '/' && !host.empty()) {
      out += '/';
    }
    // A relative path whose first segment holds ":" would read back as a scheme.
    if (out.empty() && p.substr(0, p.find('/')).find(':') != std::string::npos) {
      // out is empty only with no scheme and no authority; path "a:b" becomes "./a:b".
      out += "./";
    }
    out += p;
  }
  if (forceQuery || !rawQuery.empty()) {
    out += '?';
    out += rawQuery;
  }
  // An empty fragment writes no "#", so "x#" comes back as "x".
  if (!fragment.empty()) {
    out += '#';
    std::string f;
    if (!rawFragment.empty() && validEncoded(rawFragment, Mode::kFragment)) {
      auto decoded = unescape(rawFragment, Mode::kFragment);
      if (decoded && *decoded == fragment) {
        f = rawFragment;
      }
    }
    out += f.empty() ? escape(fragment, Mode::kFragment) : f;
  }
  return out;
}

namespace {

// Splits "host:port" ("[v6]:port") where the part after the last ":" is a valid port.
std::pair<std::string, std::string> splitHostPort(std::string_view hostPort) {
  // "[::1]:80" gives "::1" and "80"; in "[::1]" the last ":" is followed by "1]", not a port, so
  // only the brackets go; "example.com:" gives an empty port.
  std::string_view host = hostPort;
  std::string_view port;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {std::string(host), std::string(port)};
}

}  // namespace

std::string Url::hostname() const { return splitHostPort(host).first; }

std::string Url::port() const { return splitHostPort(host).second; }

util::Result<Url> parseUrl(std::string_view text) {
  // Later "#" bytes belong to the fragment; parse errors quote the text before it, fragment errors
  // the whole text.
  size_t hash = text.find('#');
  std::string_view u = text.substr(0, hash);
  auto url = parse(u, false);
  if (!url) {
    return std::unexpected(parseError(u, url.error()));
  }
  if (hash == std::string_view::npos) {
    return url;
  }
  if (auto s = setFragment(*url, text.substr(hash + 1)); !s) {
    return std::unexpected(parseError(text, s.error()));
  }
  return url;
}

util::Result<Url> parseRequestUri(std::string_view text) {
  // No fragment split: a "#" stays in the path or raw query.
  auto url = parse(text, true);
  if (!url) {
    return std::unexpected(parseError(text, url.error()));
  }
  return url;
}

// Splits on "&" and ";", skips empty pairs, and gives a key without "=" an empty value; a bad pair
// is dropped and only the first error kept: "a=1&a=2;b&c=%zz" gives a: ["1", "2"], b: [""] and the
// "%zz" error.
ParsedQuery parseQuery(std::string_view rawQuery) {
  ParsedQuery result;
  auto record = [&](const util::Error& e) {
    if (!result.error) {
      result.error = e;
    }
  };
  while (!rawQuery.empty()) {
    size_t sep = rawQuery.find_first_of("&;");
    std::string_view pair = rawQuery.substr(0, sep);
    rawQuery = sep == std::string_view::npos ? std::string_view{} : rawQuery.substr(sep + 1);
    if (pair.empty()) {
      continue;
    }
    size_t eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    if (!key) {
      record(key.error());
      continue;
    }
    auto value =
        queryUnescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!value) {
      record(value.error());
      continue;
    }
    result.values[std::move(*key)].push_back(std::move(*value));
  }
  return result;
}

// Empty text both for a missing key and for a key with no values.
std::string firstValue(const Values& values, const std::string& key) {
  auto it = values.find(key);
  if (it == values.end() || it->second.empty()) {
    return "";
  }
  return it->second.front();
}

// One key=value pair per value, joined by "&"; a key with no values writes nothing. {"a b":
// ["x&y"]} gives "a+b=x%26y".
std::string encodeQuery(const Values& values) {
  std::string out;
  for (const auto& [key, vs] : values) {
    std::string k = queryEscape(key);
    for (const auto& v : vs) {
      if (!out.empty()) {
        out += '&';
      }
      out += k;
      out += '=';
      out += queryEscape(v);
    }
  }
  return out;
}

std::string queryEscape(std::string_view s) { return escape(s, Mode::kQueryComponent); }

util::Result<std::string> queryUnescape(std::string_view s) {
  return unescape(s, Mode::kQueryComponent);
}

// Decoding here keeps "+" as a plus, unlike queryUnescape.
util::Result<std::string> pathUnescape(std::string_view s) {
  return unescape(s, Mode::kPathSegment);
}

}  // namespace ostrane::http

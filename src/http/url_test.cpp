/*
 * Tests for the URL and query code: parsing URL references and request targets into their parts,
 * writing them back in canonical form, the exact error texts for refused input, host and port
 * splitting, and form encoding and decoding of query strings. Each table case goes through the
 * same parse-then-compare loop, and the query tests check that what encodeQuery writes parseQuery
 * reads back unchanged.
 */
#include "http/url.h"

#include <gtest/gtest.h>

namespace ostrane::http {
namespace {

// One parse case: the fields expected after parsing `input`; opaque, user and the raw fields are
// not compared here.
struct UrlCase {
  std::string input;
  std::string scheme, host, path, rawQuery, fragment;
  std::string canonical;  // toString()
};

TEST(ParseUrl, ReadsPartsAndWritesCanonicalForm) {
  // Some rows show less obvious rules. "a b" is stored decoded but written as "%20". "%2F"
  // survives in toString because the received encoding is kept in rawPath. "x:" keeps its empty
  // port in host. In "idp.example.com:8080" the text before the colon is taken as the scheme,
  // leaving no host and no path.
  const UrlCase cases[] = {
      {"http://www.example.com", "http", "www.example.com", "", "", "", "http://www.example.com"},
      {"HTTPS://Idp.Example.com:8443/sso?x=1#top", "https", "Idp.Example.com:8443", "/sso", "x=1",
       "top", "https://Idp.Example.com:8443/sso?x=1#top"},
      {"http://u:p%40ss@h/", "http", "h", "/", "", "", "http://u:p%40ss@h/"},
      {"http://[fe80::1%25en0]:8080/", "http", "[fe80::1%en0]:8080", "/", "", "",
       "http://[fe80::1%25en0]:8080/"},
      {"http://x/a b", "http", "x", "/a b", "", "", "http://x/a%20b"},
      {"http://x/a%2Fb", "http", "x", "/a/b", "", "", "http://x/a%2Fb"},
      {"http://x/%7Euser", "http", "x", "/~user", "", "", "http://x/%7Euser"},
      {"http://x/p#a%20b", "http", "x", "/p", "", "a b", "http://x/p#a%20b"},
      {"http://x/?", "http", "x", "/", "", "", "http://x/?"},
      {"http://x:/", "http", "x:", "/", "", "", "http://x:/"},
      {"http:", "http", "", "", "", "", "http:"},
      // Without a scheme a reference is a path, however much it looks like a host.
      {"idp.example.com", "", "", "idp.example.com", "", "", "idp.example.com"},
      {"idp.example.com:8080", "idp.example.com", "", "", "", "", "idp.example.com:8080"},
      {"/saml?state=a%20b", "", "", "/saml", "state=a%20b", "", "/saml?state=a%20b"},
      {"//cdn.example.com/x", "", "cdn.example.com", "/x", "", "", "//cdn.example.com/x"},
      {"./a:b", "", "", "./a:b", "", "", "./a:b"},
      {"", "", "", "", "", "", ""},
  };
  // ASSERT_TRUE leaves the whole test function, so the first case that fails to parse hides every
  // later case; SCOPED_TRACE names the input that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = parseUrl(c.input);
    ASSERT_TRUE(u.has_value()) << u.error().text();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->rawQuery, c.rawQuery);
    EXPECT_EQ(u->fragment, c.fragment);
    // The canonical form is compared last, after every part, so a wrong part shows up before its
    // effect on toString.
    EXPECT_EQ(u->toString(), c.canonical);
  }
}

TEST(ParseUrl, KeepsOpaqueAndUserInformation) {
  auto mail = parseUrl("mailto:someone@example.com");
  ASSERT_TRUE(mail.has_value());
  EXPECT_EQ(mail->opaque, "someone@example.com");
  EXPECT_EQ(mail->toString(), "mailto:someone@example.com");

  auto plain = parseUrl("http://h/");
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->hasUser);
  auto empty = parseUrl("http://@h/");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->hasUser);
  EXPECT_EQ(empty->toString(), "http://@h/");
}

// Each error reads `parse "<input>": <reason>`, with control bytes in the input quoted as escapes.
// The input "a\nb" holds a real newline, yet the expected raw text shows backslash-n. "1a:b" is
// refused because a scheme cannot start with a digit, which leaves a colon in the first path
// segment.
TEST(ParseUrl, RefusesMalformedReferences) {
  const std::pair<std::string, std::string> cases[] = {
      {"%zz", R"(parse "%zz": invalid URL escape "%zz")"},
      {"http://x/%4", R"(parse "http://x/%4": invalid URL escape "%4")"},
      {"http://x/a%", R"(parse "http://x/a%": invalid URL escape "%")"},
      {"http://x/#%zz", R"(parse "http://x/#%zz": invalid URL escape "%zz")"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"http://x:y/", R"(parse "http://x:y/": invalid port ":y" after host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      // Escapes in a host may only stand for non-ASCII bytes.
      {"http://%41/", R"(parse "http://%41/": invalid URL escape "%41")"},
      {"http://a\x01"
       "b/",
       R"(parse "http://a\x01b/": invalid control character in URL)"},
      {"http://x/\x7f", R"(parse "http://x/\x7f": invalid control character in URL)"},
      {"a\nb", R"(parse "a\nb": invalid control character in URL)"},
      {"http://us er@h/", R"(parse "http://us er@h/": invalid userinfo)"},
      {"http://u%zz@h/", R"(parse "http://u%zz@h/": invalid URL escape "%zz")"},
      {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
  };
  for (const auto& [input, text] : cases) {
    auto u = parseUrl(input);
    ASSERT_FALSE(u.has_value()) << input;
    // The exact text is compared, so any change to the wording or to the quoting of the input
    // breaks these cases.
    EXPECT_EQ(u.error().text(), text);
  }
}

TEST(ParseRequestUri, AcceptsOriginAndAbsoluteFormsOnly) {
  // In a request target "#" opens no fragment, so it and what follows stay in rawQuery.
  auto origin = parseRequestUri("/saml/acs?x=1#not-a-fragment");
  ASSERT_TRUE(origin.has_value());
  EXPECT_EQ(origin->path, "/saml/acs");
  EXPECT_EQ(origin->rawQuery, "x=1#not-a-fragment");

  // In a request target "//" opens a path, never an authority.
  auto doubled = parseRequestUri("//evil.example/x");
  ASSERT_TRUE(doubled.has_value());
  EXPECT_EQ(doubled->host, "");
  EXPECT_EQ(doubled->path, "//evil.example/x");

  auto absolute = parseRequestUri("http://sp.example:8080/saml");
  ASSERT_TRUE(absolute.has_value());
  EXPECT_EQ(absolute->host, "sp.example:8080");
  EXPECT_EQ(absolute->path, "/saml");

  // The asterisk form is accepted and kept as the path.
  auto star = parseRequestUri("*");
  ASSERT_TRUE(star.has_value());
  EXPECT_EQ(star->path, "*");

  // A bare word is neither origin nor absolute form; the empty target has an error of its own.
  EXPECT_EQ(parseRequestUri("saml").error().text(), R"(parse "saml": invalid URI for request)");
  EXPECT_EQ(parseRequestUri("").error().text(), R"(parse "": empty url)");
  EXPECT_FALSE(parseRequestUri("/a%zz").has_value());
}

// hostname drops the IPv6 brackets, and a trailing ":" with no digits gives an empty port.
TEST(Url, SplitsHostAndPort) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"http://h:8080/", "h", "8080"},     {"http://h/", "h", ""},       {"http://h:/", "h", ""},
      {"http://[::1]:443/", "::1", "443"}, {"http://[::1]/", "::1", ""},
  };
  for (const auto& [input, host, port] : cases) {
    auto u = parseUrl(input);
    ASSERT_TRUE(u.has_value()) << input;
    EXPECT_EQ(u->hostname(), host) << input;
    EXPECT_EQ(u->port(), port) << input;
  }
}

TEST(ParseQuery, SplitsAtAmpersandAndSemicolonAndDecodes) {
  // The string mixes both separators, an empty pair between "&&", a name with no "=", an empty
  // name, and two bad escapes ("%zz", then "%4"). Only the first bad escape is reported, and
  // neither bad pair appears in values.
  auto q = parseQuery("a=1&b=x+y;a=%26&&flag&=empty-key&c=%zz&d=%4&e=ok");
  Values expected = {
      {"", {"empty-key"}}, {"a", {"1", "&"}}, {"b", {"x y"}}, {"e", {"ok"}}, {"flag", {""}}};
  EXPECT_EQ(q.values, expected);
  // The first bad pair is the one reported; later pairs still count.
  ASSERT_TRUE(q.error.has_value());
  EXPECT_EQ(q.error->text(), R"(invalid URL escape "%zz")");

  EXPECT_TRUE(parseQuery("").values.empty());
  EXPECT_FALSE(parseQuery("a=1").error.has_value());
  EXPECT_EQ(firstValue(q.values, "a"), "1");
  EXPECT_EQ(firstValue(q.values, "missing"), "");
}

TEST(EncodeQuery, SortsKeysAndFormEncodes) {
  Values v = {{"state", {"a b&c=d"}}, {"SAMLRequest", {"x+y/z=="}}, {"RelayState", {"-_.~é"}}};
  EXPECT_EQ(encodeQuery(v), "RelayState=-_.~%C3%A9&SAMLRequest=x%2By%2Fz%3D%3D&state=a+b%26c%3Dd");
  // The empty key sorts before "k", an empty value is still written as "=", and each value of a
  // key becomes its own pair.
  EXPECT_EQ(encodeQuery({{"k", {"1", "2"}}, {"", {""}}}), "=&k=1&k=2");
  EXPECT_EQ(encodeQuery({}), "");

  // What encodeQuery writes, parseQuery reads back.
  std::string all;
  // Every byte value from 0 to 255 is used, as key and as value, together with an empty second
  // value, so the round trip covers each escaping rule.
  for (int c = 0; c < 256; ++c) {
    all += static_cast<char>(c);
  }
  Values round = {{all, {all, ""}}};
  EXPECT_EQ(parseQuery(encodeQuery(round)).values, round);
}

TEST(Unescape, QueryAndPathDifferOnPlus) {
  EXPECT_EQ(queryUnescape("a+b%2B").value(), "a b+");
  EXPECT_EQ(pathUnescape("a+b%2B%2F").value(), "a+b+/");
  EXPECT_EQ(pathUnescape("%g0").error().text(), R"(invalid URL escape "%g0")");
  // A space becomes "+", "/" is escaped, and the byte 0xff becomes "%FF" in upper-case hex.
  EXPECT_EQ(queryEscape("a b/\xff"), "a+b%2F%FF");
}

}  // namespace
}  // namespace ostrane::http

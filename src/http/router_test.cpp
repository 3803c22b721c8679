/*
 * Tests cleanPath against a table and the Router through a RecordingWriter that keeps the status,
 * the sent headers and the body. The SpRoutes fixture registers six exact and subtree patterns,
 * and each handler writes "app " plus its own pattern, so a body shows which pattern matched.
 * Further tests cover host patterns, registration errors and the HTML escaping `redirect` applies
 * to its body.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include "http/testing/recording_writer.h"

namespace ostrane::http {
namespace {

using Recorder = testing::RecordingWriter;

// Builds a request the way the server does, with url parsed from the target and host taken from
// the Host value given.
Request request(std::string method, std::string target, std::string host = "sp.example") {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.url = parseRequestUri(r.target).value();
  r.host = std::move(host);
  return r;
}

TEST(CleanPath, Table) {
  // Segments that only start with dots, such as "..." and "..b", are ordinary names and stay.
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a", "/a"},
      {"//", "/"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/a/./", "/a/"},
      {"/a/b/", "/a/b/"},
      {"/saml//", "/saml/"},
      {"/...", "/..."},
      {"/.a/..b", "/.a/..b"},
      {"/a/b/c/../../..", "/"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(cleanPath(in), out) << in;
  }
}

// The routes of the SP under the default base path, each answering with its pattern's name.
class SpRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::string p :
         {"/saml", "/saml/", "/saml/acs", "/saml/acs/", "/saml/metadata", "/saml/metadata/"}) {
      // p is captured by value, so each handler reports its own pattern.
      ASSERT_TRUE(
          router_.handle(p, [p](ResponseWriter& w, const Request&) { (void)w.write("app " + p); }));
    }
  }

  Recorder serve(std::string method, std::string target) {
    Recorder rec;
    router_.serve(rec, request(std::move(method), std::move(target)));
    return rec;
  }

  Router router_;
};

TEST_F(SpRoutes, MatchesExactAndSubtreePatterns) {
  // "/saml/metadatax" is not below "/saml/metadata/", so the longest subtree it falls under is
  // "/saml/".
  const std::pair<std::string, std::string> cases[] = {
      {"/saml", "app /saml"},
      {"/saml?state=x", "app /saml"},
      {"/saml/", "app /saml/"},
      {"/saml/other", "app /saml/"},
      {"/saml/acs", "app /saml/acs"},
      {"/saml/acs/x/y", "app /saml/acs/"},
      {"/saml/metadata", "app /saml/metadata"},
      {"/saml/metadatax", "app /saml/"},
      {"/saml%2Facs", "app /saml/acs"},  // the decoded path is what is matched
  };
  for (const auto& [target, body] : cases) {
    Recorder rec = serve("GET", target);
    EXPECT_EQ(rec.status(), 200) << target;
    EXPECT_EQ(rec.body(), body) << target;
  }
}

TEST_F(SpRoutes, AnswersOutsidePatternsWithNotFound) {
  // Matching is by byte prefix and case-sensitive: "/samlx" is not below "/saml/", "/SAML" matches
  // nothing, and "/" has no pattern.
  for (std::string target : {"/", "/other", "/samlx", "/sam", "/SAML", "/x/saml"}) {
    Recorder rec = serve("GET", target);
    EXPECT_EQ(rec.status(), 404) << target;
    EXPECT_EQ(rec.body(), "404 page not found\n");
    EXPECT_EQ(rec.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(rec.sentHeaders().get("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(SpRoutes, RedirectsUncleanPathsKeepingTheQuery) {
  // "/saml/acs/.." ends without a slash, so none is kept. "%2e%2e" is decoded to ".." before
  // cleaning. "///evil.example/" must become single-slashed, because a Location starting with "//"
  // would name a host.
  const std::pair<std::string, std::string> cases[] = {
      {"//saml?state=a%20b;x=1", "/saml?state=a%20b;x=1"},
      {"/saml//acs", "/saml/acs"},
      {"/saml/./metadata", "/saml/metadata"},
      {"/saml/acs/..", "/saml"},
      {"/saml/../etc/passwd", "/etc/passwd"},
      {"/saml/%2e%2e/other", "/other"},
      {"/saml//", "/saml/"},
      {"///evil.example/", "/evil.example/"},
      {"/a%20b//c", "/a%20b/c"},
  };
  for (const auto& [target, location] : cases) {
    Recorder rec = serve("GET", target);
    EXPECT_EQ(rec.status(), 301) << target;
    EXPECT_EQ(rec.sentHeaders().get("Location"), location) << target;
    EXPECT_EQ(rec.sentHeaders().get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(rec.body(), "<a href=\"" + location + "\">Moved Permanently</a>.\n\n");
  }
  // Other methods get the bare redirect.
  Recorder post = serve("POST", "/saml//acs");
  EXPECT_EQ(post.status(), 301);
  EXPECT_EQ(post.sentHeaders().get("Location"), "/saml/acs");
  EXPECT_FALSE(post.sentHeaders().has("Content-Type"));
  EXPECT_EQ(post.body(), "");
}

TEST_F(SpRoutes, RefusesTheAsteriskTarget) {
  Recorder rec = serve("OPTIONS", "*");
  EXPECT_EQ(rec.status(), 400);
  EXPECT_EQ(rec.sentHeaders().get("Connection"), "close");
}

TEST(Router, SubtreeRulesAndRegistration) {
  Router router;
  auto named = [](std::string name) {
    return [name](ResponseWriter& w, const Request&) { (void)w.write(name); };
  };
  // "/tree/deep/" is longer, so it wins over "/tree/" for paths below it.
  ASSERT_TRUE(router.handle("/tree/", named("tree")));
  ASSERT_TRUE(router.handle("/tree/deep/", named("deep")));
  ASSERT_TRUE(router.handle("idp.example/only", named("host")));

  EXPECT_EQ(router.handle("", named("x")).error().text(), "invalid pattern: empty");
  EXPECT_EQ(router.handle("/tree/", named("x")).error().text(),
            "multiple registrations for /tree/");

  auto serve = [&](std::string target, std::string host = "sp.example") {
    Recorder rec;
    router.serve(rec, request("GET", std::move(target), std::move(host)));
    return rec;
  };
  EXPECT_EQ(serve("/tree/deep/x").body(), "deep");
  // "/tree/deepx" is not below "/tree/deep/", so it falls back to "/tree/".
  EXPECT_EQ(serve("/tree/deepx").body(), "tree");
  // A subtree's root without its slash is sent to the subtree.
  Recorder bare = serve("/tree?q=1");
  EXPECT_EQ(bare.status(), 301);
  EXPECT_EQ(bare.sentHeaders().get("Location"), "/tree/?q=1");
  // A pattern with a host applies to that host only, whatever the port.
  EXPECT_EQ(serve("/only", "idp.example:8443").body(), "host");
  EXPECT_EQ(serve("/only", "other.example").status(), 404);
}

TEST(Redirect, EscapesTheLocationInTheBody) {
  Recorder rec;
  redirect(rec, request("GET", "/"), "https://idp.example/sso?a=1&b=\"<x>'", 302);
  EXPECT_EQ(rec.status(), 302);
  EXPECT_EQ(rec.sentHeaders().get("Location"), "https://idp.example/sso?a=1&b=\"<x>'");
  // In the body, &, quotes, < and > are escaped, while the Location header keeps the URL
  // unchanged.
  EXPECT_EQ(rec.body(),
            "<a href=\"https://idp.example/sso?a=1&amp;b=&#34;&lt;x&gt;&#39;\">Found</a>.\n\n");

  // A Content-Type set beforehand means the caller writes its own body.
  Recorder own;
  own.header().set("Content-Type", "text/plain");
  redirect(own, request("GET", "/"), "/x", 301);
  EXPECT_EQ(own.body(), "");
  EXPECT_EQ(own.sentHeaders().get("Content-Type"), "text/plain");
}

}  // namespace
}  // namespace ostrane::http

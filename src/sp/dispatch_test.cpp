/*
 * Routing tests for HandleSSO. Each test starts from an empty Config with base "/saml" and an
 * ErrorHandler that records the error text and answers 200 "hook:…". With that configuration the
 * steps before routing succeed, so the 404 and 405 answers come from the router itself.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "http/testing/recording_writer.h"
#include "sp/config.h"
#include "sp/sp.h"
#include "util/log.h"
#include "util/testing/log_capture.h"

namespace ostrane::sp {
namespace {

using http::testing::RecordingWriter;

// ---- Routing: logger redirection, the request line, and the choice by path and method. ----

class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // DefaultConfig is process-wide, so it is reset on both sides of each test to keep one test's
    // routes from leaking into another.
    DefaultConfig = Config{};
    DefaultConfig.SP.BaseURLPath = "/saml";
    // A reply of 200 with a "hook:" body marks the error path, which tells it apart from a router
    // reply.
    ErrorHandler = [this](http::ResponseWriter& w, const http::Request&, const util::Error& err) {
      hooked_ = err.text();
      w.writeHeader(200);
      (void)w.write("hook:" + err.text());
    };
  }
  void TearDown() override {
    ErrorHandler = nullptr;
    DefaultConfig = Config{};
  }

  RecordingWriter handle(std::string method, std::string path) {
    http::Request req;
    req.method = std::move(method);
    // Only the method, target and decoded path are set; host and scheme stay empty.
    req.target = path;
    req.url.path = std::move(path);
    RecordingWriter w;
    HandleSSO(w, req);
    return w;
  }

  std::optional<std::string> hooked_;
};

TEST_F(RoutingTest, WrongMethodsAndUnknownPaths) {
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string body;
  };
  // Methods compare exactly, so HEAD and lower-case "get" are refused. Trailing slashes are
  // dropped before matching, so "/saml/metadata//" is the metadata route, but an extra segment, a
  // case change or a longer prefix such as "/samlx" gives 404.
  const Case cases[] = {
      {"POST", "/saml", 405, "405 method not allowed\n"},
      {"HEAD", "/saml", 405, "405 method not allowed\n"},
      {"get", "/saml", 405, "405 method not allowed\n"},
      {"PUT", "/saml/", 405, "405 method not allowed\n"},
      {"GET", "/saml/acs", 405, "405 method not allowed\n"},
      {"GET", "/saml/acs/", 405, "405 method not allowed\n"},
      {"HEAD", "/saml/metadata", 405, "405 method not allowed\n"},
      {"POST", "/saml/metadata//", 405, "405 method not allowed\n"},
      {"GET", "/saml/other", 404, "404 page not found\n"},
      {"POST", "/saml/acs/more", 404, "404 page not found\n"},
      {"GET", "/saml/metadata/x", 404, "404 page not found\n"},
      {"GET", "/saml/ACS", 404, "404 page not found\n"},
      {"GET", "/samlx", 404, "404 page not found\n"},
      {"GET", "/", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    hooked_.reset();
    util::testing::LogCapture flow(util::samlLogger());
    RecordingWriter w = handle(c.method, c.path);
    EXPECT_EQ(w.status(), c.status);
    // Both router answers are plain text marked nosniff, and the body gains a trailing newline
    // after the given text.
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.sentHeaders().get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.body(), c.body);
    EXPECT_FALSE(hooked_.has_value());
    // Each request logs exactly one flow line, refused ones included.
    EXPECT_EQ(flow.messages(),
              std::vector<std::string>{"SAML request received with path " + c.path});
  }
}

// The three routes, with and without trailing slashes, reach their operations: login start
// redirects to the IdP, metadata is served, and the assertion consumer (not built yet) answers
// through the error path.
TEST_F(RoutingTest, RoutesReachTheirOperations) {
  DefaultConfig.IDP.SingleSignOnServiceURL = "https://idp.test/sso";
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string header;  // a header the operation sets
    std::string prefix;  // how that header's value starts
  };
  const Case cases[] = {
      {"GET", "/saml", 301, "Location", "https://idp.test/sso?RelayState=id-"},
      {"GET", "/saml/", 301, "Location", "https://idp.test/sso?RelayState=id-"},
      {"GET", "/saml//", 301, "Location", "https://idp.test/sso?RelayState=id-"},
      {"POST", "/saml/acs", 200, "", ""},
      {"POST", "/saml/acs/", 200, "", ""},
      {"GET", "/saml/metadata", 200, "Content-Type", "application/samlmetadata+xml"},
      {"GET", "/saml/metadata/", 200, "Content-Type", "application/samlmetadata+xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    hooked_.reset();
    util::testing::LogCapture flow(util::samlLogger());
    util::testing::LogCapture errors(util::standardLogger());
    RecordingWriter w = handle(c.method, c.path);
    EXPECT_EQ(w.status(), c.status);
    if (c.header.empty()) {
      // The ACS route is the only case with no header to check; it answers through the hook and
      // logs one error line.
      EXPECT_EQ(hooked_, "assertion consumption is not available yet");
      EXPECT_EQ(errors.messages().size(), 1u);
    } else {
      EXPECT_FALSE(hooked_.has_value());
      EXPECT_TRUE(w.sentHeaders().get(c.header).starts_with(c.prefix))
          << w.sentHeaders().get(c.header);
      EXPECT_TRUE(errors.messages().empty());
    }
  }
}

TEST_F(RoutingTest, AnotherBasePath) {
  DefaultConfig.SP.BaseURLPath = "/auth/sso";
  util::testing::LogCapture flow(util::samlLogger());
  util::testing::LogCapture errors(util::standardLogger());
  // Under another base, "/saml" and the bare parent "/auth" are unknown, while the ACS path under
  // the new base is refused for GET and reaches the hook for POST.
  EXPECT_EQ(handle("GET", "/saml").status(), 404);
  EXPECT_EQ(handle("GET", "/auth").status(), 404);
  EXPECT_EQ(handle("GET", "/auth/sso/acs").status(), 405);
  EXPECT_EQ(handle("POST", "/auth/sso/acs/").status(), 200);
  EXPECT_EQ(hooked_, "assertion consumption is not available yet");
}

TEST_F(RoutingTest, LogsTheDecodedPath) {
  util::testing::LogCapture flow(util::samlLogger());
  http::Request req;
  req.method = "GET";
  req.target = "/saml/a%20b?state=x";
  // The log uses url.path, the decoded form, not the raw target with its escape and query.
  req.url.path = "/saml/a b";
  req.url.rawQuery = "state=x";
  RecordingWriter w;
  HandleSSO(w, req);
  EXPECT_EQ(flow.messages(), std::vector<std::string>{"SAML request received with path /saml/a b"});
}

// With --debug the flow logger is sent to standard error before the request's first line, and
// stays there.
TEST_F(RoutingTest, DebugSendsTheFlowLoggerToStandardError) {
  DefaultConfig.Debug = true;
  util::Logger& flow = util::samlLogger();
  const int oldFd = flow.fd();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Standard error is swapped for a pipe so the log line can be read back, and both descriptors
  // are restored before any expectation runs.
  const int savedStderr = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  close(fds[1]);
  // Starting from standard output shows that HandleSSO itself makes the switch.
  flow.setFd(STDOUT_FILENO);
  handle("GET", "/saml/other");
  const int fdAfter = flow.fd();
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  flow.setFd(oldFd);
  std::string err(4096, '\0');
  ssize_t n = read(fds[0], err.data(), err.size());
  close(fds[0]);
  // A failed read gives an empty string, which then fails the suffix check.
  err.resize(n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ(fdAfter, STDERR_FILENO);
  // Only the end of the line is compared, after the space that ends the logger's prefix.
  EXPECT_TRUE(err.ends_with(" SAML request received with path /saml/other\n")) << err;
}

}  // namespace
}  // namespace ostrane::sp

/*
 * Tests of the SSO error path: how handleError unwraps SAML-layer errors, writes its single log
 * line, and answers either with the metadata route's plain 500 or through the installed
 * ErrorHandler, plus routePath's trimming of trailing slashes. The fixture replaces the
 * process-wide DefaultConfig and ErrorHandler in SetUp and clears the hook in TearDown.
 */
#include "sp/error.h"

#include <gtest/gtest.h>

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
using util::Error;

// Fills method, target and url.path alike; handleError matches the route on url.path alone,
// through routePath.
http::Request request(std::string method, std::string path) {
  http::Request req;
  req.method = std::move(method);
  req.target = path;
  req.url.path = std::move(path);
  return req;
}

// Installs an ErrorHandler that records the error it is given and answers with its text.
class ErrorPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DefaultConfig = Config{};
    DefaultConfig.SP.BaseURLPath = "/saml";
    // The hook captures this, so it records into the fixture of the running test and answers 200
    // with "hook:" plus the error text; each case can then check both what the hook got and what
    // was written.
    ErrorHandler = [this](http::ResponseWriter& w, const http::Request&, const Error& err) {
      hooked_ = err;
      w.writeHeader(200);
      (void)w.write("hook:" + err.text());
    };
  }
  // Cleared so that no later handleError call runs a hook that still points at a destroyed
  // fixture.
  void TearDown() override { ErrorHandler = nullptr; }

  std::optional<Error> hooked_;
};

TEST_F(ErrorPathTest, UnwrapsTheSamlLayerErrorsAndLogsTheSpecificFailure) {
  const std::string requester = "urn:oasis:names:tc:SAML:2.0:status:Requester";
  struct Case {
    const char* what;
    Error err;
    std::string text;  // what Ostrane receives
  };
  // The last case shows that only one level is unwrapped: the inner invalid-response error reaches
  // the hook with its own generic text, "Authentication failed".
  const Case cases[] = {
      {"plain", Error::plain("unknown request ID specified"), "unknown request ID specified"},
      {"invalid response gives its cause",
       Error::invalidResponse(Error::plain("Signature could not be verified")),
       "Signature could not be verified"},
      {"bad status", Error::badStatus(requester), "bad status returned: " + requester},
      {"bad status inside an invalid response", Error::invalidResponse(Error::badStatus(requester)),
       "bad status returned: " + requester},
      {"one level only", Error::invalidResponse(Error::invalidResponse(Error::plain("inner"))),
       "Authentication failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hooked_.reset();
    // A fresh capture per case, so each case must produce exactly one log message.
    util::testing::LogCapture log(util::standardLogger());
    RecordingWriter w;
    handleError(w, request("POST", "/saml/acs"), "read assertion from SAML response", c.err);
    ASSERT_TRUE(hooked_.has_value());
    EXPECT_EQ(hooked_->text(), c.text);
    // Even a bad-status input reaches the hook as a plain error, since handleError rebuilds it
    // with the status in its text.
    EXPECT_FALSE(hooked_->isBadStatus());
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.body(), "hook:" + c.text);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"SAML handling error trying to read assertion from SAML "
                                       "response: " +
                                       c.text});
  }
}

// The metadata route is recognised by its path alone, whatever the method, with trailing slashes
// removed; everything else goes to the hook.
TEST_F(ErrorPathTest, MetadataRouteGetsAPlain500) {
  struct Case {
    std::string base;
    std::string method;
    std::string path;
    bool metadataRoute;
  };
  // The expected results show the metadata route is the base path followed by "/metadata",
  // compared whole once trailing slashes are gone: "/saml/metadata/x" and "/saml/metadatax" miss,
  // and so does a request under another base.
  const Case cases[] = {
      {"/saml", "GET", "/saml/metadata", true},
      {"/saml", "POST", "/saml/metadata", true},
      {"/saml", "HEAD", "/saml/metadata///", true},
      {"/saml", "GET", "/saml/metadata/x", false},
      {"/saml", "GET", "/saml/metadatax", false},
      {"/saml", "GET", "/saml", false},
      {"/saml", "GET", "/saml/other", false},
      {"/auth", "GET", "/saml/metadata", false},
      {"/auth/sso", "GET", "/auth/sso/metadata/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " " + c.method + " " + c.path);
    DefaultConfig.SP.BaseURLPath = c.base;
    hooked_.reset();
    util::testing::LogCapture log(util::standardLogger());
    RecordingWriter w;
    handleError(w, request(c.method, c.path), "determine IDP metadata",
                Error::plain("metadata unreachable"));
    // The log line is the same on both branches; only the answer differs.
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{
                  "SAML handling error trying to determine IDP metadata: metadata unreachable"});
    if (c.metadataRoute) {
      EXPECT_FALSE(hooked_.has_value());
      EXPECT_EQ(w.status(), 500);
      // replyText sets these headers and ends the body with a line feed, as the expected body
      // shows.
      EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.sentHeaders().get("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(w.body(), "Unable to obtain metadata\n");
    } else {
      ASSERT_TRUE(hooked_.has_value());
      EXPECT_EQ(hooked_->text(), "metadata unreachable");
    }
  }
}

// A write that fails after the metadata body has begun: the 200 already went out and stays; the
// failure is still logged.
TEST_F(ErrorPathTest, FailureAfterTheStatusLineHasGone) {
  util::testing::LogCapture log(util::standardLogger());
  RecordingWriter w;
  // A status and part of a body go out first, as in a metadata response cut off mid-write.
  w.writeHeader(200);
  ASSERT_TRUE(w.write("<md:EntityDescriptor").has_value());
  // From here writes fail; the expectations show that handleError's 500 neither replaces the 200
  // already sent nor extends the body.
  w.failWritesAfter(w.body().size());
  handleError(w, request("GET", "/saml/metadata"), "write metadata response",
              Error::plain("write: broken pipe"));
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "<md:EntityDescriptor");
  EXPECT_FALSE(hooked_.has_value());
  EXPECT_EQ(log.messages(), std::vector<std::string>{"SAML handling error trying to write "
                                                     "metadata response: write: broken pipe"});
}

TEST(RoutePath, TrailingSlashesRemoved) {
  const std::pair<std::string, std::string> cases[] = {
      {"/saml", "/saml"}, {"/saml/", "/saml"}, {"/saml///", "/saml"}, {"/", ""},
      {"", ""},           {"/a//b/", "/a//b"},
  };
  // Only trailing slashes go: the doubled slash inside "/a//b/" stays, and "/" trims to the empty
  // text.
  for (const auto& [path, want] : cases) {
    http::Request req;
    req.url.path = path;
    EXPECT_EQ(routePath(req), want) << path;
  }
}

}  // namespace
}  // namespace ostrane::sp

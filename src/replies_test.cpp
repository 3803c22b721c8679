/*
 * Tests for the JSON replies: each case passes attributes and state, or an error, to the handlers
 * through a RecordingWriter, then checks the status, the content type and the exact body. They
 * cover key order, single, several and absent values, escaping of markup characters and bad bytes,
 * and a client that stops reading in the middle of the body.
 */
#include "replies.h"

#include <gtest/gtest.h>

#include <string>

#include "http/testing/recording_writer.h"

namespace ostrane::entry {
namespace {

using http::testing::RecordingWriter;

// Success and failure alike must come back as 200 with the JSON content type; only the body
// differs.
void expectJsonReply(const RecordingWriter& w, const std::string& body) {
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
  EXPECT_EQ(w.body(), body);
}

TEST(AssertionReply, Records) {
  struct Case {
    const char* what;
    sp::AttributeMap attributes;
    std::string state;
    std::string body;
  };
  const Case cases[] = {
      {"NameID only",
       {{"NameID", {"jdoe"}}},
       "S",
       R"({"attributes":{"NameID":"jdoe"},"state":"S","error":""})"},
      {"nothing at all is an empty object, not null",
       {},
       "",
       R"({"attributes":{},"state":"","error":""})"},
      {"one value, several values, no value",
       {{"role", {"staff"}}, {"groups", {"a", "b"}}, {"mail", {}}},
       "",
       R"({"attributes":{"groups":["a","b"],"mail":null,"role":"staff"},"state":"","error":""})"},
      {"sorted by bytes: capitals first, non-ASCII last",
       {{"email", {"e"}}, {"\xc3\xa9t\xc3\xa9", {"x"}}, {"NameID", {"n"}}, {"Zone", {"z"}}},
       "",
       "{\"attributes\":{\"NameID\":\"n\",\"Zone\":\"z\",\"email\":\"e\",\"\xc3\xa9t\xc3\xa9\":"
       "\"x\"},\"state\":\"\",\"error\":\"\"}"},
      {"values, names and state escaped",
       {{"a<b", {"<script>&\"x\"</script>"}}, {"list", {"1>0", "\n"}}},
       "s&t=\"1\"",
       R"({"attributes":{"a\u003cb":"\u003cscript\u003e\u0026\"x\"\u003c/script\u003e",)"
       R"("list":["1\u003e0","\n"]},"state":"s\u0026t=\"1\"","error":""})"},
      {"state echoed exactly",
       {},
       "  opaque/state?x=1  ",
       R"({"attributes":{},"state":"  opaque/state?x=1  ","error":""})"},
  };
  // Each case gets a new writer, so no status or body carries over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingWriter w;
    // An empty Request is enough, since the handlers never read it.
    handleAssertion(w, http::Request{}, c.attributes, c.state);
    expectJsonReply(w, c.body);
  }
}

TEST(ErrorReply, Records) {
  struct Case {
    std::string text;
    std::string body;
  };
  const Case cases[] = {
      {"unknown request ID specified",
       R"({"attributes":null,"state":"","error":"unknown request ID specified"})"},
      {"", R"({"attributes":null,"state":"","error":""})"},
      {"bad <tag> & \"quote\"\tend\xff",
       R"({"attributes":null,"state":"","error":"bad \u003ctag\u003e \u0026 \"quote\"\tend\ufffd"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RecordingWriter w;
    handleError(w, http::Request{}, util::Error::plain(c.text));
    expectJsonReply(w, c.body);
  }
}

// An error built by badStatus carries its status text, and that text goes into "error" just as a
// plain error's does.
TEST(ErrorReply, CarriesTheErrorTextOfEveryKind) {
  RecordingWriter w;
  handleError(w, http::Request{},
              util::Error::badStatus("urn:oasis:names:tc:SAML:2.0:status:Requester"));
  expectJsonReply(
      w,
      R"({"attributes":null,"state":"","error":"urn:oasis:names:tc:SAML:2.0:status:Requester"})");
}

TEST(Replies, ClientGoneWhileWritingTheBodyIsIgnored) {
  RecordingWriter w;
  // With writes failing after 5 bytes, the body stops at `{"att` (exactly 5 bytes), yet the status
  // stays 200 and writeHeader is called only once, so the failure produces no second reply.
  w.failWritesAfter(5);
  handleAssertion(w, http::Request{}, {{"NameID", {"jdoe"}}}, "S");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), R"({"att)");
  EXPECT_EQ(w.writeHeaderCalls(), 1);
}

}  // namespace
}  // namespace ostrane::entry

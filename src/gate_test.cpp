#include "gate.h"

#include <gtest/gtest.h>

#include "http/testing/recording_writer.h"

namespace ostrane::entry {
namespace {

using http::testing::RecordingWriter;

TEST(SecretMatches, ComparesWholeTextsByteForByte) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"s3cret", "s3cret", true},
      {"", "", true},
      {"s3cret!", "s3cret", false},
      {"s3cre", "s3cret", false},
      {"S3cret", "s3cret", false},
      {"s3cret ", "s3cret", false},
      {"", "s3cret", false},
      {"x", "", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
      {std::string("ab\0", 3), "ab", false},  // a trailing NUL is still a byte
  };
  for (const auto& [given, secret, match] : cases) {
    EXPECT_EQ(secretMatches(given, secret), match) << given << " / " << secret;
  }
}

// Runs a request with these header fields through a gate with `secret`; "passed" when the next
// handler ran, else the status the gate answered.
std::string gate(const std::string& secret, std::vector<http::Headers::Field> fields) {
  Gate g(secret, [](http::ResponseWriter& w, const http::Request&) { (void)w.write("passed"); });
  http::Request r;
  r.method = "GET";
  for (auto& [k, v] : fields) {
    r.headers.add(k, v);
  }
  RecordingWriter w;
  g(w, r);
  if (w.body() == "passed") {
    return "passed";
  }
  EXPECT_EQ(w.body(), "Forbidden\n");
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.sentHeaders().get("X-Content-Type-Options"), "nosniff");
  return std::to_string(w.status());
}

TEST(Gate, PassesOnlyTheExactFirstSecret) {
  EXPECT_EQ(gate("s3cret", {{"X-Saml-Secret", "s3cret"}}), "passed");
  EXPECT_EQ(gate("s3cret", {{"x-saml-secret", "s3cret"}}), "passed");
  EXPECT_EQ(gate("s3cret", {}), "403");
  EXPECT_EQ(gate("s3cret", {{"X-Saml-Secret", ""}}), "403");
  EXPECT_EQ(gate("s3cret", {{"X-Saml-Secret", "s3cret!"}}), "403");
  EXPECT_EQ(gate("s3cret", {{"X-Saml-Secret", "wrong"}, {"X-Saml-Secret", "s3cret"}}), "403");
  EXPECT_EQ(gate("s3cret", {{"X-Saml-Secret", "s3cret"}, {"X-Saml-Secret", "wrong"}}), "passed");
  // The environment's secret is taken as given: trailing blanks make it unmatchable by a header,
  // whose surrounding blanks the HTTP layer removes.
  EXPECT_EQ(gate("s3cret ", {{"X-Saml-Secret", "s3cret"}}), "403");
}

TEST(Gate, EmptySecretPassesOnlyAnEmptyOrAbsentHeader) {
  EXPECT_EQ(gate("", {}), "passed");
  EXPECT_EQ(gate("", {{"X-Saml-Secret", ""}}), "passed");
  EXPECT_EQ(gate("", {{"X-Saml-Secret", "anything"}}), "403");
}

}  // namespace
}  // namespace ostrane::entry

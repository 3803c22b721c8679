/*
 * Tests handleSSOStart through the LoginTest fixture. Each test gets a fresh DefaultConfig with
 * base path "/saml", an ErrorHandler that only records error texts and writes no response, an SP
 * logger writing to a temporary file, and a cache of its own. The get helper builds a GET request
 * for a target and runs the handler against that cache. The tests cover the redirect's contents,
 * how "state" is parsed and kept private, the POST form page, IDP-only initiation, logins refused
 * before anything is stored, a failed form write, and concurrent logins.
 */
#include "sp/login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "http/testing/recording_writer.h"
#include "http/url.h"
#include "sp/config.h"
#include "sp/sp.h"
#include "util/testing/log_capture.h"
#include "saml/testing/inflate.h"

namespace ostrane::sp {
namespace {

using http::testing::RecordingWriter;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kRedirectLocation[] =
    "https://idp.example.com/sso/redirect?tenant=7&RelayState=stale";
constexpr char kPostLocation[] = "https://idp.example.com/sso/post?x=\"&y";

using saml::testing::inflateRaw;

// The value of attribute `name` in the first start tag of `xml` that carries it.
std::string xmlAttribute(const std::string& xml, const std::string& name) {
  // Only the first match counts, so for "Format" this finds the Issuer's attribute, not the
  // NameIDPolicy's.
  std::smatch m;
  if (!std::regex_search(xml, m, std::regex(" " + name + "=\"([^\"]*)\""))) {
    // An empty string stands for "attribute not found".
    return "";
  }
  return m[1];
}

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // DefaultConfig and ErrorHandler are globals; they are saved here and restored in TearDown so
    // tests do not leak settings into each other.
    savedConfig_ = DefaultConfig;
    savedErrorHandler_ = ErrorHandler;
    DefaultConfig = Config{};
    DefaultConfig.SP.BaseURLPath = "/saml";
    // The recorder writes no response, so a refused login leaves the writer at status 0 with an
    // empty body; the lock covers the concurrent test.
    ErrorHandler = [this](http::ResponseWriter&, const http::Request&, const util::Error& err) {
      std::lock_guard<std::mutex> lock(mu_);
      errors_.push_back(err.text());
    };
    logFile_ = std::tmpfile();
    // The logger writes to the temporary file's descriptor, and logLines reads that file back.
    logger_ = std::make_unique<util::Logger>(fileno(logFile_));
  }
  void TearDown() override {
    DefaultConfig = savedConfig_;
    ErrorHandler = savedErrorHandler_;
    std::fclose(logFile_);
  }

  saml::ServiceProvider serviceProvider() {
    saml::ServiceProvider sp;
    sp.metadataURL = *http::parseUrl("http://sp.example.com:8080/saml/metadata");
    sp.acsURL = *http::parseUrl("http://sp.example.com:8080/saml/acs");
    sp.nameIDFormat = "urn:oasis:names:tc:SAML:2.0:nameid-format:persistent";
    sp.logger = logger_.get();
    saml::IDPSSODescriptor idp;
    // The redirect entry comes first; the IDP-only test erases begin() to drop it.
    idp.singleSignOnServices = {{saml::kBindingHTTPRedirect, kRedirectLocation},
                                {saml::kBindingHTTPPost, kPostLocation}};
    sp.idp.idpSSODescriptors = {idp};
    return sp;
  }

  RecordingWriter get(const std::string& target, const saml::ServiceProvider& sp) {
    http::Request req;
    req.method = "GET";
    req.target = target;
    req.url = *http::parseRequestUri(target);
    RecordingWriter w;
    // Passing the fixture's cache_ keeps each test's entries apart from the shared IDs() cache.
    handleSSOStart(w, req, sp, cache_);
    return w;
  }
  RecordingWriter get(const std::string& target) { return get(target, serviceProvider()); }

  // The message part of each log line (after "YYYY/MM/DD HH:MM:SS ").
  std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    // The flush and rewind let the whole file be read from the start after the handler's writes.
    std::fflush(logFile_);
    std::rewind(logFile_);
    char buf[1024];
    while (std::fgets(buf, sizeof buf, logFile_) != nullptr) {
      std::string line(buf);
      // This drops the 20-character date-and-time prefix, including its trailing space, and the
      // final newline, which is why 21 characters are subtracted in total.
      lines.push_back(line.substr(20, line.size() - 21));
    }
    return lines;
  }

  // This is shared by every get call in a test, including those from the concurrent threads.
  idCache cache_;
  std::vector<std::string> errors_;  // guarded by mu_ while threads run
  std::mutex mu_;

 private:
  Config savedConfig_;
  ErrorHandlerFunc savedErrorHandler_;
  std::FILE* logFile_ = nullptr;
  std::unique_ptr<util::Logger> logger_;
};

TEST_F(LoginTest, RedirectCarriesTheRequestAndStoresTheState) {
  RecordingWriter w = get("/saml?state=abc");
  ASSERT_EQ(w.status(), 301);
  const std::string location = w.sentHeaders().get("Location");
  util::Result<http::Url> url = http::parseUrl(location);
  ASSERT_TRUE(url.has_value()) << location;
  // The IDP location's own query ("tenant=7&RelayState=stale") is merged with the new parameters
  // rather than replaced.
  EXPECT_EQ(url->scheme + "://" + url->host + url->path, "https://idp.example.com/sso/redirect");

  const http::Values query = http::parseQuery(url->rawQuery).values;
  const std::string id = http::firstValue(query, "RelayState");
  EXPECT_TRUE(std::regex_match(id, std::regex("id-[0-9a-f]{40}"))) << id;
  // A single RelayState value shows that the stale value from the configured location was dropped
  // in favour of the request ID.
  EXPECT_THAT(query.at("RelayState"), ElementsAre(id));
  EXPECT_THAT(query.at("tenant"), ElementsAre("7"));
  // The expected order puts RelayState, then SAMLRequest, then tenant.
  EXPECT_TRUE(location.find("?RelayState=" + id + "&SAMLRequest=") != std::string::npos);
  EXPECT_TRUE(location.ends_with("&tenant=7")) << location;

  // The SAMLRequest parameter is base64 of raw-deflated XML, so it is decoded and then inflated.
  const std::string xml = inflateRaw(*crypto::base64Decode(http::firstValue(query, "SAMLRequest")));
  EXPECT_EQ(xmlAttribute(xml, "ID"), id);
  // The Destination is the configured location as is, stale RelayState included, XML-escaped.
  EXPECT_EQ(xmlAttribute(xml, "Destination"),
            "https://idp.example.com/sso/redirect?tenant=7&amp;RelayState=stale");
  EXPECT_EQ(xmlAttribute(xml, "AssertionConsumerServiceURL"),
            "http://sp.example.com:8080/saml/acs");
  // This is the Issuer's Format, which is the first Format attribute in the document.
  EXPECT_EQ(xmlAttribute(xml, "Format"), "urn:oasis:names:tc:SAML:2.0:nameid-format:entity");
  EXPECT_NE(xml.find(">http://sp.example.com:8080/saml/metadata</saml:Issuer>"), std::string::npos);
  EXPECT_NE(xml.find("<samlp:NameIDPolicy Format=\"urn:oasis:names:tc:SAML:2.0:nameid-format:"
                     "persistent\" AllowCreate=\"true\"/>"),
            std::string::npos);

  // The only cache key is the ID that went out as RelayState, and it maps to the query's state.
  EXPECT_THAT(cache_.getIds(), ElementsAre(id));
  EXPECT_EQ(cache_.getState(id), std::make_pair(std::string("abc"), true));
  EXPECT_THAT(logLines(), ElementsAre("Creating authentication request",
                                      "Returning authentication request as redirect"));
  EXPECT_THAT(errors_, IsEmpty());
}

TEST_F(LoginTest, StateIsTheFirstDecodedValueAndNeverLeavesTheSP) {
  struct Row {
    const char* target;
    std::string state;
  } rows[] = {
      {"/saml", ""},
      {"/saml?", ""},
      {"/saml?other=1", ""},
      {"/saml?state=a&state=b", "a"},
      {"/saml?state=x%20y+z", "x y z"},
      {"/saml?state=a;b", "a"},
      {"/saml?state=%zz&state=ok", "ok"},
      {"/saml?state=%00%FFsecret%22%3C", std::string("\0\xffsecret\"<", 10)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    RecordingWriter w = get(row.target);
    ASSERT_EQ(w.status(), 301);
    std::vector<std::string> ids = cache_.getIds();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(cache_.getState(ids[0]), std::make_pair(row.state, true));
    // A state that was actually sent must not show up in the redirect or the body.
    if (!row.state.empty()) {
      EXPECT_EQ(w.sentHeaders().get("Location").find("secret"), std::string::npos);
      EXPECT_EQ(w.body().find("secret"), std::string::npos);
    }
  }
}

TEST_F(LoginTest, PostBindingAnswersWithTheFormPage) {
  // The POST binding answers with 200 and an HTML page instead of a redirect.
  DefaultConfig.IDP.SingleSignOnPostBinding = true;
  RecordingWriter w = get("/saml?state=s");
  ASSERT_EQ(w.status(), 200);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/html");
  EXPECT_FALSE(w.sentHeaders().has("Location"));

  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      w.body(), m,
      std::regex(
          "<form method=\"post\" action=\"https://idp.example.com/sso/post\\?x=&#34;&amp;y\" "
          "id=\"SAMLRequestForm\"><input type=\"hidden\" name=\"SAMLRequest\" "
          "value=\"([A-Za-z0-9+/=]+)\" /><input type=\"hidden\" name=\"RelayState\" "
          "value=\"(id-[0-9a-f]{40})\" /><input id=\"SAMLSubmitButton\" type=\"submit\" "
          "value=\"Submit\" /></form><script>document.getElementById\\('SAMLSubmitButton'\\)"
          "\\.style\\.visibility=\"hidden\";document\\.getElementById\\('SAMLRequestForm'\\)"
          "\\.submit\\(\\);</script>")))
      << w.body();
  // The form carries plain base64 XML, with no deflate step as in the redirect.
  const std::string xml = *crypto::base64Decode(m[1].str());
  EXPECT_EQ(xmlAttribute(xml, "ID"), m[2].str());
  EXPECT_EQ(xmlAttribute(xml, "Destination"), "https://idp.example.com/sso/post?x=&quot;&amp;y");
  EXPECT_EQ(cache_.getState(m[2].str()), std::make_pair(std::string("s"), true));
  EXPECT_THAT(logLines(), ElementsAre("Creating authentication request",
                                      "Returning authentication request as POST"));
}

TEST_F(LoginTest, IdpInitiationOnlyRedirectsToTheIdp) {
  // Both bindings are checked, and each must give the same plain redirect.
  DefaultConfig.SSOInitiation.word = "idp";
  for (bool post : {false, true}) {
    DefaultConfig.IDP.SingleSignOnPostBinding = post;
    RecordingWriter w = get("/saml?state=abc");
    EXPECT_EQ(w.status(), 301);
    // The location is passed on untouched, stale RelayState included, because no request is built.
    EXPECT_EQ(w.sentHeaders().get("Location"), kRedirectLocation);
  }
  // Nothing is cached or logged to the SP logger when the IDP alone may start logins.
  EXPECT_THAT(cache_.getIds(), IsEmpty());
  EXPECT_THAT(logLines(), IsEmpty());
  EXPECT_THAT(errors_, IsEmpty());

  // Without a redirect service there is nowhere to send the browser.
  saml::ServiceProvider sp = serviceProvider();
  // Erasing the first entry removes the HTTP-Redirect service and leaves only POST.
  sp.idp.idpSSODescriptors[0].singleSignOnServices.erase(
      sp.idp.idpSSODescriptors[0].singleSignOnServices.begin());
  // handleError also reports to the standard logger, so its messages are captured here.
  util::testing::LogCapture errorLog(util::standardLogger());
  RecordingWriter w = get("/saml", sp);
  EXPECT_FALSE(w.sentHeaders().has("Location"));
  EXPECT_THAT(errors_,
              ElementsAre("the IDP lists no single sign-on service for the HTTP-Redirect binding"));
  EXPECT_THAT(errorLog.messages(),
              ElementsAre("SAML handling error trying to redirect to the IDP: the IDP lists no "
                          "single sign-on service for the HTTP-Redirect binding"));
}

TEST_F(LoginTest, RefusedLoginsStoreNothingAndSendNoRedirect) {
  util::testing::LogCapture errorLog(util::standardLogger());
  // A location that cannot carry the request.
  saml::ServiceProvider sp = serviceProvider();
  // The "%zz" escape makes the location unparseable, so encoding the redirect fails.
  sp.idp.idpSSODescriptors[0].singleSignOnServices[0].location = "https://idp.example.com/%zz";
  RecordingWriter bad = get("/saml?state=abc", sp);
  // Status 0 means nothing was written, because the recording ErrorHandler sends no response.
  EXPECT_EQ(bad.status(), 0);
  // The failure came before putState, so no entry was stored.
  EXPECT_THAT(cache_.getIds(), IsEmpty());
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_TRUE(errors_[0].starts_with("the IDP single sign-on location is not a valid URL: "))
      << errors_[0];
  errors_.clear();

  // A full cache.
  for (int i = 0; i < 1000; ++i) {
    // The 1000 entries fill the cache to the point where the next putState is refused.
    ASSERT_TRUE(cache_.putState("id-" + std::to_string(i), ""));
  }
  // Both bindings fail the same way, because the cache check comes before either delivery path.
  for (bool post : {false, true}) {
    DefaultConfig.IDP.SingleSignOnPostBinding = post;
    RecordingWriter full = get("/saml?state=abc");
    EXPECT_EQ(full.status(), 0);
    EXPECT_EQ(full.body(), "");
  }
  EXPECT_THAT(errors_, ElementsAre("too many open authentication requests",
                                   "too many open authentication requests"));
  // The refused logins added nothing to the cache.
  EXPECT_EQ(cache_.getIds().size(), 1000u);

  // One consumed entry makes room again.
  ASSERT_TRUE(cache_.getState("id-0").second);
  DefaultConfig.IDP.SingleSignOnPostBinding = false;
  EXPECT_EQ(get("/saml").status(), 301);

  const std::vector<std::string> logged = errorLog.messages();
  // Three messages appear: the encoding failure and the two refusals from the full cache.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_TRUE(logged[0].starts_with(
      "SAML handling error trying to encode the authentication request as a redirect: the IDP "
      "single sign-on location is not a valid URL: "))
      << logged[0];
  EXPECT_EQ(logged[1],
            "SAML handling error trying to log in: too many open authentication requests");
  EXPECT_EQ(logged[2], logged[1]);
}

TEST_F(LoginTest, FailedFormWriteGoesToTheErrorPathAndKeepsTheEntry) {
  DefaultConfig.IDP.SingleSignOnPostBinding = true;
  http::Request req;
  req.method = "GET";
  // No target is set here; the handler reads only req.url.
  req.url = *http::parseRequestUri("/saml?state=s");
  RecordingWriter w;
  // After 10 bytes, writes fail with a connection-reset error, so the form page write fails.
  w.failWritesAfter(10);
  util::testing::LogCapture errorLog(util::standardLogger());
  handleSSOStart(w, req, serviceProvider(), cache_);
  EXPECT_THAT(errors_, ElementsAre("write: connection reset by peer"));
  EXPECT_THAT(errorLog.messages(),
              ElementsAre("SAML handling error trying to write authentication request: "
                          "write: connection reset by peer"));
  // The entry was stored before the failed write and is not removed.
  EXPECT_EQ(cache_.getIds().size(), 1u);
}

TEST_F(LoginTest, ConcurrentLoginsGetDistinctIdsAndEntries) {
  const saml::ServiceProvider sp = serviceProvider();
  std::vector<std::string> relayStates;
  std::vector<std::thread> threads;
  // 8 threads times 50 logins gives 400 requests, each with its own state.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        RecordingWriter w = get("/saml?state=" + std::to_string(t * 100 + i), sp);
        util::Result<http::Url> url = http::parseUrl(w.sentHeaders().get("Location"));
        // An ASSERT inside the lambda returns only from the lambda, not from the test.
        ASSERT_TRUE(url.has_value());
        // mu_ guards relayStates, which all threads append to.
        std::lock_guard<std::mutex> lock(mu_);
        relayStates.push_back(
            http::firstValue(http::parseQuery(url->rawQuery).values, "RelayState"));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const std::set<std::string> distinct(relayStates.begin(), relayStates.end());
  // Every login got a different request ID.
  EXPECT_EQ(distinct.size(), 400u);
  const std::vector<std::string> ids = cache_.getIds();
  // The cache holds exactly the IDs that were sent, so no concurrent putState was lost.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), distinct);
  EXPECT_THAT(errors_, IsEmpty());
}

}  // namespace
}  // namespace ostrane::sp

/*
 * Tests of assembleServiceProvider, and of how HandleSSO treats its failures, using metadata, keys
 * and certificates from the trust test-data directory. Each test saves DefaultConfig, starts from
 * an empty one with base "/saml", and restores the saved one afterwards; the XML library is
 * initialised once for the suite. The cases cover the public URLs worked out from target, Host,
 * TLS and the X-Saml-Base-Uri header, and the order in which step failures are reported. They also
 * check that failures before routing replace the router's 404 and 405.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "http/testing/recording_writer.h"
#include "http/url.h"
#include "sp/config.h"
#include "sp/dispatch.h"
#include "sp/sp.h"
#include "util/log.h"
#include "util/testing/log_capture.h"
#include "xml/xml.h"

namespace ostrane::sp {
namespace {

using http::testing::RecordingWriter;

// The trailing slash lets file names be appended directly.
const std::string kTrust = std::string(OSTRANE_TESTDATA_DIR) + "/trust/";

http::Request request(const std::string& method, const std::string& target,
                      const std::string& host = "sp.test:8443") {
  http::Request req;
  req.method = method;
  req.target = target;
  // The target is parsed as a server would parse it, so an absolute-form target brings its own
  // host and scheme; value() throws if a case's target does not parse.
  req.url = http::parseRequestUri(target).value();
  req.host = host;
  return req;
}

// The steps before routing: public URLs, IDP metadata, keys, the service-provider object.
class AssembleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xml::initLibrary(); }
  void SetUp() override {
    // Saving the configuration, and not only resetting it, keeps whatever else in the binary set
    // DefaultConfig before this suite.
    saved_ = DefaultConfig;
    DefaultConfig = Config{};
    DefaultConfig.SP.BaseURLPath = "/saml";
  }
  void TearDown() override { DefaultConfig = saved_; }

  Config saved_;
};

TEST_F(AssembleTest, WorksOutThePublicUrls) {
  struct Case {
    std::string name;
    std::string target;
    std::string host;
    std::string baseHeader;
    bool tls;
    std::string basePath;
    std::string acs;
    std::string metadata;
  };
  // Traced: the query on the target is dropped; TLS picks https; an absolute-form target's host
  // and port win over Host. The header replaces everything and loses its path, query and fragment.
  // A bare host name in the header gives bare paths, and a trailing slash on the base path doubles
  // the slash before "acs".
  const Case cases[] = {
      {"login start with a state", "/saml?state=abc", "sp.test:8443", "", false, "/saml",
       "http://sp.test:8443/saml/acs", "http://sp.test:8443/saml/metadata"},
      {"over TLS", "/saml", "sp.test", "", true, "/saml", "https://sp.test/saml/acs",
       "https://sp.test/saml/metadata"},
      {"absolute-form target", "http://other.test:81/saml/acs", "sp.test", "", false, "/saml",
       "http://other.test:81/saml/acs", "http://other.test:81/saml/metadata"},
      {"header with path, query and fragment", "/saml", "sp.test",
       "https://public.test:9443/some/path?x=y#top", false, "/saml",
       "https://public.test:9443/saml/acs", "https://public.test:9443/saml/metadata"},
      {"header with a bare host name", "/saml", "sp.test", "public.test", false, "/saml",
       "/saml/acs", "/saml/metadata"},
      {"base path with a trailing slash", "/sso/", "sp.test", "", false, "/sso/",
       "http://sp.test/sso//acs", "http://sp.test/sso//metadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DefaultConfig.SP.BaseURLPath = c.basePath;
    http::Request req = request("GET", c.target, c.host);
    req.tls = c.tls;
    if (!c.baseHeader.empty()) {
      req.headers.add("X-Saml-Base-Uri", c.baseHeader);
    }
    auto sp = assembleServiceProvider(req);
    // With an otherwise empty configuration, every case must assemble fully, and only the two URLs
    // are compared.
    ASSERT_TRUE(sp.has_value()) << sp.error().action << ": " << sp.error().err.text();
    EXPECT_EQ(sp->acsURL.toString(), c.acs);
    EXPECT_EQ(sp->metadataURL.toString(), c.metadata);
  }
}

TEST_F(AssembleTest, UnparsableUrlsFailWithTheirActions) {
  // The URLs are worked out before any metadata is read.
  DefaultConfig.IDP.MetadataPath = kTrust + "missing.xml";
  http::Request header = request("GET", "/saml");
  // "%zz" is not a valid percent escape, so the first header value fails to parse.
  header.headers.add("X-Saml-Base-Uri", "https://public.test/%zz");
  // Only the first value of the header counts.
  header.headers.add("X-Saml-Base-Uri", "https://fine.test");
  auto bad = assembleServiceProvider(header);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().action, "parse 'https://public.test/%zz' as a URL");
  // The error text is compared with what parseUrl itself gives, so the test does not depend on its
  // wording.
  EXPECT_EQ(bad.error().err.text(), http::parseUrl("https://public.test/%zz").error().text());

  // A Host header that makes the ACS URL unparsable.
  auto badHost = assembleServiceProvider(request("GET", "/saml", "sp.test:port"));
  ASSERT_FALSE(badHost.has_value());
  // The bad port passes unchanged into the joined text, which fails at the ACS URL, the first of
  // the two joined.
  EXPECT_EQ(badHost.error().action, "parse 'http://sp.test:port/saml/acs' as a URL");
  EXPECT_EQ(badHost.error().err.text(),
            http::parseUrl("http://sp.test:port/saml/acs").error().text());
}

TEST_F(AssembleTest, CarriesMetadataKeysAndTheNameIdFormat) {
  DefaultConfig.IDP.EntityID = "https://idp.test";
  DefaultConfig.IDP.SingleSignOnServiceURL = "https://idp.test/sso";
  DefaultConfig.SP.EncryptionKey = kTrust + "sp.key";
  DefaultConfig.SP.EncryptionCertificate = kTrust + "sp.crt";
  struct Case {
    std::string word;
    std::string urn;
  };
  const Case cases[] = {
      {"", "urn:oasis:names:tc:SAML:1.1:nameid-format:unspecified"},
      {"transient", "urn:oasis:names:tc:SAML:2.0:nameid-format:transient"},
  };
  for (const auto& c : cases) {
    // Only the URN changes between cases; the entity ID comes from the configured EntityID, and
    // key, certificate and logger are all set.
    DefaultConfig.SP.NameIDFormat = NameIDFormat{c.word};
    auto sp = assembleServiceProvider(request("GET", "/saml"));
    ASSERT_TRUE(sp.has_value()) << sp.error().err.text();
    EXPECT_EQ(sp->nameIDFormat, c.urn);
    EXPECT_EQ(sp->idp.entityID, "https://idp.test");
    EXPECT_NE(sp->key, nullptr);
    EXPECT_NE(sp->cert, nullptr);
    EXPECT_EQ(sp->logger, &util::samlLogger());
  }
}

TEST_F(AssembleTest, MetadataAndKeyFailuresCarryTheirActions) {
  // The metadata comes before the keys: with both broken, its failure is the one reported.
  DefaultConfig.IDP.MetadataPath = kTrust + "missing.xml";
  // This key file is rejected by the key step, as the second half shows once the metadata is
  // readable.
  DefaultConfig.SP.EncryptionKey = kTrust + "sp.pkcs8.key";
  auto md = assembleServiceProvider(request("GET", "/saml"));
  ASSERT_FALSE(md.has_value());
  EXPECT_EQ(md.error().action, "determine IDP metadata");
  // The file error names the path and the system message for a missing file.
  EXPECT_EQ(md.error().err.text(), "open " + kTrust + "missing.xml: No such file or directory");

  DefaultConfig.IDP.MetadataPath = kTrust + "idp_metadata.xml";
  auto key = assembleServiceProvider(request("GET", "/saml"));
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().action, "encryption error");
  EXPECT_EQ(key.error().err.text(), "failed to find a private key in " + kTrust + "sp.pkcs8.key");
}

// HandleSSO runs the steps before routing on every path below the base: their failure takes the
// place of a 404 or 405.
TEST_F(AssembleTest, FailuresBeforeRoutingGoThroughTheErrorPath) {
  std::optional<std::string> hooked;
  ErrorHandler = [&](http::ResponseWriter& w, const http::Request&, const util::Error& err) {
    hooked = err.text();
    w.writeHeader(200);
  };
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string body;
    bool hook;
  };
  // HEAD and an unknown path, which the router would refuse, reach the hook. The metadata path
  // with either method instead gets a plain 500 "Unable to obtain metadata" without the hook, yet
  // every case logs the same single error line.
  const Case broken[] = {
      {"GET", "/saml/other", 200, "", true},
      {"HEAD", "/saml", 200, "", true},
      {"GET", "/saml/metadata", 500, "Unable to obtain metadata\n", false},
      {"POST", "/saml/metadata/", 500, "Unable to obtain metadata\n", false},
  };
  DefaultConfig.IDP.MetadataPath = kTrust + "missing.xml";
  for (const auto& c : broken) {
    SCOPED_TRACE(c.method + " " + c.path);
    hooked.reset();
    util::testing::LogCapture flow(util::samlLogger());
    util::testing::LogCapture errors(util::standardLogger());
    RecordingWriter w;
    HandleSSO(w, request(c.method, c.path));
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.body(), c.body);
    EXPECT_EQ(hooked.has_value(), c.hook);
    if (c.hook) {
      EXPECT_EQ(*hooked, "open " + kTrust + "missing.xml: No such file or directory");
    }
    // The logged line is "SAML handling error trying to ", then the action, then the error text.
    EXPECT_EQ(errors.messages(), std::vector<std::string>{
                                     "SAML handling error trying to determine IDP metadata: open " +
                                     kTrust + "missing.xml: No such file or directory"});
  }

  // With metadata and keys obtained, the same requests get the router's answers.
  DefaultConfig.IDP.MetadataPath = kTrust + "idp_metadata.xml";
  // With readable metadata and a usable key, assembly succeeds, so the same two requests get the
  // router's 404 and 405.
  DefaultConfig.SP.EncryptionKey = kTrust + "sp.key";
  util::testing::LogCapture flow(util::samlLogger());
  RecordingWriter notFound;
  HandleSSO(notFound, request("GET", "/saml/other"));
  EXPECT_EQ(notFound.status(), 404);
  RecordingWriter notAllowed;
  HandleSSO(notAllowed, request("HEAD", "/saml"));
  EXPECT_EQ(notAllowed.status(), 405);

  // This file also fails the key step, and the failure is reported through the hook.
  DefaultConfig.SP.EncryptionKey = kTrust + "cert_then_key.pem";
  hooked.reset();
  util::testing::LogCapture errors(util::standardLogger());
  RecordingWriter keyless;
  HandleSSO(keyless, request("GET", "/saml/other"));
  EXPECT_EQ(hooked, "failed to find a private key in " + kTrust + "cert_then_key.pem");
  // The action is appended to "trying to" as it stands, which gives "trying to encryption error".
  EXPECT_EQ(errors.messages(),
            std::vector<std::string>{"SAML handling error trying to encryption error: failed to "
                                     "find a private key in " +
                                     kTrust + "cert_then_key.pem"});
  // The fixture's TearDown does not clear the hook, so the test clears it itself.
  ErrorHandler = nullptr;
}

}  // namespace
}  // namespace ostrane::sp

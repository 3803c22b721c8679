/*
 * Tests the SP metadata. spMetadata is serialized at a fixed time and compared with golden text
 * across certificate, configuration and NameID-format cases, and a hostile base URL is checked for
 * escaping. handleMetadata is exercised through a ChunkRecordingWriter for its headers, its
 * three-part body, its validity window and write failures. The handler fixture resets
 * DefaultConfig to a fresh Config for each test and restores the saved copy afterwards.
 */
#include "sp/metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/crypto.h"
#include "http/testing/recording_writer.h"
#include "http/url.h"
#include "sp/sp.h"
#include "util/testing/log_capture.h"
#include "xml/xml.h"
#include "util/testing/files.h"

namespace ostrane::sp {
namespace {

using http::testing::RecordingWriter;
using ::testing::ElementsAre;

// A RecordingWriter that also keeps each body write apart.
class ChunkRecordingWriter : public RecordingWriter {
 public:
  util::Status write(std::string_view data) override {
    // Each chunk is recorded before delegating, so even writes the base writer refuses appear in
    // chunks().
    chunks_.emplace_back(data);
    return RecordingWriter::write(data);
  }
  const std::vector<std::string>& chunks() const { return chunks_; }

 private:
  std::vector<std::string> chunks_;
};

std::string readTestFile(const std::string& name) {
  return util::testing::readWholeFile(std::string(OSTRANE_TESTDATA_DIR) + "/login/" + name);
}

using util::testing::pemBody;

// This base64 body is the source of sp.cert, the value of the configured certificate field, and
// the golden X509Certificate text.
const std::string kCertBody = pemBody(readTestFile("sp-cert.pem"));

saml::ServiceProvider serviceProvider(const std::string& base, bool withCertificate) {
  saml::ServiceProvider sp;
  sp.metadataURL = *http::parseUrl(base + "/saml/metadata");
  sp.acsURL = *http::parseUrl(base + "/saml/acs");
  if (withCertificate) {
    // Without withCertificate, sp.cert keeps its default, which the rows treat as "not loaded".
    sp.cert = std::move(*crypto::parseCertificateDer(*crypto::base64Decode(kCertBody)));
  }
  return sp;
}

// 2024-03-05T14:07:09.25Z; the document is valid until 48 hours later.
const util::Time kNow = util::Time::fromCivilUtc({2024, 3, 5, 14, 7, 9, 250'000'000});

std::string serve(const saml::ServiceProvider& sp, bool configured, const std::string& word) {
  // The braces build a NameIDFormat from the configuration word; a serialization failure fails the
  // expectation and yields "".
  util::Result<std::string> doc =
      saml::serializeSPMetadata(spMetadata(sp, kNow, configured, {word}));
  EXPECT_TRUE(doc.has_value());
  return doc.value_or("");
}

// Both validUntil values equal the time in kNow plus 48 hours.
constexpr char kHead[] =
    R"xml(<EntityDescriptor xmlns="urn:oasis:names:tc:SAML:2.0:metadata" validUntil="2024-03-07T14:07:09.25Z" entityID="https://sp.example.com/saml/metadata">
  <SPSSODescriptor xmlns="urn:oasis:names:tc:SAML:2.0:metadata" validUntil="2024-03-07T14:07:09.25Z" protocolSupportEnumeration="urn:oasis:names:tc:SAML:2.0:protocol" AuthnRequestsSigned="false" WantAssertionsSigned="true">
)xml";
constexpr char kTail[] =
    R"xml(    <AssertionConsumerService Binding="urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST" Location="https://sp.example.com/saml/acs" index="1"></AssertionConsumerService>
  </SPSSODescriptor>
</EntityDescriptor>)xml";

TEST(SPMetadataDocument, GoldenWithEncryptionCertificateAndNameIDFormat) {
  std::string golden = std::string(kHead) + R"xml(    <KeyDescriptor use="encryption">
      <KeyInfo xmlns="http://www.w3.org/2000/09/xmldsig#">
        <X509Data>
          <X509Certificate>CERTIFICATE</X509Certificate>
        </X509Data>
      </KeyInfo>
      <EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes128-cbc"></EncryptionMethod>
      <EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes192-cbc"></EncryptionMethod>
      <EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes256-cbc"></EncryptionMethod>
      <EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#rsa-oaep-mgf1p"></EncryptionMethod>
    </KeyDescriptor>
    <NameIDFormat>urn:oasis:names:tc:SAML:2.0:nameid-format:persistent</NameIDFormat>
)xml" + kTail;
  // 11 is the length of "CERTIFICATE".
  golden.replace(golden.find("CERTIFICATE"), 11, kCertBody);
  EXPECT_EQ(serve(serviceProvider("https://sp.example.com", true), true, "persistent"), golden);
}

TEST(SPMetadataDocument, KeyDescriptorAndNameIDFormatFollowTheConfiguration) {
  struct Row {
    bool loaded;
    bool configured;
    const char* word;
    const char* nameIDFormatLine;  // empty: no NameIDFormat
  } rows[] = {
      {false, false, "", ""},
      // Configured but not loaded, and loaded but not configured: no KeyDescriptor either way.
      {false, true, "", ""},
      {true, false, "", ""},
      {false, false, "unspecified",
       "    <NameIDFormat>urn:oasis:names:tc:SAML:1.1:nameid-format:unspecified</NameIDFormat>\n"},
      {false, false, "transient",
       "    <NameIDFormat>urn:oasis:names:tc:SAML:2.0:nameid-format:transient</NameIDFormat>\n"},
      {false, false, "emailaddress",
       "    <NameIDFormat>urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress</NameIDFormat>\n"},
      {false, false, "EmailAddress", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    EXPECT_EQ(
        serve(serviceProvider("https://sp.example.com", row.loaded), row.configured, row.word),
        std::string(kHead) + row.nameIDFormatLine + kTail);
  }
}

TEST(SPMetadataDocument, HostileBaseURLIsEscaped) {
  const std::string doc = serve(serviceProvider("http://a\"b<c>&d'e", false), false, "");
  // The quote becomes &#34; and the apostrophe &#39;, as well as the usual &lt;, &gt; and &amp;.
  EXPECT_NE(doc.find(" entityID=\"http://a&#34;b&lt;c&gt;&amp;d&#39;e/saml/metadata\">\n"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find(" Location=\"http://a&#34;b&lt;c&gt;&amp;d&#39;e/saml/acs\" index=\"1\">"),
            std::string::npos)
      << doc;
  // Parsing the output back must restore the original, unescaped entity ID.
  util::Result<xml::Doc> parsed = xml::parse(doc);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ(xml::attributeOr(xmlDocGetRootElement(parsed->get()), "entityID"),
            "http://a\"b<c>&d'e/saml/metadata");
}

class MetadataHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedConfig_ = DefaultConfig;
    DefaultConfig = Config{};
    DefaultConfig.SP.BaseURLPath = "/saml";
  }
  void TearDown() override { DefaultConfig = savedConfig_; }

  // SIZE_MAX means writes never fail, because no body reaches that size.
  ChunkRecordingWriter get(const std::string& target, size_t failAfter = SIZE_MAX) {
    http::Request req;
    req.method = "GET";
    req.target = target;
    req.url = *http::parseRequestUri(target);
    ChunkRecordingWriter w;
    w.failWritesAfter(failAfter);
    // A loaded certificate is always passed in, so whether a KeyDescriptor appears depends only on
    // DefaultConfig.
    handleMetadata(w, req, serviceProvider("https://sp.example.com", true));
    return w;
  }

 private:
  Config savedConfig_;
};

TEST_F(MetadataHandlerTest, DownloadByDefaultInlineWithANonEmptyView) {
  struct Row {
    const char* target;
    const char* contentType;
    const char* disposition;
  } rows[] = {
      {"/saml/metadata", "application/samlmetadata+xml; charset=utf-8",
       "attachment; filename=\"korvane-metadata.xml\""},
      {"/saml/metadata?view=", "application/samlmetadata+xml; charset=utf-8",
       "attachment; filename=\"korvane-metadata.xml\""},
      {"/saml/metadata?view=&view=1", "application/samlmetadata+xml; charset=utf-8",
       "attachment; filename=\"korvane-metadata.xml\""},
      {"/saml/metadata?view=1", "application/xml; charset=utf-8", ""},
      {"/saml/metadata?view=0", "application/xml; charset=utf-8", ""},
      {"/saml/metadata?a=b;view=false", "application/xml; charset=utf-8", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    RecordingWriter w = get(row.target);
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), row.contentType);
    // An empty expected disposition means the header must be absent.
    EXPECT_EQ(w.sentHeaders().has("Content-Disposition"), *row.disposition != '\0');
    EXPECT_EQ(w.sentHeaders().get("Content-Disposition"), row.disposition);
  }
}

TEST_F(MetadataHandlerTest, BodyIsDeclarationDocumentAndLineFeed) {
  DefaultConfig.SP.EncryptionCertificate = kCertBody;
  DefaultConfig.SP.NameIDFormat.word = "transient";
  // before and after bracket the request, which bounds the time the handler used.
  const util::Time before = util::Time::now();
  ChunkRecordingWriter w = get("/saml/metadata");
  const util::Time after = util::Time::now();

  const std::string& body = w.body();
  EXPECT_EQ(w.sentHeaders().get("Content-Length"), std::to_string(body.size()));
  ASSERT_TRUE(body.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<EntityDescriptor "));
  EXPECT_TRUE(body.ends_with("  </SPSSODescriptor>\n</EntityDescriptor>\n"));
  // Three writes: the declaration line, the document, the final line feed.
  ASSERT_EQ(w.chunks().size(), 3u);
  EXPECT_EQ(w.chunks()[0], "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
  // The document chunk is the body without its first 39 bytes (the declaration) and its last byte
  // (the final line feed), hence 40 fewer bytes in total.
  EXPECT_EQ(w.chunks()[1], body.substr(39, body.size() - 40));
  EXPECT_EQ(w.chunks()[2], "\n");
  EXPECT_NE(body.find("<KeyDescriptor use=\"encryption\">"), std::string::npos);
  EXPECT_EQ(body.find("use=\"signing\""), std::string::npos);
  EXPECT_NE(body.find("<NameIDFormat>urn:oasis:names:tc:SAML:2.0:nameid-format:transient<"),
            std::string::npos);

  // validUntil lies 48 hours after the request, in both of its forms.
  util::Result<xml::Doc> doc = xml::parse(body);
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  const xmlNode* root = xmlDocGetRootElement(doc->get());
  std::smatch m;
  // The root's validUntil is allowed at most 3 fractional digits, while the descriptor's, read
  // below, may carry up to 9.
  const std::string rounded = xml::attributeOr(root, "validUntil");
  ASSERT_TRUE(
      std::regex_match(rounded, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,3})?Z)")))
      << rounded;
  const std::string precise =
      xml::attributeOr(xml::firstChild(root, xml::kNsMetadata, "SPSSODescriptor"), "validUntil");
  ASSERT_TRUE(std::regex_match(
      precise, m, std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d{1,9}))?Z)")))
      << precise;
  std::string nanos = m[7].str();
  // The fraction is padded to nanoseconds, so ".25" becomes 250000000 and a missing fraction
  // becomes 0.
  nanos.resize(9, '0');
  const util::Time validUntil =
      util::Time::fromCivilUtc({std::stoll(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
                                std::stoi(m[5]), std::stoi(m[6]), std::stoi(nanos)});
  // Both limits are 48 hours past before and after.
  EXPECT_LE(before + std::chrono::hours(48), validUntil);
  EXPECT_LE(validUntil, after + std::chrono::hours(48));
}

TEST_F(MetadataHandlerTest, FailedWriteAnswersUnableToObtainMetadata) {
  // 0 fails the first write, 39 fails the document write right after the declaration, and 100
  // fails partway through the document.
  for (size_t failAfter : {size_t{0}, size_t{39}, size_t{100}}) {
    SCOPED_TRACE(failAfter);
    util::testing::LogCapture errors(util::standardLogger());
    ChunkRecordingWriter w = get("/saml/metadata", failAfter);
    // The status line had gone out; the error path's text is all that could still follow.
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.writeHeaderCalls(), 1);
    // The body keeps exactly failAfter bytes; later writes, including the error text, are refused
    // but still appear in chunks().
    EXPECT_EQ(w.body().size(), failAfter);
    // The failed write ends the document: the error path's reply is the last write.
    ASSERT_FALSE(w.chunks().empty());
    EXPECT_EQ(w.chunks().back(), "Unable to obtain metadata\n");
    EXPECT_THAT(errors.messages(),
                ElementsAre("SAML handling error trying to write metadata response: "
                            "write: connection reset by peer"));
  }
}

}  // namespace
}  // namespace ostrane::sp

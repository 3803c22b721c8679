/*
 * Tests of the IDP metadata module: the end-of-time constant and its dependence on the process's
 * zone, the order and texts of the record checks, the three sources with their error texts, the
 * order in which the factory prefers them, and the factory's keeping and re-fetching of records.
 * The fixture saves and restores DefaultConfig around each test, starts from defaults with base
 * path "/saml", and gives each test a temporary directory for the files it writes.
 */
#include "sp/idp_metadata.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sp/keys.h"
#include "util/log.h"
#include "xml/xml.h"
#include "util/testing/files.h"

namespace ostrane::sp {
namespace {

namespace fs = std::filesystem;
using saml::EntityDescriptor;
using saml::IDPSSODescriptor;

// Test data root given at build time; the sample IDP metadata and the certificate used below are
// read from its trust directory.
const std::string kTrust = std::string(OSTRANE_TESTDATA_DIR) + "/trust/";
constexpr char kRedirect[] = "urn:oasis:names:tc:SAML:2.0:bindings:HTTP-Redirect";
constexpr char kPost[] = "urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST";
constexpr char kUnspecified[] = "urn:oasis:names:tc:SAML:1.1:nameid-format:unspecified";
constexpr char kPersistent[] = "urn:oasis:names:tc:SAML:2.0:nameid-format:persistent";
constexpr char kTransient[] = "urn:oasis:names:tc:SAML:2.0:nameid-format:transient";

using util::testing::readWholeFile;

// The clock of every check below: 2030-01-01T00:00:00Z.
util::Time fixedNow() { return util::Time::fromUnix(1893456000); }

// An IDPSSODescriptor with a redirect service and a signing key, and these NameID formats.
IDPSSODescriptor descriptor(std::vector<std::string> formats) {
  // By default this meets every check except the NameID one: a redirect service, which is the
  // binding when POST is not configured, and a key whose use is "signing".
  IDPSSODescriptor d;
  d.singleSignOnServices.push_back({kRedirect, "https://idp.test/sso"});
  d.nameIDFormats = std::move(formats);
  d.keyDescriptors.push_back({"signing", "MIIC"});
  return d;
}

// Runs the checks on `idp` for `word`; returns the error text (empty on success) and what the
// standard logger wrote meanwhile.
struct Outcome {
  // Empty on success, else the failing status's text.
  std::string error;
  // Everything the standard logger wrote during the check, its prefix included.
  std::string log;
};

// Saves and restores the process-wide configuration, and captures the standard logger.
class IdpMetadataTest : public ::testing::Test {
 protected:
  // The XML library is set up once for the suite, before any document is parsed.
  static void SetUpTestSuite() { xml::initLibrary(); }

  void SetUp() override {
    saved_ = DefaultConfig;
    DefaultConfig = Config{};
    DefaultConfig.SP.BaseURLPath = "/saml";
    // mkdtemp replaces the X's in place, so tmpl then holds the new directory's name.
    char tmpl[] = "/tmp/idp_metadata_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }

  void TearDown() override {
    DefaultConfig = saved_;
    fs::remove_all(dir_);
  }

  // Points the standard logger at a temporary file for one validateIDPMetadata call, restores
  // standard error before reading the file back, and pins the clock to fixedNow so expiry results
  // do not depend on the real time.
  Outcome check(const EntityDescriptor& idp, const std::string& word) {
    FILE* log = std::tmpfile();
    util::standardLogger().setFd(fileno(log));
    idpFactory f;
    f.idp = idp;
    f.now = fixedNow;
    auto st = f.validateIDPMetadata(NameIDFormat{word});
    util::standardLogger().setFd(STDERR_FILENO);
    std::rewind(log);
    std::string written;
    for (int c; (c = std::fgetc(log)) != EOF;) {
      written.push_back(static_cast<char>(c));
    }
    std::fclose(log);
    return {st ? "" : st.error().text(), written};
  }

  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    // Binary mode keeps the content byte for byte; the temporary stream is closed, and so flushed,
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  Config saved_;
  std::string dir_;
};

TEST_F(IdpMetadataTest, FarFarInTheFutureIsTheLastSecondOfYear9999InLocalTime) {
  // Converted back through localtime_r, the instant must read as the last second of 9999 in this
  // process's zone, with no fraction of a second.
  std::time_t t = static_cast<std::time_t>(farFarInTheFuture.unixSeconds());
  std::tm tm{};
  ASSERT_NE(localtime_r(&t, &tm), nullptr);
  EXPECT_EQ(tm.tm_year + 1900, 9999);
  EXPECT_EQ(tm.tm_mon + 1, 12);
  EXPECT_EQ(tm.tm_mday, 31);
  EXPECT_EQ(tm.tm_hour, 23);
  EXPECT_EQ(tm.tm_min, 59);
  EXPECT_EQ(tm.tm_sec, 59);
  EXPECT_EQ(farFarInTheFuture.nanoseconds(), 0);

  const std::string md = "<EntityDescriptor xmlns=\"urn:oasis:names:tc:SAML:2.0:metadata\"";
  // The zero instant is recognised as an instant, whatever zone names it.
  for (const std::string& doc :
       {md + "/>", md + " validUntil=\"\"/>", md + " validUntil=\"0001-01-01T00:00:00Z\"/>",
        md + " validUntil=\"0001-01-01T01:00:00+01:00\"/>"}) {
    auto idp = idPFromBytes(doc);
    ASSERT_TRUE(idp.has_value()) << idp.error().text();
    EXPECT_EQ(idp->validUntil, farFarInTheFuture) << doc;
  }
  // A real date is kept as it is: 2030-01-01T00:00:00Z is the fixedNow instant.
  auto dated = idPFromBytes(md + " validUntil=\"2030-01-01T00:00:00Z\"/>");
  EXPECT_EQ(dated->validUntil, fixedNow());
}

// The test machines run in UTC, where local time and UTC agree; a process started in a zone five
// hours east of Greenwich must fix the end of time five hours earlier than UTC's. The value is
// fixed while the process starts, so the check runs in a fresh copy of this test program (the
// "threadsafe" death-test style re-executes it) that inherits the zone.
TEST_F(IdpMetadataTest, FarFarInTheFutureFollowsTheZoneOfTheProcess) {
  // Saved so that the flag can be put back for later tests.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* saved = std::getenv("TZ");
  const std::string savedTz = saved != nullptr ? saved : "";
  ASSERT_EQ(setenv("TZ", "OST-5", 1), 0);  // POSIX form: five hours ahead of UTC, no database
  // Worked number: 23:59:59 in a zone five hours ahead is 18:59:59 UTC, so the child must see
  // 253402300799 − 18000 = 253402282799 and exits 0 only then.
  EXPECT_EXIT(
      {
        const int64_t utcEnd = 253402300799;  // 9999-12-31T23:59:59Z
        std::_Exit(farFarInTheFuture.unixSeconds() == utcEnd - 5 * 3600 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The parent's own constant was fixed when it started, so only the environment needs restoring.
  if (saved != nullptr) {
    setenv("TZ", savedTz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(IdpMetadataTest, ValidationFollowsItsOrderAndTexts) {
  const std::string kNoPersistent =
      "no IDPs were found that support NameIDFormat urn:oasis:names:tc:SAML:2.0:nameid-format:"
      "persistent";
  const std::string kWarning =
      "Warning: The IDP does not specify 'persistent' as requested by Ostrane but it can return "
      "an 'unspecified' format. You may need to change your configuration.\n";
  const std::string kNoRedirect =
      "no IDP SSO endpoints were found that support a binding of "
      "urn:oasis:names:tc:SAML:2.0:bindings:HTTP-Redirect";
  const std::string kNotSigning =
      "the IDP is not configured to sign its messages; this is required";

  // One hour past fixedNow, so expiry decides none of these cases unless a case sets its own
  // validUntil.
  auto withDescriptors = [](std::vector<IDPSSODescriptor> ds) {
    EntityDescriptor idp;
    idp.validUntil = fixedNow() + std::chrono::hours(1);
    idp.idpSSODescriptors = std::move(ds);
    return idp;
  };
  // Keeps the redirect service and replaces only the keys, so the signing check is the one that
  // decides.
  auto withKeys = [&](std::vector<saml::KeyDescriptor> keys) {
    IDPSSODescriptor d = descriptor({});
    d.keyDescriptors = std::move(keys);
    return withDescriptors({d});
  };
  // No descriptor, service or key, and one second past due: expiry is still reported first.
  EntityDescriptor expiredAndBroken;
  expiredAndBroken.validUntil = fixedNow() - std::chrono::seconds(1);
  // Equal to now is not expired, since the check is strictly "before now".
  EntityDescriptor expiresNow = withDescriptors({descriptor({})});
  expiresNow.validUntil = fixedNow();
  // Lacks both the service and the signing key, so the order of the two reports decides the
  // outcome.
  IDPSSODescriptor noServiceNoSigning = descriptor({});
  noServiceNoSigning.singleSignOnServices.clear();
  noServiceNoSigning.keyDescriptors = {{"encryption", ""}};

  struct Case {
    std::string name;
    EntityDescriptor idp;
    std::string word;
    std::string error;
    std::string warning;  // the message the standard logger got, if any
  };
  // The words "" and "unspecified" both map to the unspecified URN, which passes without looking
  // at the IDP's list; only that URN in the list triggers the warning, while the 2.0 unspecified
  // URN counts as just another format.
  const std::vector<Case> cases = {
      {"empty word, IDP lists persistent only", withDescriptors({descriptor({kPersistent})}), "",
       "", ""},
      {"unspecified, IDP lists persistent only", withDescriptors({descriptor({kPersistent})}),
       "unspecified", "", ""},
      {"persistent listed", withDescriptors({descriptor({kPersistent})}), "persistent", "", ""},
      {"unspecified noted before the match",
       withDescriptors({descriptor({kUnspecified, kPersistent})}), "persistent", "", ""},
      {"transient and unspecified", withDescriptors({descriptor({kTransient, kUnspecified})}),
       "persistent", "", kWarning},
      {"transient only", withDescriptors({descriptor({kTransient})}), "persistent", kNoPersistent,
       ""},
      {"2.0 unspecified is another format",
       withDescriptors(
           {descriptor({kTransient, "urn:oasis:names:tc:SAML:2.0:nameid-format:unspecified"})}),
       "persistent", kNoPersistent, ""},
      {"no formats listed", withDescriptors({descriptor({})}), "emailaddress", "", ""},
      {"second descriptor lists the format",
       withDescriptors({descriptor({kTransient, kUnspecified}), descriptor({kPersistent})}),
       "persistent", "", ""},
      {"one descriptor empty, the other transient",
       withDescriptors({descriptor({}), descriptor({kTransient})}), "persistent", kNoPersistent,
       ""},
      {"expired, everything else wrong too", expiredAndBroken, "persistent",
       "the IDP metadata has expired", ""},
      {"valid until exactly now", expiresNow, "", "", ""},
      {"no descriptor at all", withDescriptors({}), "persistent", kNoRedirect, ""},
      {"binding reported before signing", withDescriptors({noServiceNoSigning}), "", kNoRedirect,
       ""},
      {"encryption key only", withKeys({{"encryption", "MIIC"}}), "", kNotSigning, ""},
      {"key without use only", withKeys({{"", "MIIC"}}), "", kNotSigning, ""},
      {"use Signing", withKeys({{"Signing", "MIIC"}}), "", kNotSigning, ""},
      {"signing without certificate", withKeys({{"encryption", "MIIC"}, {"signing", ""}}), "", "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each check writes to its own temporary file, so a case's log holds only that case's warning.
    Outcome got = check(c.idp, c.word);
    EXPECT_EQ(got.error, c.error);
    if (c.warning.empty()) {
      EXPECT_EQ(got.log, "");
    } else {
      // "YYYY/MM/DD HH:MM:SS " and the message with its one line feed.
      ASSERT_EQ(got.log.size(), 20 + c.warning.size()) << got.log;
      EXPECT_EQ(got.log.substr(20), c.warning);
    }
  }

  // With POST configured, the same redirect-only record now fails on its binding, naming the POST
  // URN.
  DefaultConfig.IDP.SingleSignOnPostBinding = true;
  EXPECT_EQ(check(withDescriptors({descriptor({})}), "").error,
            "no IDP SSO endpoints were found that support a binding of "
            "urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST");
}

TEST_F(IdpMetadataTest, OptionsSourceBuildsARecordThatPassesTheChecks) {
  struct Case {
    std::string word;
    bool post;
    std::string urn;
    std::string binding;
  };
  // The empty word yields the unspecified URN and "emailaddress" the 1.1 emailAddress URN; the
  // binding follows the POST option.
  const Case cases[] = {
      {"", false, kUnspecified, kRedirect},
      {"persistent", true, kPersistent, kPost},
      {"emailaddress", false, "urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress", kRedirect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    DefaultConfig.IDP.SingleSignOnPostBinding = c.post;
    DefaultConfig.SP.NameIDFormat = NameIDFormat{c.word};
    // No URL or path is set, so newIDPFactory takes the options source; even empty options pass
    // every check, giving an empty entity ID, location and certificate.
    idpFactory f = newIDPFactory();
    f.now = fixedNow;
    auto idp = f.getIDPMetadata(DefaultConfig.SP.NameIDFormat);
    ASSERT_TRUE(idp.has_value()) << idp.error().text();
    EXPECT_EQ(idp->entityID, "");
    EXPECT_EQ(idp->validUntil, farFarInTheFuture);
    ASSERT_EQ(idp->idpSSODescriptors.size(), 1u);
    const auto& d = idp->idpSSODescriptors[0];
    ASSERT_EQ(d.singleSignOnServices.size(), 1u);
    EXPECT_EQ(d.singleSignOnServices[0].binding, c.binding);
    EXPECT_EQ(d.singleSignOnServices[0].location, "");
    EXPECT_EQ(d.nameIDFormats, std::vector<std::string>{c.urn});
    ASSERT_EQ(d.keyDescriptors.size(), 1u);
    EXPECT_EQ(d.keyDescriptors[0].use, "signing");
    EXPECT_EQ(d.keyDescriptors[0].certificate, "");
  }

  // With every option set, the signing certificate file resolved to its body.
  const std::string certPath = write("idp.crt", readWholeFile(kTrust + "sp.crt"));
  DefaultConfig.IDP.EntityID = "https://idp.test/entity";
  DefaultConfig.IDP.SingleSignOnServiceURL = "https://idp.test/sso";
  DefaultConfig.IDP.SigningCertificate = certPath;
  auto idp = newIDPFromConfigOnly(NameIDFormat{"transient"});
  ASSERT_TRUE(idp.has_value()) << idp.error().text();
  // The expected body: the certificate's lines without its "-----" marker lines, joined with no
  // line breaks.
  std::string body;
  std::istringstream crt(readWholeFile(kTrust + "sp.crt"));
  for (std::string line; std::getline(crt, line);) {
    body += line.starts_with("-----") ? "" : line;
  }
  EXPECT_EQ(idp->entityID, "https://idp.test/entity");
  EXPECT_EQ(idp->idpSSODescriptors[0].singleSignOnServices[0].location, "https://idp.test/sso");
  EXPECT_EQ(idp->idpSSODescriptors[0].keyDescriptors[0].certificate, body);
  EXPECT_EQ(certificateField(DefaultConfig.IDP.SigningCertificate), body);

  // A directory as the certificate path fails to resolve, and its read error is wrapped with
  // "Unexpected error trying to read".
  DefaultConfig.IDP.SigningCertificate = dir_;
  auto refused = newIDPFromConfigOnly(NameIDFormat{""});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "Unexpected error trying to read " + dir_ + ": read " + dir_ + ": Is a directory");
}

TEST_F(IdpMetadataTest, FileSourceReadsTheDocumentAndPassesErrorsUnchanged) {
  // The sample metadata passes every check for "persistent" at fixedNow.
  DefaultConfig.IDP.MetadataPath = kTrust + "idp_metadata.xml";
  idpFactory f = newIDPFactory();
  f.now = fixedNow;
  auto idp = f.getIDPMetadata(NameIDFormat{"persistent"});
  ASSERT_TRUE(idp.has_value()) << idp.error().text();
  EXPECT_EQ(idp->entityID, "https://idp.example.test/metadata");

  struct Case {
    std::string path;
    std::string want;
  };
  const std::string entities =
      write("entities.xml", "<EntitiesDescriptor xmlns=\"urn:oasis:names:tc:SAML:2.0:metadata\"/>");
  // Open, read and parse errors reach the caller with their texts unchanged; the last document's
  // root is an EntitiesDescriptor instead of an EntityDescriptor.
  const Case cases[] = {
      {dir_ + "/missing.xml", "open " + dir_ + "/missing.xml: No such file or directory"},
      {dir_, "read " + dir_ + ": Is a directory"},
      {entities, "expected element type <EntityDescriptor> but have <EntitiesDescriptor>"},
  };
  for (const auto& c : cases) {
    DefaultConfig.IDP.MetadataPath = c.path;
    // A new factory each time, since a factory chooses its source when it is made.
    auto got = newIDPFactory().getIDPMetadata(NameIDFormat{""});
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST_F(IdpMetadataTest, FactoryPrefersTheUrlThenThePathThenTheOptions) {
  // A URL that cannot be fetched wins over a sound file: only the URL is tried.
  DefaultConfig.IDP.MetadataURL = "relative/metadata.xml";
  DefaultConfig.IDP.MetadataPath = kTrust + "idp_metadata.xml";
  auto viaUrl = newIDPFactory().getIDPMetadata(NameIDFormat{""});
  ASSERT_FALSE(viaUrl.has_value());
  // The HTTP client's own error text for a URL without a scheme, returned unchanged.
  EXPECT_EQ(viaUrl.error().text(),
            "Get \"relative/metadata.xml\": unsupported protocol scheme \"\"");

  // A broken file wins over sound options.
  DefaultConfig.IDP.MetadataURL = "";
  DefaultConfig.IDP.MetadataPath = dir_ + "/missing.xml";
  DefaultConfig.IDP.EntityID = "https://idp.test/entity";
  // The missing file fails even though the options alone would give a record.
  EXPECT_FALSE(newIDPFactory().getIDPMetadata(NameIDFormat{""}).has_value());

  DefaultConfig.IDP.MetadataPath = "";
  auto viaOptions = newIDPFactory().getIDPMetadata(NameIDFormat{""});
  ASSERT_TRUE(viaOptions.has_value());
  EXPECT_EQ(viaOptions->entityID, "https://idp.test/entity");
}

TEST_F(IdpMetadataTest, FactoryKeepsAnUnexpiredRecordAndChecksEveryNewOne) {
  int calls = 0;
  util::Time validUntil = fixedNow() + std::chrono::seconds(1);
  std::vector<std::string> formats = {kPersistent};
  idpFactory f;
  f.now = fixedNow;
  // Counts source calls and builds each record from validUntil and formats, which the test changes
  // between calls.
  f.factory = [&](const NameIDFormat&) -> util::Result<EntityDescriptor> {
    ++calls;
    EntityDescriptor idp;
    idp.validUntil = validUntil;
    idp.idpSSODescriptors.push_back(descriptor(formats));
    return idp;
  };
  ASSERT_TRUE(f.getIDPMetadata(NameIDFormat{"persistent"}).has_value());
  ASSERT_TRUE(f.getIDPMetadata(NameIDFormat{"persistent"}).has_value());
  // The second call is served from the held record, without calling the source.
  EXPECT_EQ(calls, 1);

  // Expired while held: fetched again and checked again.
  f.idp->validUntil = fixedNow() - std::chrono::seconds(1);
  formats = {kTransient};
  auto refused = f.getIDPMetadata(NameIDFormat{"persistent"});
  EXPECT_EQ(calls, 2);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "no IDPs were found that support NameIDFormat "
            "urn:oasis:names:tc:SAML:2.0:nameid-format:persistent");
  // The refused record is not returned later without its checks.
  EXPECT_FALSE(f.getIDPMetadata(NameIDFormat{"persistent"}).has_value());
  // The refused record was dropped, so this call fetches a third time and is refused again.
  EXPECT_EQ(calls, 3);

  f.factory = [](const NameIDFormat&) -> util::Result<EntityDescriptor> {
    return util::fail("source failed");
  };
  // A source's own error is returned as it is.
  EXPECT_EQ(f.getIDPMetadata(NameIDFormat{""}).error().text(), "source failed");
}

}  // namespace
}  // namespace ostrane::sp

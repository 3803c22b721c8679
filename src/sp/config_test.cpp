/*
 * Table tests of the configuration model. Each NameID-format word is checked against its URN and
 * specified flag, and each initiation word against the two permissions. The path getters are
 * checked against plain concatenation, and a last test pins the built-in cache settings.
 */
#include "sp/config.h"

#include <gtest/gtest.h>

namespace ostrane::sp {
namespace {

TEST(NameIDFormatTest, Table) {
  struct Row {
    const char* word;
    const char* urn;
    bool specified;
  };
  // The rows after the five known words show that matching is case-sensitive and that a trailing
  // space is not trimmed; each such word gives an empty URN and false.
  const Row rows[] = {
      {"", "urn:oasis:names:tc:SAML:1.1:nameid-format:unspecified", false},
      {"unspecified", "urn:oasis:names:tc:SAML:1.1:nameid-format:unspecified", true},
      {"emailaddress", "urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress", true},
      {"persistent", "urn:oasis:names:tc:SAML:2.0:nameid-format:persistent", true},
      {"transient", "urn:oasis:names:tc:SAML:2.0:nameid-format:transient", true},
      {"emailAddress", "", false},
      {"EmailAddress", "", false},
      {"Persistent", "", false},
      {"transient ", "", false},
  };
  for (const Row& row : rows) {
    NameIDFormat::Urn got = NameIDFormat{row.word}.AsNameIDFormat();
    EXPECT_EQ(got.urn, row.urn) << "word '" << row.word << "'";
    EXPECT_EQ(got.specified, row.specified) << "word '" << row.word << "'";
  }
}

TEST(SSOInitiationTest, Table) {
  struct Row {
    const char* word;
    bool idp;
    bool sp;
  };
  // Upper case and "both" grant neither side; only the empty word grants both.
  const Row rows[] = {
      {"", true, true}, {"idp", true, false}, {"sp", false, true},
      {"IDP", false, false}, {"both", false, false},
  };
  for (const Row& row : rows) {
    SSOInitiation s{row.word};
    EXPECT_EQ(s.CanIDPInitiate(), row.idp) << row.word;
    EXPECT_EQ(s.CanSPInitiate(), row.sp) << row.word;
  }
}

TEST(SPConfigTest, PathGettersConcatenate) {
  struct Row {
    const char* base;
    const char* acs;
    const char* metadata;
  };
  // A trailing slash on the base is kept, so the getters yield double slashes instead of
  // normalising them.
  const Row rows[] = {
      {"/saml", "/saml/acs", "/saml/metadata"},
      {"/saml/", "/saml//acs", "/saml//metadata"},
      {"/", "//acs", "//metadata"},
  };
  for (const Row& row : rows) {
    SPConfig sp;
    sp.BaseURLPath = row.base;
    EXPECT_EQ(sp.GetInitiationURL(), row.base);
    EXPECT_EQ(sp.GetACSURL(), row.acs);
    EXPECT_EQ(sp.GetMetadataURL(), row.metadata);
  }
}

TEST(DefaultCacheConfigTest, BuiltInValues) {
  EXPECT_EQ(DefaultCacheConfig.RequestIDTimeToLive, std::chrono::minutes(15));
  EXPECT_EQ(DefaultCacheConfig.MaxRequestIDCacheSize, 1000);
}

}  // namespace
}  // namespace ostrane::sp

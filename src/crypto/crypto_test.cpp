#include "crypto/crypto.h"

#include <gtest/gtest.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>
#include <variant>

namespace ostrane::crypto {
namespace {

std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(OSTRANE_TESTDATA_DIR) + "/crypto/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---- Base64 ----

struct Base64Row {
  std::string input;
  Base64Skip skip;
  std::variant<std::string, std::string> want;  // index 0: bytes, index 1: error text
};

Base64Row ok(std::string in, std::string bytes, Base64Skip skip = Base64Skip::kNothing) {
  return {std::move(in), skip,
          std::variant<std::string, std::string>(std::in_place_index<0>, std::move(bytes))};
}
Base64Row bad(std::string in, size_t at, Base64Skip skip = Base64Skip::kNothing) {
  return {std::move(in), skip,
          std::variant<std::string, std::string>(
              std::in_place_index<1>, "illegal base64 data at input byte " + std::to_string(at))};
}

TEST(Base64Decode, AcceptsAndRefuses) {
  constexpr auto kLines = Base64Skip::kLineBreaks;
  const Base64Row rows[] = {
      ok("", ""),
      ok("QQ==", "A"),
      ok("QUI=", "AB"),
      ok("QUJD", "ABC"),
      ok("QUJDRA==", "ABCD"),
      ok("+/+/", "\xfb\xff\xbf"),
      ok("QR==", "A"),  // non-zero unused bits
      ok("QUJD\r\nRA==", "ABCD", kLines),
      ok("\nQU\rJD\r\nRA=\n=\r\n", "ABCD", kLines),  // breaks inside the padding too
      ok("\r\n", "", kLines),
      bad("QQ", 0),       // padding missing
      bad("QUJDRA", 4),   // padding missing in the second quantum
      bad("QUJDRA=", 7),  // one pad of two
      bad("QQ=A", 3),
      bad("QUJD RA==", 4),  // space
      bad(" QUJD", 0),
      bad("QUJD\tRA==", 4, kLines),  // only CR and LF are skipped
      bad("QUJD\r\nRA==", 4),        // line breaks without the skip
      bad("QUI=\n", 4),
      bad("QUI-", 3),  // URL alphabet
      bad("QUI_", 3),
      bad("=QUI", 0),
      bad("Q===", 1),
      bad("QUJD====", 4),
      bad("QUI=QUJD", 4),  // data after padding
      bad("QQ==\r\nQQ==", 6, kLines),
      bad("QUJ\xc3\xa9", 3),
      bad(std::string("QU\0D", 4), 2),
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.input));
    const auto got = base64Decode(row.input, row.skip);
    if (row.want.index() == 0) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(*got, std::get<0>(row.want));
    } else {
      ASSERT_FALSE(got.has_value()) << testing::PrintToString(*got);
      EXPECT_EQ(got.error().text(), std::get<1>(row.want));
    }
  }
}

TEST(Base64Encode, MatchesRfcVectorsAndOpenSsl) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(plain), encoded);
  }
  // Every length class and every byte value, against OpenSSL's encoder and back through ours.
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    bytes.push_back(static_cast<char>((i * 151 + 7) & 0xff));
    std::string theirs(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(theirs.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    theirs.resize(static_cast<size_t>(n));
    const std::string ours = base64Encode(bytes);
    ASSERT_EQ(ours, theirs) << "length " << bytes.size();
    const auto back = base64Decode(ours);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    ASSERT_EQ(*back, bytes);
  }
}

// ---- PEM ----

TEST(FirstPemBlock, FindsTheFirstWellFormedBlock) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<std::pair<std::string, std::string>> want;  // type, bytes
  };
  const Row rows[] = {
      {"leading text",
       "Subject: me\nsome words\n-----BEGIN THING-----\nQUJD\nRA==\n-----END THING-----\n",
       std::pair{"THING", "ABCD"}},
      {"two blocks, first wins",
       "-----BEGIN ONE-----\nQQ==\n-----END ONE-----\n-----BEGIN TWO-----\nQUI=\n-----END "
       "TWO-----\n",
       std::pair{"ONE", "A"}},
      {"CRLF and trailing blanks",
       "-----BEGIN RSA PRIVATE KEY-----  \r\nQUJD\r\n-----END RSA PRIVATE KEY-----\r\n",
       std::pair{"RSA PRIVATE KEY", "ABC"}},
      {"no final line feed", "-----BEGIN X-----\nQUJD\n-----END X-----", std::pair{"X", "ABC"}},
      {"empty body", "-----BEGIN X-----\n-----END X-----\n", std::pair{"X", ""}},
      {"headers are passed over",
       "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\nQUJD\n-----END "
       "X-----\n",
       std::pair{"X", "ABC"}},
      {"mismatched END", "-----BEGIN A-----\nQUJD\n-----END B-----\n", std::nullopt},
      {"mismatched END, later block",
       "-----BEGIN A-----\nQUJD\n-----END B-----\n-----BEGIN C-----\nQQ==\n-----END C-----\n",
       std::pair{"C", "A"}},
      {"unterminated block before a good one",
       "-----BEGIN A-----\nQUJD\n-----BEGIN C-----\nQQ==\n-----END C-----\n", std::pair{"C", "A"}},
      {"bad Base64 skipped",
       "-----BEGIN A-----\nQU JD\n-----END A-----\n-----BEGIN B-----\nQQ==\n-----END B-----\n",
       std::pair{"B", "A"}},
      {"BEGIN not at line start", "x-----BEGIN A-----\nQUJD\n-----END A-----\n", std::nullopt},
      {"no END", "-----BEGIN A-----\nQUJD\n", std::nullopt},
      {"none", "just text\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = firstPemBlock(row.text);
    ASSERT_EQ(got.has_value(), row.want.has_value());
    if (got) {
      EXPECT_EQ(got->type, row.want->first);
      EXPECT_EQ(got->bytes, row.want->second);
    }
  }
}

// ---- X.509 ----

TEST(Certificate, ParsesDerAndGivesTheSameBytesBack) {
  const std::string der = readFixture("cert.der");
  const auto pem = firstPemBlock(readFixture("cert.pem"));
  ASSERT_TRUE(pem.has_value());
  EXPECT_EQ(pem->type, "CERTIFICATE");
  EXPECT_EQ(pem->bytes, der);

  const auto cert = parseCertificateDer(der);
  ASSERT_TRUE(cert.has_value()) << cert.error().text();
  EXPECT_EQ(certificateDer(cert->get()), der);
}

TEST(Certificate, RefusesWhatIsNoSingleCertificate) {
  const std::string der = readFixture("cert.der");
  const std::pair<const char*, std::string> rows[] = {
      {"empty", ""},
      {"garbage", "not a certificate"},
      {"cut short", der.substr(0, der.size() - 1)},
      {"a key", firstPemBlock(readFixture("rsa_pkcs1.pem"))->bytes},
  };
  for (const auto& [name, bytes] : rows) {
    SCOPED_TRACE(name);
    const auto got = parseCertificateDer(bytes);
    ASSERT_FALSE(got.has_value());
    EXPECT_FALSE(got.error().text().empty());
    EXPECT_EQ(ERR_peek_error(), 0u) << "OpenSSL's error queue left behind";
  }
  const auto trailing = parseCertificateDer(der + '\0');
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().text(), "trailing data after the X.509 certificate");
}

TEST(Certificate, ValidityIncludesBothEnds) {
  // The fixture is valid from 2024-01-01T00:00:00Z (UTCTime) to 2050-01-01T00:00:00Z
  // (GeneralizedTime).
  const auto cert = parseCertificateDer(readFixture("cert.der"));
  ASSERT_TRUE(cert.has_value()) << cert.error().text();
  auto at = [](int64_t y, int mo, int d, int h, int mi, int s, int32_t ns = 0) {
    return util::Time::fromCivilUtc({y, mo, d, h, mi, s, ns});
  };
  const std::pair<util::Time, bool> rows[] = {
      {util::Time(), false},
      {at(2023, 12, 31, 23, 59, 59, 999'999'999), false},
      {at(2024, 1, 1, 0, 0, 0), true},
      {at(2037, 6, 1, 0, 0, 0), true},
      {at(2049, 12, 31, 23, 59, 59), true},
      {at(2050, 1, 1, 0, 0, 0), true},
      {at(2050, 1, 1, 0, 0, 0, 1), false},
      {at(9999, 12, 31, 23, 59, 59), false},
  };
  for (const auto& [t, want] : rows) {
    SCOPED_TRACE(t.unixSeconds());
    EXPECT_EQ(certificateValidAt(cert->get(), t), want);
  }
}

// ---- RSA ----

TEST(RsaPrivateKey, AcceptsPkcs1MatchingTheCertificate) {
  const auto block = firstPemBlock(readFixture("rsa_pkcs1.pem"));
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->type, "RSA PRIVATE KEY");
  const auto key = parseRsaPrivateKeyDer(block->bytes);
  ASSERT_TRUE(key.has_value()) << key.error().text();
  EXPECT_EQ(EVP_PKEY_get_base_id(key->get()), EVP_PKEY_RSA);
  const auto cert = parseCertificateDer(readFixture("cert.der"));
  ASSERT_TRUE(cert.has_value());
  EXPECT_EQ(EVP_PKEY_eq(key->get(), X509_get0_pubkey(cert->get())), 1);
}

std::string publicKeyDer(EVP_PKEY* key) {
  unsigned char* data = nullptr;
  size_t len = 0;
  std::unique_ptr<OSSL_ENCODER_CTX, util::CFree<OSSL_ENCODER_CTX_free>> ctx(
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "DER", "type-specific", nullptr));
  EXPECT_TRUE(ctx && OSSL_ENCODER_to_data(ctx.get(), &data, &len) == 1);
  std::string out(reinterpret_cast<const char*>(data), len);
  OPENSSL_free(data);
  return out;
}

TEST(RsaPrivateKey, RefusesEverythingButAPlainPkcs1Key) {
  const std::string pkcs1 = firstPemBlock(readFixture("rsa_pkcs1.pem"))->bytes;
  const auto pkcs8 = firstPemBlock(readFixture("rsa_pkcs8.pem"));
  ASSERT_TRUE(pkcs8.has_value());
  EXPECT_EQ(pkcs8->type, "PRIVATE KEY");
  // The encrypted key is still a PEM block of the right type; its bytes are ciphertext.
  const auto encrypted = firstPemBlock(readFixture("rsa_pkcs1_encrypted.pem"));
  ASSERT_TRUE(encrypted.has_value());
  EXPECT_EQ(encrypted->type, "RSA PRIVATE KEY");
  const auto key = parseRsaPrivateKeyDer(pkcs1);
  ASSERT_TRUE(key.has_value());

  const std::pair<const char*, std::string> rows[] = {
      {"PKCS #8", pkcs8->bytes},
      {"encrypted", encrypted->bytes},
      {"public key only", publicKeyDer(key->get())},
      {"certificate", readFixture("cert.der")},
      {"garbage", "garbage"},
      {"empty", ""},
      {"cut short", pkcs1.substr(0, pkcs1.size() - 1)},
  };
  for (const auto& [name, bytes] : rows) {
    SCOPED_TRACE(name);
    const auto got = parseRsaPrivateKeyDer(bytes);
    ASSERT_FALSE(got.has_value());
    EXPECT_FALSE(got.error().text().empty());
    EXPECT_EQ(ERR_peek_error(), 0u) << "OpenSSL's error queue left behind";
  }
  const auto trailing = parseRsaPrivateKeyDer(pkcs1 + "x");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().text(), "trailing data after the PKCS #1 RSA private key");
}

// ---- randomness and errors ----

TEST(RandomBytes, GivesFreshBytesOfTheAskedLength) {
  const auto a = randomBytes(20);
  const auto b = randomBytes(20);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->size(), 20u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(randomBytes(0).value(), "");
}

TEST(OpensslError, ReportsTheRootCauseAndClearsTheQueue) {
  EXPECT_EQ(opensslError("nothing queued").text(), "nothing queued");

  const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01};
  const unsigned char* p = garbage;
  EXPECT_EQ(d2i_X509(nullptr, &p, sizeof garbage), nullptr);
  ASSERT_NE(ERR_peek_error(), 0u);
  const std::string root = ERR_reason_error_string(ERR_peek_error());
  const std::string text = opensslError("fallback").text();
  EXPECT_NE(text.find(root), std::string::npos) << text;
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace ostrane::crypto

/*
 * Drives the public decrypt over fixture documents: every supported cipher and transport, the
 * padding rules, each refusal text, and the order in which the refusals are checked. Encrypted
 * parses a fixture and picks out the EncryptedData, along with any EncryptedKey sitting beside it
 * in an EncryptedAssertion. outcome folds success and failure into one string, so each case is a
 * single EXPECT_EQ. The SP private key and the expected plaintext are loaded once into function
 * statics and shared by every test.
 */
#include "saml/xmlenc.h"

#include <gtest/gtest.h>

#include <string>

#include "saml/xmldsig.h"
#include "saml/xmlsec_test_util.h"
#include "xml/xml.h"

namespace ostrane::saml {
namespace {

using testing::fixture;
using testing::fixtureNow;
using testing::privateKey;
using testing::replaced;
using testing::replacedBetween;

// The namespace URI spelled out, for looking up EncryptedData and EncryptedKey.
constexpr char kXenc[] = "http://www.w3.org/2001/04/xmlenc#";

const EVP_PKEY* spKey() {
  // Kept in a static so the owning EvpPkey outlives every test that holds the raw pointer.
  static const crypto::EvpPkey key = privateKey("sp.key");
  return key.get();
}

const std::string& plaintext() {
  static const std::string text = fixture("enc/plain-assertion.xml");
  return text;
}

// A parsed encrypted response, with its EncryptedData and the EncryptedKey beside it, if any.
struct Encrypted {
  explicit Encrypted(const std::string& document) {
    // A parse failure is recorded as a test failure and leaves data and key null, so decrypt then
    // fails with the EncryptedData text instead of the test crashing.
    auto parsed = xml::parse(document);
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().text());
    if (!parsed) {
      return;
    }
    doc = std::move(*parsed);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    const xmlNode* holder = xml::firstChild(root, xml::kNsAssertion, "EncryptedAssertion");
    // Fixtures without an EncryptedAssertion, such as the padding ones, have the EncryptedData as
    // their root element.
    data = holder != nullptr ? xml::firstChild(holder, kXenc, "EncryptedData") : root;
    // Set only when the EncryptedKey is a sibling of the EncryptedData; a key nested in the data's
    // KeyInfo is left for decrypt to find.
    key = xml::firstChild(holder, kXenc, "EncryptedKey");
  }
  // doc owns the tree that data and key point into, so those pointers are valid only while this
  // Encrypted lives.
  xml::Doc doc;
  const xmlNode* data = nullptr;
  const xmlNode* key = nullptr;
};

std::string outcome(const util::Result<std::string>& r) {
  // The prefix stops a plaintext that happens to equal an error text from passing as that error.
  return r ? "plaintext: " + *r : r.error().text();
}

TEST(Decrypt, EveryBlockCipherWithEveryKeyTransport) {
  // Four ciphers times two transports give eight fixtures, named like
  // enc/aes128-rsa-oaep-mgf1p.xml.
  for (const char* cipher : {"aes128", "aes192", "aes256", "tripledes"}) {
    for (const char* transport : {"rsa-oaep-mgf1p", "rsa-1_5"}) {
      const std::string file = std::string("enc/") + cipher + "-" + transport + ".xml";
      Encrypted e(fixture(file));
      EXPECT_EQ(outcome(decrypt(e.data, spKey())), "plaintext: " + plaintext()) << file;
    }
  }
}

// OAEP with every digest (SHA-1 named explicitly here; xmlsec1's fixtures leave it out), the
// EncryptedKey beside the EncryptedData and decrypted first.
TEST(Decrypt, EncryptedKeyBesideTheData) {
  for (const char* digest : {"sha1", "sha256", "sha512", "ripemd160"}) {
    const std::string file = std::string("enc/beside-oaep-") + digest + ".xml";
    Encrypted e(fixture(file));
    // Decrypting the sibling EncryptedKey on its own yields the raw content key, which is then
    // used as key bytes for the data.
    auto key = decrypt(e.key, spKey());
    ASSERT_TRUE(key.has_value()) << file << ": " << key.error().text();
    EXPECT_EQ(key->size(), 32u) << file;
    EXPECT_EQ(outcome(decrypt(e.data, *key)), "plaintext: " + plaintext()) << file;
    // The private key alone cannot open this data, because its KeyInfo holds no EncryptedKey to
    // use it on.
    EXPECT_EQ(outcome(decrypt(e.data, spKey())),
              "expected key bytes to decrypt an EncryptedData without an EncryptedKey")
        << file;
  }
}

// What the IDP encrypted is a signed assertion, which verifies once decrypted.
TEST(Decrypt, DecryptedAssertionVerifies) {
  Encrypted e(fixture("enc/aes256-rsa-oaep-mgf1p.xml"));
  // Decryption must hand back the signed assertion byte for byte, or the signature check against
  // the IdP certificate fails.
  auto plain = decrypt(e.data, spKey());
  ASSERT_TRUE(plain.has_value());
  auto assertion = xml::parse(*plain);
  ASSERT_TRUE(assertion.has_value());
  std::vector<crypto::X509Ptr> trusted;
  trusted.push_back(testing::certificate("idp.crt"));
  auto verified = verifySignature(xmlDocGetRootElement(assertion->get()), trusted, fixtureNow());
  EXPECT_TRUE(verified.has_value()) << verified.error().text();
}

// Ciphertexts made with `openssl enc -nopad` under the key 000102...0f: the last byte alone
// says how much to drop.
TEST(Decrypt, PaddingAndLength) {
  std::string key;
  // Key bytes 0x00 to 0x0f, which makes sixteen bytes, the AES-128 key length.
  for (char c = 0; c < 16; ++c) {
    key.push_back(c);
  }
  struct Case {
    const char* file;
    std::string key;
    const char* expected;
  };
  // pad-unexamined shows that the last byte alone decides how much is dropped, whatever the bytes
  // before it hold. iv-only holds just the IV block, so its plaintext is empty. The last two cases
  // pass a 32-byte key and an empty key as strings, and both fail on length before the CipherValue
  // is read.
  const Case cases[] = {
      {"pad-one", key, "plaintext: hello, padding!"},
      {"pad-unexamined", key, "plaintext: hello, padding!hello"},
      {"pad-zero", key, "padding must be at least one byte"},
      {"pad-whole-length", key, "buffer is too short for padding"},
      {"iv-only", key, "buffer is too short for padding"},
      {"shorter-than-block", key, "ciphertext too short"},
      {"partial-block", key, "ciphertext is not a whole number of cipher blocks"},
      {"pad-one", key + key, "expected key to be 16 bytes"},
      {"pad-one", "", "expected key to be 16 bytes"},
  };
  for (const Case& c : cases) {
    Encrypted e(fixture(std::string("enc/") + c.file + ".xml"));
    EXPECT_EQ(outcome(decrypt(e.data, c.key)), c.expected) << c.file;
  }
}

// Any error but the texts composed here: the decoder's, the X.509 parser's and RSA's own.
constexpr char kPlatformText[] = "(platform text)";

TEST(Decrypt, Refusals) {
  const std::string oaep = fixture("enc/aes128-rsa-oaep-mgf1p.xml");
  const std::string rsa15 = fixture("enc/aes128-rsa-1_5.xml");
  // Drops the PEM header line and everything from the END line on, leaving the Base64 body with
  // its line breaks, which the decoder skips.
  const auto body = [](const std::string& pem) {
    std::string b = pem.substr(pem.find('\n') + 1);
    return b.substr(0, b.find("-----END"));
  };
  const auto withCertificate = [&](const std::string& text) {
    // Only the first X509Certificate, the EncryptedKey's, is replaced.
    return replacedBetween(oaep, "<ds:X509Certificate>", "</ds:X509Certificate>", text);
  };
  const std::string keyMethod = "Algorithm=\"http://www.w3.org/2001/04/xmlenc#rsa-oaep-mgf1p\"/>";
  const std::string sha384 =
      "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#sha384\"/>";
  // Turns the transport's self-closing EncryptionMethod into one with a SHA-384 DigestMethod
  // child; substr drops the trailing "/>", so ...#rsa-1_5"/> becomes ...#rsa-1_5"><ds:DigestMethod
  // .../></xenc:EncryptionMethod>.
  const auto sha384In = [&](const std::string& doc, const char* transport) {
    const std::string method =
        std::string("Algorithm=\"http://www.w3.org/2001/04/xmlenc#") + transport + "\"/>";
    return replaced(
        doc, method,
        method.substr(0, method.size() - 2) + ">" + sha384 + "</xenc:EncryptionMethod>");
  };

  struct Case {
    const char* name;
    std::string document;
    DecryptionKey key;
    const char* expected;
  };
  // The rsa-1_5 digest case shows that the DigestMethod is resolved for that transport too. The
  // leading space in " MIIC" is not trimmed before decoding, so it gives "invalid certificate".
  const Case cases[] = {
      {"block method", replaced(oaep, "xmlenc#aes128-cbc", "xmlenc#aes128-gcm"), spKey(),
       "algorithm is not implemented: http://www.w3.org/2001/04/xmlenc#aes128-gcm"},
      {"key transport", replaced(oaep, "xmlenc#rsa-oaep-mgf1p", "xmlenc11#rsa-oaep"), spKey(),
       "algorithm is not implemented: http://www.w3.org/2001/04/xmlenc11#rsa-oaep"},
      {"OAEP digest", sha384In(oaep, "rsa-oaep-mgf1p"), spKey(),
       "algorithm is not implemented: http://www.w3.org/2001/04/xmldsig-more#sha384"},
      {"rsa-1_5 digest", sha384In(rsa15, "rsa-1_5"), spKey(),
       "algorithm is not implemented: http://www.w3.org/2001/04/xmldsig-more#sha384"},
      {"no EncryptionMethod",
       replaced(
           oaep,
           "<xenc:EncryptionMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes128-cbc\"/>",
           ""),
       spKey(), "cannot find required element: EncryptionMethod"},
      {"another key's certificate", withCertificate(body(fixture("keys/idp.crt"))), spKey(),
       "certificate does not match provided key"},
      {"EC certificate", withCertificate(body(fixture("keys/ec.crt"))), spKey(),
       "expected an RSA public key in the EncryptedKey certificate"},
      {"certificate not Base64", withCertificate(" MIIC"), spKey(), "invalid certificate"},
      {"certificate not X.509", withCertificate("AAAA"), spKey(), kPlatformText},
      {"no CipherValue",
       replaced(replaced(oaep, "<xenc:CipherValue>", "<xenc:Value>"), "</xenc:CipherValue>",
                "</xenc:Value>"),
       spKey(), "cannot find CipherData element containing a CipherValue element"},
      {"CipherValue not Base64", replaced(oaep, "<xenc:CipherValue>", "<xenc:CipherValue>*"),
       spKey(), kPlatformText},
      {"key decrypts to 32 bytes for AES-128",
       replaced(fixture("enc/aes256-rsa-oaep-mgf1p.xml"), "xmlenc#aes256-cbc", "xmlenc#aes128-cbc"),
       spKey(), "expected key to be 16 bytes"},
      {"key transport without the private key", oaep, std::string(16, 'k'),
       "expected an RSA private key to decrypt an EncryptedKey"},
      {"no private key configured", oaep, static_cast<const EVP_PKEY*>(nullptr),
       "expected an RSA private key to decrypt an EncryptedKey"},
  };
  for (const Case& c : cases) {
    Encrypted e(c.document);
    const std::string got = outcome(decrypt(e.data, c.key));
    if (std::string(c.expected) == kPlatformText) {
      EXPECT_FALSE(got.starts_with("plaintext: ")) << c.name;
      EXPECT_EQ(got.find("certificate does not match"), std::string::npos) << c.name;
      EXPECT_NE(got, "invalid certificate") << c.name;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
  // A null element is refused before any lookup is made.
  EXPECT_EQ(outcome(decrypt(nullptr, spKey())), "cannot find required element: EncryptedData");
}

// A document at fault in two steps is refused with the text of the earlier step.
TEST(Decrypt, RefusalsFollowTheOrderOfTheSteps) {
  const std::string oaep = fixture("enc/aes128-rsa-oaep-mgf1p.xml");
  const std::string idpBody = [] {
    const std::string pem = fixture("keys/idp.crt");
    const std::string b = pem.substr(pem.find('\n') + 1);
    return b.substr(0, b.find("-----END"));
  }();
  // The first X509Certificate and the first CipherValue are the EncryptedKey's.
  const auto otherCertificate = [&](const std::string& doc) {
    return replacedBetween(doc, "<ds:X509Certificate>", "</ds:X509Certificate>", idpBody);
  };
  const auto noKeyCipherValue = [](const std::string& doc) {
    return replaced(replaced(doc, "<xenc:CipherValue>", "<xenc:Value>"), "</xenc:CipherValue>",
                    "</xenc:Value>");
  };
  const auto sha384Digest = [](const std::string& doc) {
    const std::string method = "Algorithm=\"http://www.w3.org/2001/04/xmlenc#rsa-oaep-mgf1p\"/>";
    return replaced(doc, method,
                    "Algorithm=\"http://www.w3.org/2001/04/xmlenc#rsa-oaep-mgf1p\">"
                    "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#sha384\"/>"
                    "</xenc:EncryptionMethod>");
  };
  const auto changedKeyCiphertext = [](const std::string& doc) {
    std::string out = doc;
    // Flips the first Base64 character of the key ciphertext between A and B, so the RSA step
    // would see a changed ciphertext if it were reached.
    const size_t at = out.find("<xenc:CipherValue>") + std::string("<xenc:CipherValue>").size();
    out[at] = out[at] == 'A' ? 'B' : 'A';
    return out;
  };

  struct Case {
    const char* name;
    std::string document;
    DecryptionKey key;
    const char* expected;
  };
  // Each case has two faults. The order of the steps is key kind, certificate, key CipherValue,
  // digest, then RSA; for data it is key length, CipherValue, then block length. The expected text
  // is always that of the earlier fault.
  const Case cases[] = {
      {"key bytes for key transport, certificate of another key", otherCertificate(oaep),
       std::string(16, 'k'), "expected an RSA private key to decrypt an EncryptedKey"},
      {"certificate of another key, no CipherValue", noKeyCipherValue(otherCertificate(oaep)),
       spKey(), "certificate does not match provided key"},
      {"no CipherValue, unknown digest", noKeyCipherValue(sha384Digest(oaep)), spKey(),
       "cannot find CipherData element containing a CipherValue element"},
      {"unknown digest, key ciphertext changed", changedKeyCiphertext(sha384Digest(oaep)),
       spKey(), "algorithm is not implemented: http://www.w3.org/2001/04/xmldsig-more#sha384"},
      {"key of the wrong length, no CipherValue", noKeyCipherValue(fixture("enc/pad-one.xml")),
       std::string(32, 'k'), "expected key to be 16 bytes"},
      {"key of the wrong length, ciphertext too short", fixture("enc/shorter-than-block.xml"),
       std::string(24, 'k'), "expected key to be 16 bytes"},
  };
  for (const Case& c : cases) {
    Encrypted e(c.document);
    EXPECT_EQ(outcome(decrypt(e.data, c.key)), c.expected) << c.name;
  }
}

// A changed OAEP key ciphertext is an RSA error; a changed PKCS #1 v1.5 one is not an error at
// all at the key step (implicit rejection): it yields another key, the same every time.
TEST(Decrypt, TamperedKeyCiphertext) {
  const auto tampered = [](const std::string& doc) {
    std::string out = doc;
    // Changes the character 20 places into the first CipherValue, the EncryptedKey's, toggling
    // between A and B so the length stays the same.
    const size_t at =
        out.find("<xenc:CipherValue>") + std::string("<xenc:CipherValue>").size() + 20;
    out[at] = out[at] == 'A' ? 'B' : 'A';
    return out;
  };
  Encrypted oaep(tampered(fixture("enc/aes128-rsa-oaep-mgf1p.xml")));
  // Here the EncryptedKey is nested in the data's KeyInfo, so it is looked up there and decrypted
  // on its own.
  const xmlNode* oaepKey =
      xml::firstChild(xml::firstChild(oaep.data, xml::kNsDsig, "KeyInfo"), kXenc, "EncryptedKey");
  auto oaepResult = decrypt(oaepKey, spKey());
  EXPECT_FALSE(oaepResult.has_value());

  Encrypted genuine(fixture("enc/aes128-rsa-1_5.xml"));
  Encrypted changed(tampered(fixture("enc/aes128-rsa-1_5.xml")));
  const auto keyOf = [](const Encrypted& e) {
    return decrypt(
        xml::firstChild(xml::firstChild(e.data, xml::kNsDsig, "KeyInfo"), kXenc, "EncryptedKey"),
        spKey());
  };
  auto real = keyOf(genuine);
  // Decrypted twice to show that implicit rejection gives the same substitute key for the same
  // ciphertext, and one that differs from the real key.
  auto first = keyOf(changed);
  auto second = keyOf(changed);
  ASSERT_TRUE(real.has_value());
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
  EXPECT_NE(*first, *real);
  // The full decrypt still fails at a later step, because the substitute key does not open the
  // data.
  EXPECT_FALSE(decrypt(changed.data, spKey()).has_value());
}

}  // namespace
}  // namespace ostrane::saml

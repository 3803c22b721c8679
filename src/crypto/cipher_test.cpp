#include "crypto/cipher.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "crypto/handles.h"

namespace ostrane::crypto {
namespace {

const EVP_PKEY* testKey() {
  static EVP_PKEY* const key = EVP_RSA_gen(2048);  // kept for the whole test program
  return key;
}

// Raw RSA: the integer `em` (one modulus long) raised to the public exponent, as an attacker
// would build a ciphertext of their choosing.
std::string rawEncrypt(const std::string& em, int padding = RSA_NO_PADDING) {
  EvpPkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(testKey()), nullptr));
  EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
  EXPECT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding), 0);
  size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(em.data());
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), nullptr, &len, in, em.size()), 1);
  std::string out(len, '\0');
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in,
                             em.size()),
            1);
  out.resize(len);
  return out;
}

constexpr size_t kModulusBytes = 256;

// 00 02, `padLength` non-zero bytes, 00, message: well formed when padLength >= 8.
std::string encodedMessage(const std::string& message, char first = 0x00, char second = 0x02,
                           bool separator = true) {
  std::string em;
  em += first;
  em += second;
  em.append(kModulusBytes - 3 - message.size(), '\x5a');
  em += separator ? '\0' : '\x5a';
  em += message;
  return em;
}

TEST(RsaPkcs1Decrypt, RecoversMessagesOpenSslPadded) {
  for (const std::string& message :
       {std::string(), std::string("k"), std::string(16, '\x01'), std::string(32, '\xff'),
        std::string(kModulusBytes - 11, '\x7e')}) {
    auto plain = rsaPkcs1Decrypt(testKey(), rawEncrypt(message, RSA_PKCS1_PADDING));
    ASSERT_TRUE(plain.has_value()) << plain.error().text();
    EXPECT_EQ(*plain, message) << "message of " << message.size() << " bytes";
  }
}

TEST(RsaPkcs1Decrypt, ShortestPaddingIsEightBytes) {
  const std::string message(kModulusBytes - 11, 'm');  // leaves exactly eight padding bytes
  auto plain = rsaPkcs1Decrypt(testKey(), rawEncrypt(encodedMessage(message)));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, message);
}

// A wrong padding is never an error: it yields a message that depends on the ciphertext and on
// the private key only, the same every time, and never the bytes after the would-be separator.
TEST(RsaPkcs1Decrypt, RejectsBadPaddingImplicitly) {
  const std::string key(16, 'K');
  struct Case {
    const char* name;
    std::string em;
  };
  const Case cases[] = {
      {"first byte not zero", encodedMessage(key, 0x01)},
      {"block type 1", encodedMessage(key, 0x00, 0x01)},
      {"no separator", encodedMessage(key, 0x00, 0x02, false)},
      {"seven padding bytes", encodedMessage(std::string(kModulusBytes - 26, 'm') + key)},
      {"all zero", std::string(kModulusBytes, '\0')},
  };
  std::set<std::string> outputs;
  for (const Case& c : cases) {
    const std::string ciphertext = rawEncrypt(c.em);
    auto first = rsaPkcs1Decrypt(testKey(), ciphertext);
    auto again = rsaPkcs1Decrypt(testKey(), ciphertext);
    ASSERT_TRUE(first.has_value()) << c.name << ": " << first.error().text();
    ASSERT_TRUE(again.has_value()) << c.name;
    EXPECT_EQ(*first, *again) << c.name;
    EXPECT_LE(first->size(), kModulusBytes - 11) << c.name;
    EXPECT_NE(first->substr(first->size() - std::min(first->size(), key.size())), key) << c.name;
    outputs.insert(*first);
  }
  EXPECT_EQ(outputs.size(), std::size(cases)) << "synthetic messages repeat across ciphertexts";
}

std::string fromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string toHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Published known answers: a wrong padding yields exactly the synthetic message that every
// conforming implementation (OpenSSL 3.2's own among them) derives from the same key and
// ciphertext, so that a change of implementation cannot reveal which messages were synthetic.
// Valid paddings, including ones whose synthetic message would have been longer, decrypt.
TEST(RsaPkcs1Decrypt, MatchesPublishedImplicitRejectionAnswers) {
  std::ifstream file(std::string(OSTRANE_TESTDATA_DIR) + "/crypto/rsa_implicit_rejection.txt");
  std::stringstream text;
  text << file.rdbuf();
  auto block = firstPemBlock(text.str());
  ASSERT_TRUE(block.has_value());
  auto key = parseRsaPrivateKeyDer(block->bytes);
  ASSERT_TRUE(key.has_value()) << key.error().text();

  std::string line;
  std::string description;
  std::string ciphertext;
  int answers = 0;
  while (std::getline(text, line)) {
    if (line.starts_with("#")) {
      description = line;
    } else if (line.starts_with("Input = ")) {
      ciphertext = fromHex(line.substr(8));
    } else if (line.starts_with("Output =")) {
      const std::string expected = line.size() > 9 ? line.substr(9) : "";
      auto plain = rsaPkcs1Decrypt(key->get(), ciphertext);
      ASSERT_TRUE(plain.has_value()) << description << ": " << plain.error().text();
      EXPECT_EQ(toHex(*plain), expected) << description;
      ++answers;
    }
  }
  EXPECT_EQ(answers, 7) << "known answers read from the fixture";
}

TEST(RsaPkcs1Decrypt, FailsOnlyOnPublicFaults) {
  EXPECT_FALSE(rsaPkcs1Decrypt(testKey(), std::string(kModulusBytes - 1, '\x01')).has_value());
  EXPECT_FALSE(rsaPkcs1Decrypt(testKey(), std::string(kModulusBytes + 1, '\x01')).has_value());
  // Not below the modulus.
  EXPECT_FALSE(rsaPkcs1Decrypt(testKey(), std::string(kModulusBytes, '\xff')).has_value());
}

}  // namespace
}  // namespace ostrane::crypto

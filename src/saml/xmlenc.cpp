/*
 * Decrypts one XML Encryption element by dispatching on the Algorithm of its EncryptionMethod. The
 * RSA key transport URIs go to decryptKey, the block cipher URIs go to decryptData, and any other
 * URI fails with the URI in the text. decryptData looks for an EncryptedKey under the data's
 * ds:KeyInfo and decrypts it through decrypt to get the content key; without one it uses key bytes
 * the caller passes. Both paths read the Base64 CipherValue through cipherValue, and every step
 * returns its first failure, so the order of the checks decides which error a faulty document
 * gets. The content key is held in a Wiped, so it is cleansed when decryptData returns.
 */
#include "saml/xmlenc.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <optional>
#include <string_view>

#include "crypto/cipher.h"
#include "crypto/crypto.h"
#include "crypto/digest.h"
#include "xml/xml.h"

namespace ostrane::saml {

namespace {

// Short aliases for the encryption and signature namespace URIs, used in every child lookup below.
constexpr std::string_view kXenc = xml::kNsXenc;
constexpr std::string_view kDsig = xml::kNsDsig;

// decrypt sends only these two transport URIs to decryptKey.
constexpr std::string_view kRsaOaep = "http://www.w3.org/2001/04/xmlenc#rsa-oaep-mgf1p";
constexpr std::string_view kRsa15 = "http://www.w3.org/2001/04/xmlenc#rsa-1_5";
constexpr std::string_view kSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";

struct KeyTransportDigest {
  std::string_view uri;
  crypto::DigestAlgorithm digest;
};
// Maps a DigestMethod URI to the OAEP digest by exact string match, so any other URI is refused,
// even one that differs only in case.
constexpr KeyTransportDigest kKeyTransportDigests[] = {
    {kSha1, crypto::DigestAlgorithm::kSha1},
    {"http://www.w3.org/2001/04/xmlenc#sha256", crypto::DigestAlgorithm::kSha256},
    {"http://www.w3.org/2001/04/xmlenc#sha512", crypto::DigestAlgorithm::kSha512},
    {"http://www.w3.org/2001/04/xmlenc#ripemd160", crypto::DigestAlgorithm::kRipemd160},
};

struct BlockMethod {
  std::string_view uri;
  crypto::BlockCipher cipher;
};
// The URI is compared exactly with the Algorithm attribute in decrypt, and the chosen cipher fixes
// the key length and block size that decryptData checks.
constexpr BlockMethod kBlockMethods[] = {
    {"http://www.w3.org/2001/04/xmlenc#aes128-cbc", crypto::BlockCipher::kAes128Cbc},
    {"http://www.w3.org/2001/04/xmlenc#aes192-cbc", crypto::BlockCipher::kAes192Cbc},
    {"http://www.w3.org/2001/04/xmlenc#aes256-cbc", crypto::BlockCipher::kAes256Cbc},
    {"http://www.w3.org/2001/04/xmlenc#tripledes-cbc", crypto::BlockCipher::kTripleDesCbc},
};

// Key bytes are wiped when they go out of use.
struct Wiped {
  std::string bytes;
  // OPENSSL_cleanse is used instead of a plain memset so the compiler cannot drop the overwrite of
  // memory that is about to be freed.
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Strips only space, tab, LF and CR from both ends, and an all-whitespace input becomes empty; for
// example "\n  QUJD\n" gives "QUJD".
std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

util::Result<std::string> cipherValue(const xmlNode* encrypted) {
  // Only the final lookup result is checked, so a missing CipherData and a missing CipherValue
  // give the same text.
  const xmlNode* value =
      xml::firstChild(xml::firstChild(encrypted, kXenc, "CipherData"), kXenc, "CipherValue");
  if (value == nullptr) {
    return util::fail("cannot find CipherData element containing a CipherValue element");
  }
  // Whitespace inside the text, other than line breaks, is not skipped, and the decoder's own
  // error text is passed back unchanged.
  return crypto::base64Decode(trimmed(xml::text(value)), crypto::Base64Skip::kLineBreaks);
}

// An X509Certificate in the EncryptedKey names the key it was encrypted for: it must be ours.
util::Status checkCertificate(const xmlNode* encryptedKey, const EVP_PKEY* key) {
  const xmlNode* element = xml::firstChild(
      xml::firstChild(xml::firstChild(encryptedKey, kDsig, "KeyInfo"), kDsig, "X509Data"), kDsig,
      "X509Certificate");
  // A missing certificate passes, because the check only refuses a certificate that is present and
  // names another key.
  if (element == nullptr) {
    return {};
  }
  // Unlike the CipherValue, this text is not trimmed first.
  auto der = crypto::base64Decode(xml::text(element), crypto::Base64Skip::kLineBreaks);
  if (!der) {
    return util::fail("invalid certificate");
  }
  auto cert = crypto::parseCertificateDer(*der);
  if (!cert) {
    return std::unexpected(cert.error());
  }
  const EVP_PKEY* certKey = X509_get0_pubkey(cert->get());
  if (!crypto::isRsaKey(certKey)) {
    return util::fail("expected an RSA public key in the EncryptedKey certificate");
  }
  // A valid RSA certificate for some other key fails here, before any RSA work is done.
  if (!crypto::samePublicKey(certKey, key)) {
    return util::fail("certificate does not match provided key");
  }
  return {};
}

util::Result<std::string> decryptKey(const xmlNode* encryptedKey, const xmlNode* method,
                                     std::string_view algorithm, const DecryptionKey& key) {
  const EVP_PKEY* const* privateKey = std::get_if<const EVP_PKEY*>(&key);
  // A null pointer in the variant (no key configured) and the string alternative both fail with
  // this one text, before the certificate is looked at.
  if (privateKey == nullptr || *privateKey == nullptr) {
    return util::fail("expected an RSA private key to decrypt an EncryptedKey");
  }
  if (auto status = checkCertificate(encryptedKey, *privateKey); !status) {
    return std::unexpected(status.error());
  }
  auto ciphertext = cipherValue(encryptedKey);
  if (!ciphertext) {
    return std::unexpected(ciphertext.error());
  }
  // The DigestMethod is read for rsa-1_5 as well, so an unknown digest URI also refuses that
  // transport, even though only the OAEP call uses the digest; with no DigestMethod the URI
  // defaults to SHA-1.
  const xmlNode* digestMethod = xml::firstChild(method, kDsig, "DigestMethod");
  const std::string digestUri =
      digestMethod != nullptr ? xml::attributeOr(digestMethod, "Algorithm") : std::string(kSha1);
  std::optional<crypto::DigestAlgorithm> digest;
  for (const KeyTransportDigest& d : kKeyTransportDigests) {
    if (d.uri == digestUri) {
      digest = d.digest;
    }
  }
  if (!digest) {
    return util::fail("algorithm is not implemented: " + digestUri);
  }
  // The third argument fixes SHA-1 for MGF1 whatever the OAEP digest is; for example, a SHA-256
  // DigestMethod gives OAEP-SHA-256 with MGF1-SHA-1.
  if (algorithm == kRsaOaep) {
    return crypto::rsaOaepDecrypt(*privateKey, *digest, crypto::DigestAlgorithm::kSha1,
                                  *ciphertext);
  }
  // Reached only for rsa-1_5, because decrypt passes no other algorithm here.
  return crypto::rsaPkcs1Decrypt(*privateKey, *ciphertext);
}

util::Result<std::string> decryptData(const xmlNode* encryptedData, crypto::BlockCipher cipher,
                                      const DecryptionKey& key) {
  // Declared first so that every return below, the error returns included, cleanses the content
  // key.
  Wiped contentKey;
  const xmlNode* encryptedKey =
      xml::firstChild(xml::firstChild(encryptedData, kDsig, "KeyInfo"), kXenc, "EncryptedKey");
  // The nested EncryptedKey goes through decrypt, so its own EncryptionMethod chooses the
  // transport; in that case `key` must be the private key, and key bytes passed in are not used.
  if (encryptedKey != nullptr) {
    auto decrypted = decrypt(encryptedKey, key);
    if (!decrypted) {
      return std::unexpected(decrypted.error());
    }
    contentKey.bytes = std::move(*decrypted);
  } else if (const std::string* bytes = std::get_if<std::string>(&key)) {
    // The caller's string is copied, and only this copy is cleansed here.
    contentKey.bytes = *bytes;
  } else {
    return util::fail("expected key bytes to decrypt an EncryptedData without an EncryptedKey");
  }

  const size_t keyLength = crypto::cipherKeyLength(cipher);
  // Checked before the CipherValue is read, so a wrong key length wins over a missing or short
  // ciphertext; for example, 32 key bytes for aes128-cbc give "expected key to be 16 bytes".
  if (contentKey.bytes.size() != keyLength) {
    return util::fail("expected key to be " + std::to_string(keyLength) + " bytes");
  }
  auto ciphertext = cipherValue(encryptedData);
  if (!ciphertext) {
    return std::unexpected(ciphertext.error());
  }
  const size_t block = crypto::cipherBlockSize(cipher);
  // The first block is the IV, so at least one block must be present; a ciphertext of exactly one
  // block decrypts to an empty plaintext, which is refused below.
  if (ciphertext->size() < block) {
    return util::fail("ciphertext too short");
  }
  const std::string_view all(*ciphertext);
  auto plain =
      crypto::cbcDecryptUnpadded(cipher, contentKey.bytes, all.substr(0, block), all.substr(block));
  if (!plain) {
    return std::unexpected(plain.error());
  }
  // Only the last byte of the padding is looked at, as XML Encryption prescribes.
  if (plain->empty()) {
    return util::fail("buffer is too short for padding");
  }
  // For example, a 32-byte plaintext ending in 0x05 keeps 27 bytes, and the four bytes before the
  // last are never compared.
  const auto padding = static_cast<unsigned char>(plain->back());
  if (padding == 0) {
    return util::fail("padding must be at least one byte");
  }
  // A count equal to the whole length is refused too, so at least one plaintext byte always
  // remains; for example, 16 bytes ending in 0x10 fail.
  if (padding >= plain->size()) {
    return util::fail("buffer is too short for padding");
  }
  plain->resize(plain->size() - padding);
  return plain;
}

}  // namespace

util::Result<std::string> decrypt(const xmlNode* encrypted, const DecryptionKey& key) {
  if (encrypted == nullptr) {
    return util::fail("cannot find required element: EncryptedData");
  }
  const xmlNode* method = xml::firstChild(encrypted, kXenc, "EncryptionMethod");
  if (method == nullptr) {
    return util::fail("cannot find required element: EncryptionMethod");
  }
  const std::string algorithm = xml::attributeOr(method, "Algorithm");
  // The key transport URIs are checked before the block table, and anything matching neither falls
  // through to the final failure.
  if (algorithm == kRsaOaep || algorithm == kRsa15) {
    return decryptKey(encrypted, method, algorithm, key);
  }
  for (const BlockMethod& m : kBlockMethods) {
    if (m.uri == algorithm) {
      return decryptData(encrypted, m.cipher, key);
    }
  }
  return util::fail("algorithm is not implemented: " + algorithm);
}

}  // namespace ostrane::saml

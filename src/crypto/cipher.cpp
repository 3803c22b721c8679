#include "crypto/cipher.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include <array>
#include <cstdint>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/handles.h"

namespace ostrane::crypto {

namespace {

struct CipherInfo {
  const char* name;
  size_t keyLength;
  size_t blockSize;
};

CipherInfo info(BlockCipher cipher) {
  switch (cipher) {
    case BlockCipher::kAes128Cbc:
      return {"AES-128-CBC", 16, 16};
    case BlockCipher::kAes192Cbc:
      return {"AES-192-CBC", 24, 16};
    case BlockCipher::kAes256Cbc:
      return {"AES-256-CBC", 32, 16};
    case BlockCipher::kTripleDesCbc:
      return {"DES-EDE3-CBC", 24, 8};
  }
  return {"", 0, 1};
}

// Fetched once, like the digests: the implicit fetch of EVP_aes_128_cbc() and friends repeats a
// provider lookup on every use.
const EVP_CIPHER* evpCipher(BlockCipher cipher) {
  static const std::array<EVP_CIPHER*, 4> kCiphers = [] {
    std::array<EVP_CIPHER*, 4> all{};
    for (int i = 0; i < 4; ++i) {
      all[i] = EVP_CIPHER_fetch(nullptr, info(static_cast<BlockCipher>(i)).name, nullptr);
    }
    return all;  // kept for the life of the process
  }();
  return kCiphers[static_cast<int>(cipher)];
}

EVP_PKEY* mutableKey(const EVP_PKEY* key) {
  // OpenSSL's context constructors take a non-const key but only reference it.
  return const_cast<EVP_PKEY*>(key);
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// --- constant-time helpers (masks are all ones for true, all zeros for false) -------------------

uint32_t msbMask(uint32_t a) { return 0u - (a >> 31); }
uint32_t isZeroMask(uint32_t a) { return msbMask(~a & (a - 1)); }
uint32_t equalMask(uint32_t a, uint32_t b) { return isZeroMask(a ^ b); }
uint32_t lessMask(uint32_t a, uint32_t b) { return msbMask(a ^ ((a ^ b) | ((a - b) ^ b))); }
uint32_t select(uint32_t mask, uint32_t a, uint32_t b) { return (mask & a) | (~mask & b); }

// The pseudo-random function of implicit rejection: HMAC-SHA256 under `kdk` in counter mode over
// the label and the output length in bits.
std::string prf(const unsigned char* kdk, std::string_view label, size_t outLen) {
  std::string out;
  out.reserve(outLen + 32);
  std::string input(2 + label.size() + 2, '\0');
  input.replace(2, label.size(), label);
  const size_t bits = outLen * 8;
  input[input.size() - 2] = static_cast<char>(bits >> 8);
  input[input.size() - 1] = static_cast<char>(bits);
  for (uint16_t i = 0; out.size() < outLen; ++i) {
    input[0] = static_cast<char>(i >> 8);
    input[1] = static_cast<char>(i);
    unsigned char block[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), kdk, 32, bytes(input), input.size(), block, &len);
    out.append(reinterpret_cast<char*>(block), len);
  }
  out.resize(outLen);
  return out;
}

}  // namespace

size_t cipherKeyLength(BlockCipher cipher) { return info(cipher).keyLength; }
size_t cipherBlockSize(BlockCipher cipher) { return info(cipher).blockSize; }

util::Result<std::string> cbcDecryptUnpadded(BlockCipher cipher, std::string_view key,
                                             std::string_view iv, std::string_view data) {
  const CipherInfo ci = info(cipher);
  if (key.size() != ci.keyLength || iv.size() != ci.blockSize) {
    return util::fail("wrong key or IV length for " + std::string(ci.name));
  }
  if (data.size() % ci.blockSize != 0) {
    return util::fail("ciphertext is not a whole number of cipher blocks");
  }
  const EVP_CIPHER* evp = evpCipher(cipher);
  EvpCipherCtx ctx(EVP_CIPHER_CTX_new());
  if (evp == nullptr || !ctx ||
      EVP_DecryptInit_ex2(ctx.get(), evp, bytes(key), bytes(iv), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return std::unexpected(opensslError("cannot set up the block cipher"));
  }
  std::string out(data.size() + ci.blockSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int n = 0;
  int tail = 0;
  if (EVP_DecryptUpdate(ctx.get(), o, &n, bytes(data), static_cast<int>(data.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), o + n, &tail) != 1) {
    return std::unexpected(opensslError("block decryption failed"));
  }
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

bool isRsaKey(const EVP_PKEY* key) { return key != nullptr && EVP_PKEY_is_a(key, "RSA") == 1; }

bool samePublicKey(const EVP_PKEY* a, const EVP_PKEY* b) {
  const bool same = a != nullptr && b != nullptr && EVP_PKEY_eq(a, b) == 1;
  opensslError("");  // a mismatch of key types queues an error; it is not one
  return same;
}

util::Status rsaPkcs1Verify(const EVP_PKEY* publicKey, DigestAlgorithm md, std::string_view data,
                            std::string_view signature) {
  EvpMdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
  if (!ctx || evpMd(md) == nullptr ||
      EVP_DigestVerifyInit_ex(ctx.get(), &pctx, EVP_MD_get0_name(evpMd(md)), nullptr, nullptr,
                              mutableKey(publicKey), nullptr) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0) {
    return std::unexpected(opensslError("cannot set up RSA verification"));
  }
  if (EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(data), data.size()) !=
      1) {
    return std::unexpected(opensslError("RSA verification error"));
  }
  return {};
}

util::Result<std::string> rsaOaepDecrypt(const EVP_PKEY* privateKey, DigestAlgorithm md,
                                         DigestAlgorithm mgf1Md, std::string_view ciphertext) {
  EvpPkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mutableKey(privateKey), nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), evpMd(md)) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), evpMd(mgf1Md)) <= 0) {
    return std::unexpected(opensslError("cannot set up RSA-OAEP decryption"));
  }
  size_t len = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, bytes(ciphertext), ciphertext.size()) != 1) {
    return std::unexpected(opensslError("RSA decryption error"));
  }
  std::string out(len, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                       bytes(ciphertext), ciphertext.size()) != 1) {
    return std::unexpected(opensslError("RSA decryption error"));
  }
  out.resize(len);
  return out;
}

// Implicit rejection after the IETF's guidance for RSA PKCS #1 v1.5 decryption (the scheme of
// OpenSSL 3.2): a key derivation key from the private exponent and the ciphertext seeds the
// synthetic message, and the choice between it and the real message is made without branches.
util::Result<std::string> rsaPkcs1Decrypt(const EVP_PKEY* privateKey, std::string_view ciphertext) {
  if (!isRsaKey(privateKey)) {
    return util::fail("not an RSA key");
  }
  const size_t k = static_cast<size_t>(EVP_PKEY_get_size(privateKey));
  if (k < 11 + 2 || ciphertext.size() != k) {
    return util::fail("RSA ciphertext length does not match the key");
  }

  EvpPkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mutableKey(privateKey), nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0) {
    return std::unexpected(opensslError("cannot set up RSA decryption"));
  }
  std::vector<unsigned char> em(k);
  size_t emLen = k;
  if (EVP_PKEY_decrypt(ctx.get(), em.data(), &emLen, bytes(ciphertext), k) != 1 || emLen != k) {
    return std::unexpected(opensslError("RSA decryption error"));
  }

  // KDK = HMAC-SHA256(SHA256(d), ciphertext), d written big-endian over the modulus length as
  // every other implementation writes it: a synthetic message that differed between two
  // implementations would tell which messages are synthetic.
  std::vector<unsigned char> d(k);
  BIGNUM* exponent = nullptr;
  const bool haveD = EVP_PKEY_get_bn_param(privateKey, OSSL_PKEY_PARAM_RSA_D, &exponent) == 1;
  const BignumPtr dOwner(exponent);
  if (!haveD || BN_bn2binpad(exponent, d.data(), static_cast<int>(k)) != static_cast<int>(k)) {
    OPENSSL_cleanse(em.data(), em.size());
    return std::unexpected(opensslError("cannot read the RSA private key"));
  }
  unsigned char dHash[32];
  unsigned char kdk[32];
  unsigned int len = 0;
  EVP_Digest(d.data(), d.size(), dHash, &len, EVP_sha256(), nullptr);
  HMAC(EVP_sha256(), dHash, sizeof dHash, bytes(ciphertext), k, kdk, &len);
  OPENSSL_cleanse(d.data(), d.size());
  OPENSSL_cleanse(dHash, sizeof dHash);

  // The synthetic message: its length is the last of 128 candidates that fits below the longest
  // possible message, its bytes the tail of a PRF output as long as the modulus.
  const std::string candidates = prf(kdk, "length", 256);
  std::string synthetic = prf(kdk, "message", k);
  OPENSSL_cleanse(kdk, sizeof kdk);
  const uint32_t maxSepOffset = static_cast<uint32_t>(k - 2 - 8);
  uint32_t mask = maxSepOffset;
  mask |= mask >> 1;
  mask |= mask >> 2;
  mask |= mask >> 4;
  mask |= mask >> 8;
  mask |= mask >> 16;
  uint32_t syntheticLength = 0;
  for (size_t i = 0; i < candidates.size(); i += 2) {
    const uint32_t candidate =
        (static_cast<uint32_t>(static_cast<unsigned char>(candidates[i])) << 8 |
         static_cast<unsigned char>(candidates[i + 1])) &
        mask;
    syntheticLength = select(lessMask(candidate, maxSepOffset), candidate, syntheticLength);
  }

  // 00 02, at least eight non-zero padding bytes, 00, message.
  uint32_t good = equalMask(em[0], 0) & equalMask(em[1], 2);
  uint32_t found = 0;
  uint32_t zeroIndex = 0;
  for (size_t i = 2; i < k; ++i) {
    const uint32_t isZero = equalMask(em[i], 0);
    zeroIndex = select(~found & isZero, static_cast<uint32_t>(i), zeroIndex);
    found |= isZero;
  }
  good &= found & ~lessMask(zeroIndex, 2 + 8);
  const uint32_t realLength = static_cast<uint32_t>(k) - zeroIndex - 1;
  const uint32_t msgLength = select(good, realLength, syntheticLength);

  std::string out(msgLength, '\0');
  const size_t from = k - msgLength;
  for (size_t j = 0; j < msgLength; ++j) {
    out[j] = static_cast<char>(
        select(good, em[from + j], static_cast<unsigned char>(synthetic[from + j])));
  }
  OPENSSL_cleanse(em.data(), em.size());
  OPENSSL_cleanse(synthetic.data(), synthetic.size());
  return out;
}

}  // namespace ostrane::crypto

// Block ciphers in CBC mode and the RSA operations of XML Signature and XML Encryption, on
// OpenSSL 3: PKCS #1 v1.5 signature verification, OAEP and PKCS #1 v1.5 key decryption.
//
// PKCS #1 v1.5 decryption rejects implicitly: a ciphertext whose padding is wrong yields a
// pseudo-random message derived from the key and the ciphertext, instead of an error, so that
// no caller can be turned into a padding oracle (the Bleichenbacher attack). The OpenSSL 3.0 in
// use does not do this itself.
//
// Nothing here keeps state between calls except the cipher implementations, fetched once per
// process; every function is safe to call from any thread. Keys are only read.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "crypto/digest.h"
#include "util/error.h"

namespace ostrane::crypto {

enum class BlockCipher { kAes128Cbc, kAes192Cbc, kAes256Cbc, kTripleDesCbc };

size_t cipherKeyLength(BlockCipher cipher);  // 16, 24, 32 or 24 bytes
size_t cipherBlockSize(BlockCipher cipher);  // 16 bytes for AES, 8 for Triple DES

// The CBC decryption of `data` (whole blocks) under `key` and `iv`, with nothing removed from its
// end: padding is the caller's to judge. The error is OpenSSL's text or says what length is wrong.
util::Result<std::string> cbcDecryptUnpadded(BlockCipher cipher, std::string_view key,
                                             std::string_view iv, std::string_view data);

// Whether `key` is an RSA key (public or private).
bool isRsaKey(const EVP_PKEY* key);
// Whether `a` and `b` hold the same public key.
bool samePublicKey(const EVP_PKEY* a, const EVP_PKEY* b);

// Checks an RSASSA-PKCS1-v1_5 signature made over `data` with digest `md`; the error is OpenSSL's
// text.
util::Status rsaPkcs1Verify(const EVP_PKEY* publicKey, DigestAlgorithm md, std::string_view data,
                            std::string_view signature);

// RSAES-OAEP decryption with `md` as the OAEP digest, MGF1 over `mgf1Md` and an empty label; the
// error is OpenSSL's text.
util::Result<std::string> rsaOaepDecrypt(const EVP_PKEY* privateKey, DigestAlgorithm md,
                                         DigestAlgorithm mgf1Md, std::string_view ciphertext);

// RSAES-PKCS1-v1_5 decryption with implicit rejection (see above). Fails only on what anyone can
// see without the key: a ciphertext whose length differs from the modulus, or whose value is not
// below it.
util::Result<std::string> rsaPkcs1Decrypt(const EVP_PKEY* privateKey, std::string_view ciphertext);

}  // namespace ostrane::crypto

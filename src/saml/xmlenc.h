// XML Encryption decryption of one EncryptedKey or EncryptedData element of a SAML response.
//
// Key transport: rsa-oaep-mgf1p (OAEP digest from the DigestMethod child of EncryptionMethod,
// SHA-1 without one; SHA-256, SHA-512 and RIPEMD-160 accepted; MGF1 with SHA-1, as the
// algorithm identifier defines) and rsa-1_5 (PKCS #1 v1.5 with implicit rejection: a wrong
// padding yields a pseudo-random key instead of an error, see crypto/cipher.h). Block
// encryption: aes128-cbc, aes192-cbc, aes256-cbc and tripledes-cbc, IV first.
//
// Failure texts: "cannot find required element: EncryptionMethod"; "algorithm is not
// implemented: <algorithm>"; "invalid certificate"; the X.509 parser's text; "certificate does not
// match provided key"; "cannot find CipherData element containing a CipherValue element"; the
// Base64 decoder's text; the RSA text; "expected key to be <n> bytes"; "ciphertext too short";
// "padding must be at least one byte"; "buffer is too short for padding"; and, with wording of our
// own, the wrong kind of key, a certificate without an RSA key, a ciphertext that is not a whole
// number of blocks.
//
// Only reads the element and the key; safe from many threads at once on different documents.
// Nothing of the key material is logged or put into an error text.
#pragma once

#include <libxml/tree.h>
#include <openssl/evp.h>

#include <string>
#include <variant>

#include "util/error.h"

namespace ostrane::saml {

// The key to decrypt with: the SP's RSA private key (null when none is configured), or the bytes
// of a content key decrypted before.
using DecryptionKey = std::variant<const EVP_PKEY*, std::string>;

// The plaintext of `encrypted`, an EncryptedKey (the content key) or an EncryptedData (the
// content); an EncryptedData whose KeyInfo holds an EncryptedKey has that decrypted first with
// `key`. A null `encrypted` fails ("cannot find required element: EncryptedData"). The key and the
// element's document must stay alive for the call.
util::Result<std::string> decrypt(const xmlNode* encrypted, const DecryptionKey& key);

}  // namespace ostrane::saml

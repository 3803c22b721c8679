// Owners of OpenSSL handles. No OpenSSL free function is called outside this header.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "util/c_free.h"

namespace ostrane::crypto {

using X509Ptr = std::unique_ptr<X509, util::CFree<X509_free>>;
using EvpPkey = std::unique_ptr<EVP_PKEY, util::CFree<EVP_PKEY_free>>;
using EvpPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, util::CFree<EVP_PKEY_CTX_free>>;
using EvpMdCtx = std::unique_ptr<EVP_MD_CTX, util::CFree<EVP_MD_CTX_free>>;
using EvpCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, util::CFree<EVP_CIPHER_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, util::CFree<BIO_free_all>>;
// Wiped when freed: it may hold a private exponent.
using BignumPtr = std::unique_ptr<BIGNUM, util::CFree<BN_clear_free>>;

}  // namespace ostrane::crypto

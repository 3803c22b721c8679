// Message digests and constant-time comparison on OpenSSL 3.
//
// The digest implementations are fetched from OpenSSL's default provider once per process and
// kept for its life; every function here is safe to call from any thread.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "util/error.h"

namespace ostrane::crypto {

enum class DigestAlgorithm { kSha1, kSha256, kSha512, kRipemd160 };

// OpenSSL's implementation of `alg`, or nullptr when the provider lacks it. Owned by this module
// for the life of the process; never freed by the caller.
const EVP_MD* evpMd(DigestAlgorithm alg);

// The digest of `data`; the error is OpenSSL's text.
util::Result<std::string> digest(DigestAlgorithm alg, std::string_view data);

// Whether `a` and `b` hold the same bytes, in time that depends only on their lengths.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace ostrane::crypto

// Base64, PEM, X.509 certificates, RSA keys and randomness on OpenSSL 3.
//
// Errors carry OpenSSL's own text (its error queue is read and cleared in one place) or the
// decoder's description of the fault. All functions are safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/handles.h"
#include "util/error.h"
#include "util/time.h"

namespace ostrane::crypto {

// What the Base64 decoder passes over; everything else outside the standard alphabet (a space
// included) is an error, and padding is required.
enum class Base64Skip {
  kNothing,     // strict
  kLineBreaks,  // carriage returns and line feeds anywhere are skipped
};

// Standard Base64 (RFC 4648, standard alphabet, "=" padding).
util::Result<std::string> base64Decode(std::string_view text, Base64Skip skip = Base64Skip::kNothing);
std::string base64Encode(std::string_view bytes);

// The first PEM block (RFC 7468) of `text`; text before it is skipped. Empty when there is none.
struct PemBlock {
  std::string type;   // e.g. "RSA PRIVATE KEY"
  std::string bytes;  // the decoded content
};
std::optional<PemBlock> firstPemBlock(std::string_view text);

// A DER X.509 certificate; the error is OpenSSL's text.
util::Result<X509Ptr> parseCertificateDer(std::string_view der);
// The DER bytes of a certificate.
std::string certificateDer(const X509* cert);
// Whether `t` lies within the certificate's validity period, both ends included.
bool certificateValidAt(const X509* cert, util::Time t);

// A PKCS #1 RSAPrivateKey in DER; the error is OpenSSL's text.
util::Result<EvpPkey> parseRsaPrivateKeyDer(std::string_view der);

// `n` bytes from OpenSSL's cryptographically secure generator.
util::Result<std::string> randomBytes(size_t n);

// An Error from OpenSSL's error queue (which is then cleared); `fallback` when the queue is empty.
util::Error opensslError(std::string_view fallback);

}  // namespace ostrane::crypto

/*
 * Parses DER X.509 certificates, encodes them back to DER, and checks a time against a
 * certificate's validity window. toTime turns notBefore and notAfter into util::Time through
 * ASN1_TIME_to_tm and a civil day count rather than time_t. Each entry point clears OpenSSL's
 * error queue, so no stale entries reach later callers.
 */
#include <openssl/asn1.h>
#include <openssl/err.h>

#include <climits>
#include <ctime>

#include "crypto/crypto.h"

namespace ostrane::crypto {

namespace {

// An ASN.1 UTCTime or GeneralizedTime as an instant, computed without time_t so that every
// year a certificate can name compares correctly.
std::optional<util::Time> toTime(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
    return std::nullopt;
  }
  // tm_year counts from 1900 and tm_mon from 0, so 2024-03-01 becomes daysFromCivil(2024, 3, 1).
  const int64_t days = util::daysFromCivil(int64_t{tm.tm_year} + 1900, tm.tm_mon + 1, tm.tm_mday);
  return util::Time::fromUnix(days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
}

}  // namespace

util::Result<X509Ptr> parseCertificateDer(std::string_view der) {
  if (der.size() > LONG_MAX) {
    return util::fail("certificate too large");
  }
  ERR_clear_error();
  auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = p + der.size();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) {
    return std::unexpected(opensslError("cannot parse the X.509 certificate"));
  }
  // d2i_X509 moves p past the bytes it used, so any bytes left over are refused.
  if (p != end) {
    return util::fail("trailing data after the X.509 certificate");
  }
  return cert;
}

std::string certificateDer(const X509* cert) {
  const int n = i2d_X509(cert, nullptr);
  if (n <= 0) {
    ERR_clear_error();
    return {};
  }
  std::string out(static_cast<size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  if (i2d_X509(cert, &p) != n) {
    ERR_clear_error();
    return {};
  }
  return out;
}

bool certificateValidAt(const X509* cert, util::Time t) {
  const auto notBefore = toTime(X509_get0_notBefore(cert));
  const auto notAfter = toTime(X509_get0_notAfter(cert));
  ERR_clear_error();
  return notBefore && notAfter && *notBefore <= t && t <= *notAfter;
}

}  // namespace ostrane::crypto

#include <openssl/asn1.h>
#include <openssl/decoder.h>
#include <openssl/err.h>

#include "crypto/crypto.h"

namespace ostrane::crypto {

namespace {

using DecoderCtx = std::unique_ptr<OSSL_DECODER_CTX, util::CFree<OSSL_DECODER_CTX_free>>;

// Whether `der` opens like an RSAPrivateKey, SEQUENCE { INTEGER version, INTEGER modulus, ... },
// and not like a PKCS #8 PrivateKeyInfo, SEQUENCE { INTEGER version, SEQUENCE algorithm, ... }.
// OpenSSL's "type-specific" decoder takes both, so the structure is told apart here.
bool opensLikePkcs1(std::string_view der) {
  auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = p + der.size();
  long len = 0;
  int tag = 0;
  int cls = 0;
  int flags = ASN1_get_object(&p, &len, &tag, &cls, end - p);
  if ((flags & 0x80) != 0 || (flags & V_ASN1_CONSTRUCTED) == 0 || tag != V_ASN1_SEQUENCE ||
      cls != V_ASN1_UNIVERSAL) {
    return false;
  }
  for (int field = 0; field < 2; ++field) {
    flags = ASN1_get_object(&p, &len, &tag, &cls, end - p);
    if ((flags & 0x80) != 0 || (flags & V_ASN1_CONSTRUCTED) != 0 || tag != V_ASN1_INTEGER ||
        cls != V_ASN1_UNIVERSAL) {
      return false;
    }
    p += len;
  }
  return true;
}

}  // namespace

util::Result<EvpPkey> parseRsaPrivateKeyDer(std::string_view der) {
  ERR_clear_error();
  if (!opensLikePkcs1(der)) {
    ERR_clear_error();
    return util::fail("not a PKCS #1 RSA private key");
  }
  EVP_PKEY* raw = nullptr;
  DecoderCtx ctx(OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", "type-specific", "RSA",
                                               EVP_PKEY_KEYPAIR, nullptr, nullptr));
  if (!ctx) {
    return std::unexpected(opensslError("cannot set up the RSA key decoder"));
  }
  auto* p = reinterpret_cast<const unsigned char*>(der.data());
  size_t left = der.size();
  const int ok = OSSL_DECODER_from_data(ctx.get(), &p, &left);
  EvpPkey key(raw);  // the decoder hands over the key it made, if any
  if (ok != 1 || !key) {
    return std::unexpected(opensslError("cannot parse the PKCS #1 RSA private key"));
  }
  if (left != 0) {
    return util::fail("trailing data after the PKCS #1 RSA private key");
  }
  return key;
}

}  // namespace ostrane::crypto

#include "crypto/digest.h"

#include <openssl/crypto.h>

#include "crypto/crypto.h"

namespace ostrane::crypto {

namespace {

// Fetching an implementation by name costs a provider lookup on every use of the EVP_sha256()
// style getters in OpenSSL 3; fetched once, the objects serve every thread.
const EVP_MD* fetch(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) {
    opensslError("");  // drop the queue entry; callers see nullptr
  }
  return md;  // kept for the life of the process
}

}  // namespace

const EVP_MD* evpMd(DigestAlgorithm alg) {
  static const EVP_MD* const kSha1 = fetch("SHA1");
  static const EVP_MD* const kSha256 = fetch("SHA256");
  static const EVP_MD* const kSha512 = fetch("SHA512");
  static const EVP_MD* const kRipemd160 = fetch("RIPEMD160");
  switch (alg) {
    case DigestAlgorithm::kSha1:
      return kSha1;
    case DigestAlgorithm::kSha256:
      return kSha256;
    case DigestAlgorithm::kSha512:
      return kSha512;
    case DigestAlgorithm::kRipemd160:
      return kRipemd160;
  }
  return nullptr;
}

util::Result<std::string> digest(DigestAlgorithm alg, std::string_view data) {
  const EVP_MD* md = evpMd(alg);
  if (md == nullptr) {
    return util::fail("digest algorithm unavailable");
  }
  std::string out(static_cast<size_t>(EVP_MD_get_size(md)), '\0');
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len, md,
                 nullptr) != 1) {
    return std::unexpected(opensslError("digest failed"));
  }
  out.resize(len);
  return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ostrane::crypto

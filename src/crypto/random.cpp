/*
 * Fills a string of n bytes from OpenSSL's random generator, refusing counts above INT_MAX because
 * RAND_bytes takes an int length.
 */
#include <openssl/rand.h>

#include <climits>

#include "crypto/crypto.h"

namespace ostrane::crypto {

util::Result<std::string> randomBytes(size_t n) {
  if (n > INT_MAX) {
    return util::fail("too many random bytes requested");
  }
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return std::unexpected(opensslError("the random generator failed"));
  }
  return out;
}

}  // namespace ostrane::crypto

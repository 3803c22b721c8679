#include <openssl/err.h>

#include "crypto/crypto.h"

namespace ostrane::crypto {

util::Error opensslError(std::string_view fallback) {
  // The oldest queued error is the root cause; later entries are the callers' "nested asn1
  // error" and the like, which add nothing for the reader.
  const char* data = nullptr;
  int flags = 0;
  const unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
  if (code == 0) {
    ERR_clear_error();
    return util::Error::plain(std::string(fallback));
  }
  std::string text;
  const char* lib = ERR_lib_error_string(code);
  const char* reason = ERR_reason_error_string(code);
  if (reason == nullptr) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text = buf;
  } else {
    if (lib != nullptr) {
      text.append(lib).append(": ");
    }
    text.append(reason);
  }
  if (data != nullptr && (flags & ERR_TXT_STRING) != 0 && *data != '\0') {
    text.append(" (").append(data).append(")");
  }
  ERR_clear_error();
  return util::Error::plain(std::move(text));
}

}  // namespace ostrane::crypto

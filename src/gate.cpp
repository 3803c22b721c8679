#include "gate.h"

#include <algorithm>

namespace ostrane::entry {

bool secretMatches(std::string_view given, std::string_view secret) {
  // Every byte position of the longer text is visited whatever the contents, and differences are
  // gathered without branching; a length difference counts as one more difference.
  const size_t n = std::max(given.size(), secret.size());
  volatile unsigned char diff = given.size() == secret.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    unsigned char b = i < secret.size() ? static_cast<unsigned char>(secret[i]) : 0;
    diff = diff | static_cast<unsigned char>(a ^ b);
  }
  return diff == 0;
}

void Gate::operator()(http::ResponseWriter& w, const http::Request& r) const {
  if (!secretMatches(r.headers.get("X-Saml-Secret"), secret_)) {
    http::replyText(w, 403, "Forbidden");
    return;
  }
  next_(w, r);
}

}  // namespace ostrane::entry

// The shared-secret gate in front of the SSO code: only a request that carries the secret Ostrane
// shares with this process, in the header "X-Saml-Secret", reaches the dispatcher.
//
// Immutable once built; one gate serves every connection thread at once.
#pragma once

#include <string>
#include <string_view>

#include "http/types.h"

namespace ostrane::entry {

// Whether `given` equals `secret` byte for byte. The time taken depends on the lengths only,
// never on where the texts differ, so that timing does not reveal the secret piece by piece.
bool secretMatches(std::string_view given, std::string_view secret);

class Gate {
 public:
  // `next` is called for every request that passes; the gate keeps both.
  Gate(std::string secret, http::Handler next)
      : secret_(std::move(secret)), next_(std::move(next)) {}

  // Hands `r` to `next` when the first "X-Saml-Secret" value (the empty text when the header is
  // absent) equals the secret; otherwise answers 403 "Forbidden". With an empty secret, a
  // request without the header or with an empty value passes.
  void operator()(http::ResponseWriter& w, const http::Request& r) const;

 private:
  std::string secret_;
  http::Handler next_;
};

}  // namespace ostrane::entry

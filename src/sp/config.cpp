/*
 * Holds the process-wide configuration and port, and maps a NameID-format word to its URN, telling
 * whether a format was specified at all.
 */
#include "sp/config.h"

namespace ostrane::sp {

Config DefaultConfig;
int64_t Port = 0;

NameIDFormat::Urn NameIDFormat::AsNameIDFormat() const {
  if (word.empty()) {
    return {kUnspecifiedNameIDFormat, false};
  }
  if (word == "unspecified") {
    return {kUnspecifiedNameIDFormat, true};
  }
  if (word == "emailaddress") {
    return {"urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress", true};
  }
  if (word == "persistent") {
    return {"urn:oasis:names:tc:SAML:2.0:nameid-format:persistent", true};
  }
  if (word == "transient") {
    return {"urn:oasis:names:tc:SAML:2.0:nameid-format:transient", true};
  }
  // Any other word, including case variants such as "emailAddress", gives an empty URN and false.
  return {"", false};
}

}  // namespace ostrane::sp

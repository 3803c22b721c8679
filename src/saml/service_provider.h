// The service-provider object: the per-request settings of the SAML layer, assembled by the
// dispatcher and used to build authentication requests, to validate responses and to write the
// SP metadata.
//
// Belongs to one request; not shared between threads.
#pragma once

#include <string>

#include "crypto/handles.h"
#include "http/url.h"
#include "saml/idp_metadata.h"
#include "util/log.h"

namespace ostrane::saml {

struct ServiceProvider {
  crypto::EvpPkey key;        // the SP's RSA private key, or null
  crypto::X509Ptr cert;       // the SP's certificate, or null
  http::Url metadataURL;      // also the SP's entity ID
  http::Url acsURL;
  EntityDescriptor idp;
  std::string nameIDFormat;   // the URN that authentication requests ask for, or empty
  util::Logger* logger = nullptr;  // the SAML-flow logger
};

}  // namespace ostrane::saml

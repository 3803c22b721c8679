// The SP metadata route: GET of the base path plus "/metadata" answers with the SP's SAML metadata
// document, as a download by default or inline with a non-empty "view" query parameter.
//
// The document is built afresh on every request, so its validity window moves with each download.
// Reads the shared configuration only (the certificate field under its guard); safe from any
// number of request threads.
#pragma once

#include "http/types.h"
#include "saml/service_provider.h"
#include "saml/sp_metadata.h"
#include "sp/config.h"
#include "util/time.h"

namespace ostrane::sp {

// The document as served: the SAML layer's default for `sp` at `now`, without the single-logout
// service; with a configured encryption certificate only the encryption KeyDescriptor (present
// when `sp` holds the loaded certificate), without one no KeyDescriptor; and, when `nameIDFormat`
// names a format, that format's URN as the only NameIDFormat.
saml::SPEntityDescriptor spMetadata(const saml::ServiceProvider& sp, util::Time now,
                                    bool encryptionCertificateConfigured,
                                    const NameIDFormat& nameIDFormat);

// Answers the metadata request: status 200, the content headers, and the body of the XML
// declaration line, the document and a line feed. A failure goes to the error path with the
// action "write metadata response" (on this route a 500 "Unable to obtain metadata").
void handleMetadata(http::ResponseWriter& w, const http::Request& req,
                    const saml::ServiceProvider& sp);

}  // namespace ostrane::sp

// The IDP signing-certificate lookup: the certificates of the IDP metadata record that response
// signatures are verified against. They are trusted as they are (no chain, no revocation, no key
// usage); their validity period is checked when a signature is verified.
//
// A plain function of its input; safe from any thread.
#pragma once

#include <vector>

#include "crypto/handles.h"
#include "saml/idp_metadata.h"
#include "util/error.h"

namespace ostrane::saml {

// The certificates of the KeyDescriptors whose use is "signing", over all IDPSSODescriptors in
// document order (empty certificate texts included); when there are none, the first non-empty
// certificate of a KeyDescriptor without use from each IDPSSODescriptor. Fails with
// "cannot find any signing certificate in the IDP SSO descriptor" when nothing is found,
// "cannot parse certificate: <Base64 error>" or the X.509 parser's text at the first
// certificate that does not decode. The caller owns the certificates.
util::Result<std::vector<crypto::X509Ptr>> idpSigningCertificates(const EntityDescriptor& idp);

}  // namespace ostrane::saml

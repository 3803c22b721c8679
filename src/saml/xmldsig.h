// XML Signature verification of one element of a SAML response (the Response, or an Assertion)
// against the IDP's trusted certificates.
//
// The signature is looked for inside the element itself, and its reference must designate that
// element; the digest is computed over that element where it stands in its document (as the node
// set of its subtree, the signature left out), so the element that was verified is the element
// the caller reads afterwards. A Reference URI only designates: nothing is ever fetched or
// resolved elsewhere in the document. The tree is never modified.
//
// Accepted: canonicalization (of SignedInfo and as a transform) Exclusive XML Canonicalization
// 1.0, Canonical XML 1.0 with and without comments, Canonical XML 1.1; digests SHA-1, SHA-256,
// SHA-512; signatures RSA PKCS #1 v1.5 with SHA-1, SHA-256, SHA-512. A PrefixList on the
// exclusive CanonicalizationMethod of SignedInfo is honoured, as on the transform.
//
// Failure texts (in the order the checks are made): "Missing ID attribute"; the namespace texts
// of saml/ns_lookup.h; "Missing SignedInfo"; "missing CanonicalizationMethod on Signature";
// "invalid CanonicalizationMethod on Signature: <algorithm>"; "Missing signature referencing the
// top-level element"; "missing X509Certificate within KeyInfo"; "Failed to parse certificate";
// the X.509 parser's text; "Missing x509 Element"; "Could not verify certificate against trusted
// certs"; "Cert is not valid at this time"; "Expected Enveloped and C14N transforms";
// "Error applying canonicalization transform: Signature not found"; "Unknown Transform
// Algorithm: <algorithm>"; "Expected canonicalization transform"; "Unknown digest algorithm:
// <algorithm>"; the Base64 decoder's text; "Signature could not be verified"; "Could not decode
// signature"; "Unknown signature method: <algorithm>"; "Invalid public key"; the RSA text.
//
// Stateless; safe to call from many threads at once on different documents.
#pragma once

#include <libxml/tree.h>

#include <vector>

#include "crypto/handles.h"
#include "saml/idp_metadata.h"
#include "util/error.h"
#include "util/time.h"

namespace ostrane::saml {

// Verifies the signature over `element` with `trusted` as the only acceptable signing
// certificates, each checked for validity at `now`. `element` and its document stay alive and
// unchanged for the call.
util::Status verifySignature(const xmlNode* element, const std::vector<crypto::X509Ptr>& trusted,
                             util::Time now);

// The same with the trusted certificates of the IDP metadata record (idpSigningCertificates),
// whose failure text comes first.
util::Status verifySignature(const xmlNode* element, const EntityDescriptor& idp, util::Time now);

}  // namespace ostrane::saml

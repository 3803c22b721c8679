// Certificates and keys: the SP's encryption certificate and private key, and the resolution of a
// configured certificate (a PEM file path or the certificate's Base64 body) to its body.
//
// Threads: the two certificate fields of the configuration (`IDP.SigningCertificate` and
// `SP.EncryptionCertificate`) may be rewritten once, from path to body, by whichever request
// resolves them first. That test-read-replace step, and every read of those two fields after
// start-up, go through one process-wide guard: read them only with `certificateField`. The key
// path is never written and may be read freely.
#pragma once

#include <string>

#include "crypto/handles.h"
#include "sp/config.h"
#include "util/error.h"

namespace ostrane::sp {

// Resolves one of the two certificate fields of a configuration in place. An empty field, or one
// under which no file-system entry exists (checked without following a final symbolic link), is
// left as it is. Otherwise the file is read and must begin with the line
// "-----BEGIN CERTIFICATE-----" and end, trailing empty lines aside, with the line
// "-----END CERTIFICATE-----"; the lines between them, joined, replace the field's text. Errors:
// "Unexpected error trying to read %s: %s" and
// "the file, %s, does not appear to be a valid certificate file"; on error the field is unchanged.
// `field` must stay alive for the call; the guard makes concurrent calls safe.
util::Status resolveCertificate(std::string& field);

// A copy of a certificate field, read under the guard.
std::string certificateField(const std::string& field);

struct EncryptionInfo {
  crypto::EvpPkey key;   // null when no key is configured
  crypto::X509Ptr cert;  // null when no certificate is configured
};

// The SP's certificate (`SP.EncryptionCertificate`, resolved, then strict Base64 with line breaks
// skipped, then DER X.509) and RSA private key (the first PEM block of the file at
// `SP.EncryptionKey`, which must be of type "RSA PRIVATE KEY" and hold a PKCS #1 key; else
// "failed to find a private key in %v" with the path). The first failure is returned unchanged
// and nothing else is loaded after it. The key file is read on every call.
util::Result<EncryptionInfo> getEncryptionInfo(Config& config);

}  // namespace ostrane::sp

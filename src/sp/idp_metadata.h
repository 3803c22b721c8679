// The IDP metadata of a request: its three sources (a metadata URL, a metadata file, or the IDP
// options alone), the per-request factory that holds the record, and the checks a record must
// pass before a request may use it.
//
// Threads: each request makes its own `idpFactory`; nothing here is shared between requests
// except `DefaultConfig`, which is only read (the IDP signing-certificate field through the guard
// of sp/keys.h, which may also rewrite it once), and the HTTP client, which is thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "saml/idp_metadata.h"
#include "sp/config.h"
#include "util/error.h"
#include "util/time.h"

namespace ostrane::sp {

// 9999-12-31 23:59:59 in the local time zone of the process, fixed when the process starts: the
// validity of metadata that names none.
extern const util::Time farFarInTheFuture;

// A source of IDP metadata: takes the configured NameID-format word, returns a record.
using factoryFunc = std::function<util::Result<saml::EntityDescriptor>(const NameIDFormat&)>;

// "urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST" when `DefaultConfig.IDP.SingleSignOnPostBinding`
// is set, else "urn:oasis:names:tc:SAML:2.0:bindings:HTTP-Redirect": how requests go to the IDP.
std::string getBinding();

// The record of a metadata document (saml::parseEntityDescriptor), with a zero `validUntil`
// replaced by `farFarInTheFuture`. Errors pass unchanged.
util::Result<saml::EntityDescriptor> idPFromBytes(std::string_view bytes);

// GETs `DefaultConfig.IDP.MetadataURL` (http/client.h) and reads the body. A final status other
// than 200 fails with "Loading the metadata returned a HTTP status %d". The word is not used.
util::Result<saml::EntityDescriptor> newIDPFromURL(const NameIDFormat& word);

// Reads the file at `DefaultConfig.IDP.MetadataPath`; a read error passes unchanged. The word is
// not used.
util::Result<saml::EntityDescriptor> newIDPFromFile(const NameIDFormat& word);

// Builds a record from the IDP options: the entity ID, valid until `farFarInTheFuture`, one
// descriptor with one service (`getBinding()`, the SSO URL), the word's URN as the only NameID
// format, and one "signing" key descriptor holding the resolved signing certificate (or empty).
// Fails only when the signing certificate does not resolve (sp/keys.h).
util::Result<saml::EntityDescriptor> newIDPFromConfigOnly(const NameIDFormat& word);

// The per-request holder of the IDP metadata and its source.
struct idpFactory {
  std::optional<saml::EntityDescriptor> idp;  // the record held, if any
  factoryFunc factory;                        // the source
  util::Time (*now)() = &util::Time::now;     // the clock of the expiry checks

  // The held record while it has not expired; otherwise a new record from the source, held and
  // then checked by `validateIDPMetadata`. Returns a copy of the record, or the first error.
  util::Result<saml::EntityDescriptor> getIDPMetadata(const NameIDFormat& word);

  // The checks of the held record, in order, the first failure returned: "the IDP metadata has
  // expired"; `verifyNameIDFormats`; "no IDP SSO endpoints were found that support a binding of
  // %s"; "the IDP is not configured to sign its messages; this is required".
  util::Status validateIDPMetadata(const NameIDFormat& word) const;

  // Whether the IDP can give the word's NameID format. When it cannot but offers the 1.1
  // unspecified format, the check passes with a warning on the standard logger. Otherwise fails
  // with "no IDPs were found that support NameIDFormat %s".
  util::Status verifyNameIDFormats(const NameIDFormat& word) const;
};

// A factory with no record, whose source is chosen from `DefaultConfig.IDP`: the URL source when
// a metadata URL is set, else the file source when a metadata path is set, else the options.
idpFactory newIDPFactory();

}  // namespace ostrane::sp

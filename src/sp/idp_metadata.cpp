/*
 * Produces a checked IDP EntityDescriptor for one request. newIDPFactory picks one source function
 * from DefaultConfig; getIDPMetadata calls it when no unexpired record is held, stores the result,
 * then runs validateIDPMetadata on it: expiry, the NameID format through verifyNameIDFormats, the
 * SSO binding from getBinding, and a signing key. Records from any source that name no validity
 * get farFarInTheFuture.
 */
#include "sp/idp_metadata.h"

#include <ctime>

#include "http/client.h"
#include "sp/keys.h"
#include "util/file.h"
#include "util/log.h"

namespace ostrane::sp {

namespace {

// mktime reads the broken-down time in the process's local zone, so the instant depends on the
// zone in force during static initialisation, when farFarInTheFuture is computed once; if mktime
// reports failure, the same civil time is taken as UTC instead.
util::Time localEndOfTime() {
  std::tm tm{};
  tm.tm_year = 9999 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 31;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 59;
  tm.tm_isdst = -1;  // whatever daylight saving the zone has then
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) {
    return util::Time::fromCivilUtc({9999, 12, 31, 23, 59, 59, 0});
  }
  return util::Time::fromUnix(t);
}

}  // namespace

const util::Time farFarInTheFuture = localEndOfTime();

std::string getBinding() {
  return DefaultConfig.IDP.SingleSignOnPostBinding ? saml::kBindingHTTPPost
                                                   : saml::kBindingHTTPRedirect;
}

util::Result<saml::EntityDescriptor> idPFromBytes(std::string_view bytes) {
  auto idp = saml::parseEntityDescriptor(bytes);
  if (!idp) {
    return idp;
  }
  // The tests show an absent or empty validUntil attribute and the year-1 instant written at any
  // offset all come out zero here.
  if (idp->validUntil.isZero()) {
    idp->validUntil = farFarInTheFuture;
  }
  return idp;
}

// Transport errors from http::get are returned unchanged; only a completed response with a status
// other than 200 gets this module's message, so a 404 gives "Loading the metadata returned a HTTP
// status 404".
util::Result<saml::EntityDescriptor> newIDPFromURL(const NameIDFormat&) {
  auto response = http::get(DefaultConfig.IDP.MetadataURL);
  if (!response) {
    return std::unexpected(response.error());
  }
  if (response->status != 200) {
    return util::fail("Loading the metadata returned a HTTP status " +
                      std::to_string(response->status));
  }
  return idPFromBytes(response->body);
}

util::Result<saml::EntityDescriptor> newIDPFromFile(const NameIDFormat&) {
  auto bytes = util::readFile(DefaultConfig.IDP.MetadataPath);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  return idPFromBytes(*bytes);
}

util::Result<saml::EntityDescriptor> newIDPFromConfigOnly(const NameIDFormat& word) {
  const IDPConfig& cfg = DefaultConfig.IDP;
  // Resolving may rewrite the configured certificate field, so certificateField below reads the
  // resolved body; a failure stops the record from being built.
  if (auto st = resolveCertificate(DefaultConfig.IDP.SigningCertificate); !st) {
    return std::unexpected(st.error());
  }
  saml::IDPSSODescriptor descriptor;
  descriptor.singleSignOnServices.push_back({getBinding(), cfg.SingleSignOnServiceURL});
  descriptor.nameIDFormats.push_back(word.AsNameIDFormat().urn);
  descriptor.keyDescriptors.push_back({"signing", certificateField(cfg.SigningCertificate)});

  saml::EntityDescriptor idp;
  idp.entityID = cfg.EntityID;
  idp.validUntil = farFarInTheFuture;
  idp.idpSSODescriptors.push_back(std::move(descriptor));
  return idp;
}

// Chosen once, by whether each option is empty; a later change of DefaultConfig does not change
// the source of an existing factory.
idpFactory newIDPFactory() {
  idpFactory f;
  if (!DefaultConfig.IDP.MetadataURL.empty()) {
    f.factory = newIDPFromURL;
  } else if (!DefaultConfig.IDP.MetadataPath.empty()) {
    f.factory = newIDPFromFile;
  } else {
    f.factory = newIDPFromConfigOnly;
  }
  return f;
}

util::Result<saml::EntityDescriptor> idpFactory::getIDPMetadata(const NameIDFormat& word) {
  // A record whose validUntil equals now is still used; only one strictly before now makes a fresh
  // fetch.
  if (idp && !(idp->validUntil < now())) {
    return *idp;
  }
  auto fresh = factory(word);
  if (!fresh) {
    return fresh;
  }
  // Stored before validating because validateIDPMetadata and verifyNameIDFormats read the held
  // record, not an argument.
  idp = std::move(*fresh);
  if (auto st = validateIDPMetadata(word); !st) {
    // A record that failed its checks is not kept, so no later call can return it unchecked.
    idp.reset();
    return std::unexpected(st.error());
  }
  return *idp;
}

util::Status idpFactory::validateIDPMetadata(const NameIDFormat& word) const {
  if (!idp) {
    return util::fail("no IDP metadata is held");
  }
  if (idp->validUntil < now()) {
    return util::fail("the IDP metadata has expired");
  }
  if (auto st = verifyNameIDFormats(word); !st) {
    return st;
  }

  const std::string binding = getBinding();
  bool bindingFound = false;
  bool signingFound = false;
  // The searches run over all descriptors together, so the binding may come from one descriptor
  // and the signing key from another. The use comparison is exact, so "Signing" or an empty use
  // does not count, and the certificate text is never examined.
  for (const auto& descriptor : idp->idpSSODescriptors) {
    for (const auto& service : descriptor.singleSignOnServices) {
      bindingFound = bindingFound || service.binding == binding;
    }
    for (const auto& key : descriptor.keyDescriptors) {
      signingFound = signingFound || key.use == "signing";
    }
  }
  if (!bindingFound) {
    return util::fail("no IDP SSO endpoints were found that support a binding of " + binding);
  }
  if (!signingFound) {
    return util::fail("the IDP is not configured to sign its messages; this is required");
  }
  return {};
}

util::Status idpFactory::verifyNameIDFormats(const NameIDFormat& word) const {
  if (!idp) {
    return util::fail("no IDP metadata is held");
  }
  const std::string wanted = word.AsNameIDFormat().urn;
  if (wanted == kUnspecifiedNameIDFormat) {
    return {};
  }
  bool anyListed = false;
  bool unspecifiedOffered = false;
  for (const auto& descriptor : idp->idpSSODescriptors) {
    for (const auto& format : descriptor.nameIDFormats) {
      anyListed = true;
      if (format == kUnspecifiedNameIDFormat) {
        unspecifiedOffered = true;
      }
      // A match returns at once, even when the unspecified format was seen earlier, so no warning
      // is logged.
      if (format == wanted) {
        return {};
      }
    }
  }
  // An IDP that lists no formats at all passes for any word.
  if (!anyListed) {
    return {};
  }
  if (unspecifiedOffered) {
    util::standardLogger().print(
        "Warning: The IDP does not specify '" + word.word +
        "' as requested by Ostrane but it can return an 'unspecified' format. You may need to "
        "change your configuration.\n");
    return {};
  }
  return util::fail("no IDPs were found that support NameIDFormat " + wanted);
}

}  // namespace ostrane::sp

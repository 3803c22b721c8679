// The configuration model of the SP: the settings that the command line fills once at start-up,
// the two configuration words (NameID format and login initiation) with the one table that gives
// them meaning, and the process-wide values `DefaultConfig`, `DefaultCacheConfig` and `Port`.
//
// Threads: `DefaultConfig` and `Port` are written before serving starts and only read afterwards,
// except for the one-time replacement of a certificate path by the certificate's body, which
// happens under the guard in sp/keys.h; read the two certificate fields only through that guard.
// The operations here are pure and safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ostrane::sp {

inline constexpr char kUnspecifiedNameIDFormat[] =
    "urn:oasis:names:tc:SAML:1.1:nameid-format:unspecified";

// A configured NameID-format word: empty, "unspecified", "emailaddress", "persistent" or
// "transient", compared byte for byte.
struct NameIDFormat {
  std::string word;

  struct Urn {
    std::string urn;  // empty for a word outside the table
    bool specified = false;
  };
  // The URN of the word and whether a format was specified at all.
  Urn AsNameIDFormat() const;

  bool operator==(const NameIDFormat&) const = default;
};

// Who may start a login: "idp", "sp", or empty for both; compared byte for byte.
struct SSOInitiation {
  std::string word;

  bool CanIDPInitiate() const { return word.empty() || word == "idp"; }
  bool CanSPInitiate() const { return word.empty() || word == "sp"; }

  bool operator==(const SSOInitiation&) const = default;
};

struct IDPConfig {
  std::string MetadataURL;
  std::string MetadataPath;
  std::string EntityID;
  std::string SingleSignOnServiceURL;
  std::string SigningCertificate;  // a PEM file path or the certificate's Base64 body
  bool SingleSignOnPostBinding = false;
};

struct SPConfig {
  std::string EncryptionKey;          // path of the PEM RSA private key
  std::string EncryptionCertificate;  // a PEM file path or the certificate's Base64 body
  ::ostrane::sp::NameIDFormat NameIDFormat;
  std::string BaseURLPath;

  // URL paths, not absolute URLs: the base path, and the base path followed by "/acs" and
  // "/metadata", concatenated as they stand.
  std::string GetInitiationURL() const { return BaseURLPath; }
  std::string GetACSURL() const { return BaseURLPath + "/acs"; }
  std::string GetMetadataURL() const { return BaseURLPath + "/metadata"; }
};

struct Config {
  IDPConfig IDP;
  SPConfig SP;
  ::ostrane::sp::SSOInitiation SSOInitiation;
  bool Debug = false;
};

struct CacheConfig {
  std::chrono::nanoseconds RequestIDTimeToLive{0};
  int64_t MaxRequestIDCacheSize = 0;
};

// The one configuration of the process; see the thread note above.
extern Config DefaultConfig;

// The request-ID cache settings; fixed at build time.
inline constexpr CacheConfig DefaultCacheConfig{std::chrono::minutes(15), 1000};

// The value of --listen-port; 0 when absent.
extern int64_t Port;

}  // namespace ostrane::sp

#include "sp/keys.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "crypto/crypto.h"
#include "util/file.h"

namespace ostrane::sp {

namespace {

// Guards the two certificate fields of every configuration; see the header.
std::shared_mutex& certificateGuard() {
  static std::shared_mutex* mu = new std::shared_mutex;  // never destroyed: outlives all threads
  return *mu;
}

// The body of a PEM certificate file by the line rules of resolveCertificate, or nothing.
std::optional<std::string> certificateBody(std::string_view content) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = content.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, nl - start));
    start = nl + 1;
  }
  size_t last = lines.size() - 1;
  while (last > 0 && lines[last].empty()) {
    --last;
  }
  // Byte for byte: a carriage return or a space left on a marker line refuses the file.
  if (lines[0] != "-----BEGIN CERTIFICATE-----" || lines[last] != "-----END CERTIFICATE-----") {
    return std::nullopt;
  }
  std::string body;
  for (size_t i = 1; i < last; ++i) {
    body += lines[i];
  }
  return body;
}

// resolveCertificate's work; the caller holds the guard exclusively.
util::Status resolveLocked(std::string& field) {
  if (field.empty()) {
    return {};
  }
  struct stat st {};
  if (::lstat(field.c_str(), &st) != 0) {
    return {};  // no such entry: the text is the body already
  }
  auto content = util::readFile(field);
  if (!content) {
    return util::fail("Unexpected error trying to read " + field + ": " + content.error().text());
  }
  auto body = certificateBody(*content);
  if (!body) {
    return util::fail("the file, " + field + ", does not appear to be a valid certificate file");
  }
  field = std::move(*body);
  return {};
}

// Parsing a certificate or an RSA key with OpenSSL costs far more than the rest of a request's
// set-up, and the bytes are the same from one request to the next. The last object parsed from
// each is kept and shared (OpenSSL objects are reference-counted and safe to read from many
// threads) for as long as the bytes stay the same; the key file itself is still read every time.
template <class Ptr, auto UpRef>
class LastParsed {
 public:
  template <class Parse>
  util::Result<Ptr> get(std::string_view der, Parse parse) {
    {
      std::lock_guard lock(mu_);
      if (value_ && der == der_) {
        return share(value_.get());
      }
    }
    util::Result<Ptr> parsed = parse(der);
    if (parsed) {
      std::lock_guard lock(mu_);
      der_.assign(der);
      value_ = share(parsed->get());
    }
    return parsed;
  }

 private:
  template <class T>
  static Ptr share(T* p) {
    UpRef(p);
    return Ptr(p);
  }

  std::mutex mu_;
  std::string der_;  // guarded by mu_
  Ptr value_;        // guarded by mu_
};

LastParsed<crypto::X509Ptr, X509_up_ref>& lastCertificate() {
  static auto* last = new LastParsed<crypto::X509Ptr, X509_up_ref>;  // never destroyed
  return *last;
}

LastParsed<crypto::EvpPkey, EVP_PKEY_up_ref>& lastKey() {
  static auto* last = new LastParsed<crypto::EvpPkey, EVP_PKEY_up_ref>;  // never destroyed
  return *last;
}

}  // namespace

util::Status resolveCertificate(std::string& field) {
  std::unique_lock lock(certificateGuard());
  return resolveLocked(field);
}

std::string certificateField(const std::string& field) {
  std::shared_lock lock(certificateGuard());
  return field;
}

util::Result<EncryptionInfo> getEncryptionInfo(Config& config) {
  EncryptionInfo info;
  std::string& certField = config.SP.EncryptionCertificate;
  std::string body;
  bool configured = false;
  {
    // Emptiness is judged before resolution: a file holding only the two marker lines resolves
    // to the empty body, which must still fail as a certificate.
    std::unique_lock lock(certificateGuard());
    configured = !certField.empty();
    if (configured) {
      if (auto st = resolveLocked(certField); !st) {
        return std::unexpected(st.error());
      }
      body = certField;
    }
  }
  if (configured) {
    auto der = crypto::base64Decode(body, crypto::Base64Skip::kLineBreaks);
    if (!der) {
      return std::unexpected(der.error());
    }
    auto cert = lastCertificate().get(*der, crypto::parseCertificateDer);
    if (!cert) {
      return std::unexpected(cert.error());
    }
    info.cert = std::move(*cert);
  }

  const std::string& keyPath = config.SP.EncryptionKey;
  if (keyPath.empty()) {
    return info;
  }
  auto pem = util::readFile(keyPath);
  if (!pem) {
    return std::unexpected(pem.error());
  }
  auto block = crypto::firstPemBlock(*pem);
  if (!block || block->type != "RSA PRIVATE KEY") {
    return util::fail("failed to find a private key in " + keyPath);
  }
  auto key = lastKey().get(block->bytes, crypto::parseRsaPrivateKeyDer);
  if (!key) {
    return std::unexpected(key.error());
  }
  info.key = std::move(*key);
  return info;
}

}  // namespace ostrane::sp

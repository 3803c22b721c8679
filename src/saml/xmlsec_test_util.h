// Fixtures of the XML security tests: files under tests/testdata/xmlsec (made by
// make_fixtures.sh with xmlsec1 and the openssl command line) and small helpers to read them.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "crypto/crypto.h"
#include "util/time.h"

namespace ostrane::saml::testing {

// The contents of tests/testdata/xmlsec/`path`.
inline std::string fixture(const std::string& path) {
  std::ifstream in(std::string(OSTRANE_TESTDATA_DIR) + "/xmlsec/" + path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A certificate of keys/, e.g. "idp.crt".
inline crypto::X509Ptr certificate(const std::string& name) {
  auto block = crypto::firstPemBlock(fixture("keys/" + name));
  EXPECT_TRUE(block.has_value()) << name;
  auto cert = crypto::parseCertificateDer(block ? block->bytes : std::string());
  EXPECT_TRUE(cert.has_value()) << name;
  return cert ? std::move(*cert) : nullptr;
}

// The RSA private key of keys/, e.g. "sp.key".
inline crypto::EvpPkey privateKey(const std::string& name) {
  auto block = crypto::firstPemBlock(fixture("keys/" + name));
  EXPECT_TRUE(block.has_value()) << name;
  auto key = crypto::parseRsaPrivateKeyDer(block ? block->bytes : std::string());
  EXPECT_TRUE(key.has_value()) << name;
  return key ? std::move(*key) : nullptr;
}

// `text` with the first occurrence of `from` replaced by `to`; fails the test when absent.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "fixture lacks " << from;
  if (at != std::string::npos) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// `text` with what stands between the first `open` and the next `close` replaced by `inner`.
inline std::string replacedBetween(std::string text, const std::string& open,
                                   const std::string& close, const std::string& inner) {
  const size_t from = text.find(open);
  const size_t to = from == std::string::npos ? from : text.find(close, from + open.size());
  EXPECT_NE(to, std::string::npos) << "fixture lacks " << open << "..." << close;
  if (to != std::string::npos) {
    text.replace(from + open.size(), to - from - open.size(), inner);
  }
  return text;
}

// The instant the fixtures are made for: inside the validity of every certificate but the
// expired and the future one.
inline util::Time fixtureNow() { return util::Time::fromCivilUtc({2025, 6, 1, 12, 0, 0, 0}); }

}  // namespace ostrane::saml::testing

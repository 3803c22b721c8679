// XML security on realistic inputs: verifying the signature of a signed response of about 5 KB
// (xmlsec1-made, exclusive canonicalization, RSA-SHA256 with a 2048-bit key) and decrypting an
// encrypted assertion (RSA-OAEP key transport, AES-256-CBC content).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "saml/xmldsig.h"
#include "saml/xmlenc.h"
#include "util/time.h"
#include "xml/xml.h"
#include "bench_util.h"

namespace {

using namespace ostrane;

// Reads a fixture under the xmlsec test-data directory in binary mode so its bytes stay as stored;
// a file that cannot be opened ends the program with its path named.
std::string fixture(const std::string& path) {
  std::ifstream in(std::string(OSTRANE_TESTDATA_DIR) + "/xmlsec/" + path, std::ios::binary);
  if (!in) {
    std::cerr << "missing fixture " << path << "\n";
    std::exit(1);
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

using bench::orDie;

// The trust list holds one certificate, from the first PEM block of keys/idp.crt; with no block an
// empty DER input is passed on, and any parse failure ends the program through orDie.
std::vector<crypto::X509Ptr> idpCertificates() {
  std::vector<crypto::X509Ptr> out;
  auto block = crypto::firstPemBlock(fixture("keys/idp.crt"));
  out.push_back(orDie(crypto::parseCertificateDer(block ? block->bytes : ""), "idp.crt"));
  return out;
}

// A fixed time, so every run verifies at the same moment whatever the wall clock says.
const util::Time kNow = util::Time::fromCivilUtc({2025, 6, 1, 12, 0, 0, 0});

// The document is parsed and verified once before timing, where a failure ends the program; inside
// the loop a failure only marks the benchmark skipped with the error text and leaves the loop.
void BM_VerifySignedResponse(benchmark::State& state) {
  const std::string text = fixture("sign/bench-response.xml");
  const auto trusted = idpCertificates();
  xml::Doc doc = orDie(xml::parse(text), "parse");
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  orDie(saml::verifySignature(root, trusted, kNow), "verify");
  for (auto _ : state) {
    auto ok = saml::verifySignature(root, trusted, kNow);
    if (!ok) {
      state.SkipWithError(ok.error().text().c_str());
      break;
    }
  }
  // Counts the whole response text per iteration, so the byte rate compares directly with the
  // parse-and-verify benchmark.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VerifySignedResponse);

// The same with the parse of the document, as a response arrives.
void BM_ParseAndVerifySignedResponse(benchmark::State& state) {
  const std::string text = fixture("sign/bench-response.xml");
  const auto trusted = idpCertificates();
  {
    // This warm-up checks the fixture once; its document is freed at the closing brace, before
    // timing starts.
    xml::Doc doc = orDie(xml::parse(text), "parse");
    orDie(saml::verifySignature(xmlDocGetRootElement(doc.get()), trusted, kNow), "verify");
  }
  for (auto _ : state) {
    // Each iteration parses afresh, and its Doc lives only for this iteration.
    xml::Doc doc = orDie(xml::parse(text), "parse");
    auto ok = saml::verifySignature(xmlDocGetRootElement(doc.get()), trusted, kNow);
    if (!ok) {
      state.SkipWithError(ok.error().text().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndVerifySignedResponse);

// The SP key comes from the first PEM block of keys/sp.key; EncryptedData is taken from the root's
// EncryptedAssertion child, one level down each step.
void BM_DecryptEncryptedAssertion(benchmark::State& state) {
  auto block = crypto::firstPemBlock(fixture("keys/sp.key"));
  const crypto::EvpPkey key =
      orDie(crypto::parseRsaPrivateKeyDer(block ? block->bytes : ""), "sp.key");
  xml::Doc doc = orDie(xml::parse(fixture("enc/aes256-rsa-oaep-mgf1p.xml")), "parse");
  const xmlNode* data = xml::firstChild(
      xml::firstChild(xmlDocGetRootElement(doc.get()), xml::kNsAssertion, "EncryptedAssertion"),
      xml::kNsXenc, "EncryptedData");
  // The warm-up decryption supplies the plaintext size; the loop overwrites it each time, so the
  // byte rate counts plaintext, not ciphertext.
  size_t bytes = orDie(saml::decrypt(data, key.get()), "decrypt").size();
  for (auto _ : state) {
    auto plain = saml::decrypt(data, key.get());
    if (!plain) {
      state.SkipWithError(plain.error().text().c_str());
      break;
    }
    bytes = plain->size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DecryptEncryptedAssertion);

}  // namespace

BENCHMARK_MAIN();

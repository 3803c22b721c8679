// The per-request work of a login start and of a metadata download: the request-ID cache at its
// limit (the linear walks at their worst), the AuthnRequest with its redirect encoding (raw DEFLATE
// at level 9, Base64, query merge) and form page, and the metadata document with a certificate.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "crypto/crypto.h"
#include "http/url.h"
#include "saml/authn_request.h"
#include "saml/sp_metadata.h"
#include "sp/id_cache.h"
#include "bench_util.h"

namespace {

using namespace ostrane;

using bench::orDie;

saml::ServiceProvider serviceProvider() {
  saml::ServiceProvider sp;
  sp.metadataURL = orDie(http::parseUrl("https://sp.example.com/saml/metadata"), "url");
  sp.acsURL = orDie(http::parseUrl("https://sp.example.com/saml/acs"), "url");
  sp.nameIDFormat = "urn:oasis:names:tc:SAML:2.0:nameid-format:persistent";
  std::ifstream in(std::string(OSTRANE_TESTDATA_DIR) + "/login/sp-cert.pem");
  std::ostringstream pem;
  pem << in.rdbuf();
  std::optional<crypto::PemBlock> block = crypto::firstPemBlock(pem.str());
  if (!block) {
    std::cerr << "missing fixture login/sp-cert.pem\n";
    std::exit(1);
  }
  sp.cert = orDie(crypto::parseCertificateDer(block->bytes), "certificate");
  return sp;
}

// A full cache: the 1001st login is refused, and a response for the newest request walks past
// every other entry before it is found and put back.
void BM_FullCacheRefuseAndFindNewest(benchmark::State& state) {
  sp::idCache cache;
  for (int i = 0; i < 1000; ++i) {
    cache.putState("id-" + std::to_string(i), "state");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.putState("id-extra", "state"));
    benchmark::DoNotOptimize(cache.getIds());
    auto [value, found] = cache.getState("id-999");
    cache.putState("id-999", std::move(value));
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FullCacheRefuseAndFindNewest);

void BM_AuthnRequestRedirect(benchmark::State& state) {
  const saml::ServiceProvider sp = serviceProvider();
  for (auto _ : state) {
    saml::AuthnRequest request =
        orDie(saml::makeAuthnRequest(sp, "https://idp.example.com/sso?tenant=7"), "request");
    benchmark::DoNotOptimize(orDie(saml::redirectURL(request, request.id), "redirect"));
  }
}
BENCHMARK(BM_AuthnRequestRedirect);

void BM_AuthnRequestPostForm(benchmark::State& state) {
  const saml::ServiceProvider sp = serviceProvider();
  for (auto _ : state) {
    saml::AuthnRequest request =
        orDie(saml::makeAuthnRequest(sp, "https://idp.example.com/sso"), "request");
    benchmark::DoNotOptimize(saml::postFormPage(request, request.id));
  }
}
BENCHMARK(BM_AuthnRequestPostForm);

void BM_MetadataDocument(benchmark::State& state) {
  const saml::ServiceProvider sp = serviceProvider();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        orDie(saml::serializeSPMetadata(saml::buildSPMetadata(sp, util::Time::now())), "metadata"));
  }
}
BENCHMARK(BM_MetadataDocument);

}  // namespace

BENCHMARK_MAIN();

// What every request pays before it is routed: reading and checking the IDP metadata, loading the
// SP key and certificate, and the whole assembly of the service-provider object.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "http/url.h"
#include "sp/config.h"
#include "sp/dispatch.h"
#include "sp/idp_metadata.h"
#include "sp/keys.h"
#include "xml/xml.h"
#include "util/testing/files.h"

namespace {

using namespace ostrane;

// The trust fixture directory with a trailing slash, so each benchmark appends a bare file name;
// OSTRANE_TESTDATA_DIR is supplied by the build.
const std::string kTrust = std::string(OSTRANE_TESTDATA_DIR) + "/trust/";

using util::testing::readWholeFile;

// The metadata is read once outside the timed loop, so only idPFromBytes is measured; its result
// is not checked.
void BM_IdPFromBytes(benchmark::State& state) {
  const std::string doc = readWholeFile(kTrust + "idp_metadata.xml");
  for (auto _ : state) {
    benchmark::DoNotOptimize(sp::idPFromBytes(doc));
  }
}
BENCHMARK(BM_IdPFromBytes);

// A local Config with only the key and certificate paths set; getEncryptionInfo is called with it
// on every iteration.
void BM_GetEncryptionInfo(benchmark::State& state) {
  sp::Config config;
  config.SP.EncryptionKey = kTrust + "sp.key";
  config.SP.EncryptionCertificate = kTrust + "sp.crt";
  for (auto _ : state) {
    benchmark::DoNotOptimize(sp::getEncryptionInfo(config));
  }
}
BENCHMARK(BM_GetEncryptionInfo);

// assembleServiceProvider takes only the request, so the settings go into the process-wide
// sp::DefaultConfig and stay there for whatever runs later in the process.
void BM_AssembleServiceProvider(benchmark::State& state) {
  sp::DefaultConfig.SP.BaseURLPath = "/saml";
  sp::DefaultConfig.IDP.MetadataPath = kTrust + "idp_metadata.xml";
  sp::DefaultConfig.SP.EncryptionKey = kTrust + "sp.key";
  sp::DefaultConfig.SP.EncryptionCertificate = kTrust + "sp.crt";
  http::Request req;
  req.method = "GET";
  req.target = "/saml?state=abc";
  // value() assumes the fixed target always parses.
  req.url = http::parseRequestUri(req.target).value();
  req.host = "sp.test";
  for (auto _ : state) {
    benchmark::DoNotOptimize(sp::assembleServiceProvider(req));
  }
}
BENCHMARK(BM_AssembleServiceProvider);

}  // namespace

// A hand-written main so xml::initLibrary runs once before any benchmark.
int main(int argc, char** argv) {
  xml::initLibrary();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

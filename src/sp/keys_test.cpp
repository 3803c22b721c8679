/*
 * Tests for resolving a configured certificate from a path to its Base64 body, and for loading the
 * SP's certificate and RSA key. Each test gets a fresh directory from the KeysTest fixture, and
 * `write` creates files in it. `body_` holds the fixture certificate's Base64 lines joined with
 * nothing: both a resolved field and a re-encoded parsed certificate are compared with it. The
 * cases cover the PEM line rules, entries that are not regular files, the one-time rewrite of the
 * field, and reuse of parsed objects only while their bytes match. They also cover the order in
 * which failures are reported, and concurrent first requests that must open the file once between
 * them.
 */
#include "sp/keys.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "util/testing/files.h"

namespace ostrane::sp {
namespace {

namespace fs = std::filesystem;

// Ends in a slash so that fixture file names can be appended directly.
const std::string kTrust = std::string(OSTRANE_TESTDATA_DIR) + "/trust/";

using util::testing::readWholeFile;

// The Base64 lines of the fixture certificate, without the marker lines.
std::vector<std::string> certLines() {
  // Any line starting with five dashes counts as a marker, so both marker lines are dropped;
  // getline strips each line feed, so joining these lines with "" gives the body a resolution
  // yields.
  std::vector<std::string> lines;
  std::istringstream in(readWholeFile(kTrust + "sp.crt"));
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("-----")) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The separator goes only between elements: join({"a", "b"}, "\n") is "a\nb", with no trailing
// separator, and an empty vector gives "".
std::string join(const std::vector<std::string>& lines, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += (i ? sep : "") + lines[i];
  }
  return out;
}

const std::string kBegin = "-----BEGIN CERTIFICATE-----";
const std::string kEnd = "-----END CERTIFICATE-----";

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X's in place, so tmpl names the created directory afterwards; the
    // ASSERT stops the test before dir_ is used if creation failed.
    char tmpl[] = "/tmp/keys_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    body_ = join(certLines(), "");
  }
  // Removes everything the test made in the directory, including fifos and symbolic links.
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // path is returned; truncation lets later tests rewrite a file in place, and binary mode keeps
    // "\r\n" as written.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string dir_;
  std::string body_;
};

TEST_F(KeysTest, ResolveCertificateFollowsTheLineRules) {
  // lf has no line feed after the END marker, so each case chooses its own ending.
  const std::string lf = kBegin + "\n" + join(certLines(), "\n") + "\n" + kEnd;
  struct Case {
    std::string name;
    std::string content;
    bool ok;
    std::string want;  // the field afterwards when ok
  };
  // "one marker" shows the trailing-line rule: "BEGIN\n" splits into the BEGIN line and "", the
  // empty last line is dropped, and the BEGIN line is then both first and last, so it fails the
  // END test; "two certificates" joins everything between the first line and the last END line,
  // inner markers included.
  const std::vector<Case> cases = {
      {"lf", lf + "\n", true, body_},
      {"no final line feed", lf, true, body_},
      {"trailing empty lines", lf + "\n\n\n", true, body_},
      {"only markers", kBegin + "\n" + kEnd + "\n", true, ""},
      {"two certificates", lf + "\n" + lf + "\n", true, body_ + kEnd + kBegin + body_},
      {"crlf", kBegin + "\r\n" + join(certLines(), "\r\n") + "\r\n" + kEnd + "\r\n", false, ""},
      {"trailing line with a space", lf + "\n \n", false, ""},
      {"text before the first marker", "subject=CN\n" + lf + "\n", false, ""},
      {"empty", "", false, ""},
      {"one marker", kBegin + "\n", false, ""},
      {"binary", std::string("\x30\x82\x01\x00\xff\x00\x0a", 7), false, ""},
      {"key instead", readWholeFile(kTrust + "sp.key"), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("cert.pem", c.content);
    // The field starts as the path, so lstat finds the file and resolution reads it.
    std::string field = path;
    auto st = resolveCertificate(field);
    if (c.ok) {
      ASSERT_TRUE(st.has_value()) << st.error().text();
      EXPECT_EQ(field, c.want);
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().text(),
                "the file, " + path + ", does not appear to be a valid certificate file");
      EXPECT_EQ(field, path);  // a failed resolution changes nothing
    }
  }
}

// Each text here names no entry, so resolveCertificate returns success at the lstat step; a
// missing path is kept as text, not reported.
TEST_F(KeysTest, ResolveCertificateLeavesBodiesAndRefusesWhatIsNoFile) {
  // Texts under which nothing exists are bodies already.
  for (std::string body : {std::string(), body_, join(certLines(), "\n"), dir_ + "/missing"}) {
    std::string field = body;
    ASSERT_TRUE(resolveCertificate(field).has_value());
    EXPECT_EQ(field, body);
  }

  // The fifo, the dangling link and the link to a directory all exist for lstat, which does not
  // follow a final link, so a read is attempted and its error comes back wrapped.
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string dangling = dir_ + "/dangling";
  fs::create_symlink(dir_ + "/nowhere", dangling);
  const std::string linkToDir = dir_ + "/linkdir";
  fs::create_directory_symlink(dir_, linkToDir);
  struct Case {
    std::string path;
    std::string want;
  };
  // The dangling link fails at "open" because opening follows the link; the directory and the fifo
  // open but fail at "read".
  const Case cases[] = {
      {dir_, "Unexpected error trying to read " + dir_ + ": read " + dir_ + ": Is a directory"},
      {linkToDir,
       "Unexpected error trying to read " + linkToDir + ": read " + linkToDir + ": Is a directory"},
      {fifo, "Unexpected error trying to read " + fifo + ": read " + fifo + ": not a regular file"},
      {dangling, "Unexpected error trying to read " + dangling + ": open " + dangling +
                     ": No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string field = c.path;
    auto st = resolveCertificate(field);
    ASSERT_FALSE(st.has_value()) << c.path;
    EXPECT_EQ(st.error().text(), c.want);
    EXPECT_EQ(field, c.path);
  }
}

TEST_F(KeysTest, ResolvedCertificateIsNotReadAgain) {
  const std::string path = write("sp.crt", readWholeFile(kTrust + "sp.crt"));
  Config config;
  config.SP.EncryptionCertificate = path;
  ASSERT_TRUE(getEncryptionInfo(config).has_value());
  EXPECT_EQ(certificateField(config.SP.EncryptionCertificate), body_);

  // With the file gone, the second call can only succeed because the field now holds the body,
  // under which lstat finds nothing.
  fs::remove(path);
  auto info = getEncryptionInfo(config);
  ASSERT_TRUE(info.has_value()) << info.error().text();
  EXPECT_NE(info->cert, nullptr);
  EXPECT_EQ(config.SP.EncryptionCertificate, body_);
}

TEST_F(KeysTest, GetEncryptionInfoLoadsWhatIsConfigured) {
  const std::string cert = kTrust + "sp.crt";
  const std::string key = kTrust + "sp.key";
  struct Case {
    std::string name;
    std::string cert;
    std::string key;
    bool wantCert;
    bool wantKey;
  };
  // The carriage-return case passes because kLineBreaks skips "\r" as well as "\n" when decoding.
  const Case cases[] = {
      {"nothing", "", "", false, false},
      {"key only", "", key, false, true},
      {"certificate file only", cert, "", true, false},
      {"both", cert, key, true, true},
      {"body with line feeds", join(certLines(), "\n"), key, true, true},
      {"body with carriage returns", join(certLines(), "\r\n"), "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.SP.EncryptionCertificate = c.cert;
    config.SP.EncryptionKey = c.key;
    auto info = getEncryptionInfo(config);
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_EQ(info->cert != nullptr, c.wantCert);
    EXPECT_EQ(info->key != nullptr, c.wantKey);
    if (c.wantCert) {
      // Re-encoding the parsed DER gives back body_, so the same certificate results whichever
      // form the field took.
      EXPECT_EQ(crypto::base64Encode(crypto::certificateDer(info->cert.get())), body_);
    }
  }
}

// Parsed keys and certificates are reused between requests only while their bytes stay the same:
// a key file rewritten between two requests gives the new key at once.
TEST_F(KeysTest, GetEncryptionInfoFollowsChangedKeyFilesAndCertificates) {
  const std::string login = std::string(OSTRANE_TESTDATA_DIR) + "/login/";
  auto keyOf = [](const std::string& pem) {
    auto block = crypto::firstPemBlock(pem);
    EXPECT_TRUE(block.has_value());
    auto key = crypto::parseRsaPrivateKeyDer(block->bytes);
    EXPECT_TRUE(key.has_value());
    return std::move(*key);
  };
  const std::string pemA = readWholeFile(kTrust + "sp.key");
  const std::string pemB = readWholeFile(login + "sp-key.pem");
  const crypto::EvpPkey keyA = keyOf(pemA);
  const crypto::EvpPkey keyB = keyOf(pemB);
  // The two keys differ, so each result shows which key file contents were parsed.
  ASSERT_NE(EVP_PKEY_eq(keyA.get(), keyB.get()), 1);
  const std::string certB = readWholeFile(login + "sp-cert.pem");

  Config config;
  config.SP.EncryptionKey = write("sp.key", pemA);
  // The second round goes back from B to A, so the cached objects must follow the bytes both ways
  // and not stay with the first parse.
  for (int round = 0; round < 2; ++round) {
    // Reset each round, since the previous call resolved the field to B's body.
    config.SP.EncryptionCertificate = body_;
    auto a = getEncryptionInfo(config);
    ASSERT_TRUE(a.has_value()) << a.error().text();
    EXPECT_EQ(EVP_PKEY_eq(a->key.get(), keyA.get()), 1);
    EXPECT_EQ(crypto::base64Encode(crypto::certificateDer(a->cert.get())), body_);

    // Same path, new bytes: only a change in content can produce key B.
    write("sp.key", pemB);
    config.SP.EncryptionCertificate = write("b.crt", certB);
    auto b = getEncryptionInfo(config);
    ASSERT_TRUE(b.has_value()) << b.error().text();
    EXPECT_EQ(EVP_PKEY_eq(b->key.get(), keyB.get()), 1);
    EXPECT_NE(crypto::base64Encode(crypto::certificateDer(b->cert.get())), body_);
    // The first result stays intact while the second is in use.
    EXPECT_EQ(EVP_PKEY_eq(a->key.get(), keyA.get()), 1);
    // Restores A's key for the next round.
    write("sp.key", pemA);
  }
}

TEST_F(KeysTest, GetEncryptionInfoRefusesBadCertificatesBeforeReadingTheKey) {
  const std::string onlyMarkers = write("markers.pem", kBegin + "\n" + kEnd + "\n");
  const std::string lf = kBegin + "\n" + join(certLines(), "\n") + "\n" + kEnd + "\n";
  const std::string two = write("two.pem", lf + lf);
  const std::string spaced = join(certLines(), " ");
  const std::string notACert = crypto::base64Encode("not a certificate");
  // The key path names nothing: reading it would fail with an "open" error instead.
  const std::string missingKey = dir_ + "/missing.key";
  // The markers-only file resolves to an empty body but still counts as configured; spaces are not
  // skipped by the decoder; notACert is valid Base64 but not DER.
  for (const std::string& field : {onlyMarkers, two, spaced, notACert}) {
    SCOPED_TRACE(field);
    Config config;
    config.SP.EncryptionCertificate = field;
    config.SP.EncryptionKey = missingKey;
    auto info = getEncryptionInfo(config);
    ASSERT_FALSE(info.has_value());
    EXPECT_FALSE(info.error().text().starts_with("open ")) << info.error().text();
  }

  // Errors of the decoders pass through unchanged.
  Config config;
  config.SP.EncryptionCertificate = spaced;
  // No wrapping is added: the error equals the decoder's own text for the same input.
  EXPECT_EQ(getEncryptionInfo(config).error().text(),
            crypto::base64Decode(spaced, crypto::Base64Skip::kLineBreaks).error().text());
  config.SP.EncryptionCertificate = onlyMarkers;
  EXPECT_EQ(getEncryptionInfo(config).error().text(),
            crypto::parseCertificateDer("").error().text());
}

TEST_F(KeysTest, GetEncryptionInfoTakesOnlyAPkcs1KeyInTheFirstBlock) {
  const std::string binary = write("binary.key", std::string("\x00\x01\x02\xff", 4));
  const std::string empty = write("empty.key", "");
  const std::string pkcs8 = kTrust + "sp.pkcs8.key";
  const std::string certFirst = kTrust + "cert_then_key.pem";
  // Each path fails the block test: no PEM block at all, or a first block whose type is not "RSA
  // PRIVATE KEY".
  for (const std::string& path : {pkcs8, certFirst, binary, empty}) {
    Config config;
    config.SP.EncryptionKey = path;
    auto info = getEncryptionInfo(config);
    ASSERT_FALSE(info.has_value()) << path;
    EXPECT_EQ(info.error().text(), "failed to find a private key in " + path);
  }

  const std::string fifo = dir_ + "/fifo.key";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string want;
  };
  // Read errors pass through unchanged, with no "failed to find" wrapper.
  const Case cases[] = {
      {dir_ + "/missing.key", "open " + dir_ + "/missing.key: No such file or directory"},
      {dir_, "read " + dir_ + ": Is a directory"},
      {fifo, "read " + fifo + ": not a regular file"},
  };
  for (const auto& c : cases) {
    Config config;
    config.SP.EncryptionKey = c.path;
    auto info = getEncryptionInfo(config);
    ASSERT_FALSE(info.has_value()) << c.path;
    EXPECT_EQ(info.error().text(), c.want);
  }

  // The key path is never replaced by the key: a file changed between requests is read anew.
  {
    const std::string rotating = write("rotating.key", readWholeFile(kTrust + "sp.key"));
    Config config;
    config.SP.EncryptionKey = rotating;
    ASSERT_TRUE(getEncryptionInfo(config).has_value());
    write("rotating.key", readWholeFile(kTrust + "sp.pkcs8.key"));
    auto info = getEncryptionInfo(config);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().text(), "failed to find a private key in " + rotating);
    EXPECT_EQ(config.SP.EncryptionKey, rotating);
  }

  // An encrypted PKCS #1 key is a block of the right type whose bytes are no key.
  Config config;
  config.SP.EncryptionKey = kTrust + "sp.encrypted.key";
  auto info = getEncryptionInfo(config);
  ASSERT_FALSE(info.has_value());
  // The block type matches, so the failure comes from parsing the key bytes rather than from the
  // block test.
  EXPECT_NE(info.error().text(), "failed to find a private key in " + kTrust + "sp.encrypted.key");
}

TEST_F(KeysTest, ConcurrentRequestsResolveOneCertificatePathSafely) {
  // Empty lines inside the body are joined away; they make the one read long enough for the
  // threads to meet there.
  const std::string path = write("shared.crt", kBegin + "\n" + std::string(1 << 18, '\n') +
                                                   join(certLines(), "\n") + "\n" + kEnd + "\n");
  // The kernel reports each open and close of the file (identical events in a row would merge):
  // whoever waited for the guard must find the body in place and leave the file alone.
  const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(events, 0);
  // Close events between opens keep repeated opens from merging, so the count below is exact.
  ASSERT_GE(inotify_add_watch(events, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
  Config config;
  config.SP.EncryptionCertificate = path;
  config.SP.EncryptionKey = kTrust + "sp.key";
  constexpr int kThreads = 16;
  std::vector<std::thread> threads;
  std::vector<std::string> errors(kThreads);
  std::vector<std::string> seen(kThreads);
  // Every thread's first request starts at once, so several meet the path, not the body.
  std::latch start(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int round = 0; round < 20; ++round) {
        auto info = getEncryptionInfo(config);
        if (!info || info->cert == nullptr || info->key == nullptr) {
          // Each thread keeps only its first error and stops there.
          errors[i] = info ? "missing key or certificate" : info.error().text();
          return;
        }
        // A reader sees the path or the body, never a mixture.
        std::string value = certificateField(config.SP.EncryptionCertificate);
        if (value != path && value != body_) {
          seen[i] = value;
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(errors[i], "");
    EXPECT_EQ(seen[i], "");
  }
  // All threads have joined, so the field can be read without the guard here.
  EXPECT_EQ(config.SP.EncryptionCertificate, body_);

  int opens = 0;
  alignas(inotify_event) char buf[4096];
  // The descriptor is non-blocking, so read fails once the queue is empty and the loop ends.
  for (ssize_t n; (n = read(events, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
      // Each record is a fixed header followed by len bytes of name.
      p += sizeof(inotify_event) + event->len;
    }
  }
  close(events);
  // Only the first thread to hold the guard with the path reads the file; every later one finds
  // the body, under which lstat finds nothing.
  EXPECT_EQ(opens, 1);
}

}  // namespace
}  // namespace ostrane::sp

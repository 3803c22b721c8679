/*
 * Tests verifySignature against signed fixture files (made by xmlsec1) and against copies edited
 * as text, checking the exact failure text for each case. The verify helper parses a document,
 * picks the root Response or its first Assertion, runs the verifier, checks that the serialized
 * document is unchanged, and returns "" on success or the error text; verifyFile adds the fixture
 * path and default trusted certificates. Table-driven tests cover accepted algorithms, refused
 * ones, certificate choice and validity, the order of the checks, edits after signing, comment
 * handling, wrapped assertions and metadata-supplied certificates.
 */
#include "saml/xmldsig.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "saml/xmlsec_test_util.h"
#include "xml/xml.h"

namespace ostrane::saml {
namespace {

using testing::certificate;
using testing::fixture;
using testing::fixtureNow;
using testing::replaced;
using testing::replacedBetween;

enum class Target { kResponse, kAssertion };

// Loads each named test certificate via certificate(); an empty list gives an empty `trusted`
// vector.
std::vector<crypto::X509Ptr> certs(std::initializer_list<const char*> names) {
  std::vector<crypto::X509Ptr> out;
  for (const char* n : names) {
    out.push_back(certificate(n));
  }
  return out;
}

// xmlDocDumpMemory allocates the buffer, which must be released with xmlFree after copying it into
// the string.
std::string dump(xmlDoc* doc) {
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &mem, &size);
  std::string out(reinterpret_cast<char*>(mem), static_cast<size_t>(size));
  xmlFree(mem);
  return out;
}

// Verifies the Response (the root) or its first Assertion child; "" for success, else the error
// text. Also checks that the document was left as it was.
std::string verify(const std::string& document, Target target,
                   const std::vector<crypto::X509Ptr>& trusted, util::Time now = fixtureNow()) {
  // A parse failure is prefixed with "parse: " so it can never equal an expected verifier text.
  auto doc = xml::parse(document);
  if (!doc) {
    return "parse: " + doc.error().text();
  }
  const xmlNode* root = xmlDocGetRootElement(doc->get());
  // For kAssertion the element is the root's first child Assertion in the SAML assertion
  // namespace, so a forged Assertion placed first is the one checked.
  const xmlNode* e =
      target == Target::kResponse ? root : xml::firstChild(root, xml::kNsAssertion, "Assertion");
  // Serializing before and after the call checks that verification leaves the tree unmodified.
  const std::string before = dump(doc->get());
  auto status = verifySignature(e, trusted, now);
  EXPECT_EQ(dump(doc->get()), before) << "the verified document changed";
  return status ? "" : status.error().text();
}

// Fixtures come from the "sign" directory; by default idp.crt is the only trusted certificate and
// the time is the fixtures' own.
std::string verifyFile(const std::string& name, Target target,
                       std::initializer_list<const char*> trusted = {"idp.crt"},
                       util::Time now = fixtureNow()) {
  return verify(fixture("sign/" + name), target, certs(trusted), now);
}

// Every accepted canonicalization, transform, digest and signature method, both signed elements
// and both ways a Reference designates the element, in signatures made by xmlsec1.
TEST(VerifySignature, AcceptsXmlsec1Signatures) {
  struct Case {
    const char* file;
    Target target;
  };
  const Case cases[] = {
      {"response-exc-sha256.xml", Target::kResponse},
      {"assertion-c14n-sha1.xml", Target::kAssertion},
      {"assertion-c14n-comments-sha512.xml", Target::kAssertion},
      {"assertion-c14n11-sha256.xml", Target::kAssertion},
      // Fails unless both PrefixLists (transform and CanonicalizationMethod) are honoured.
      {"assertion-exc-prefixlist.xml", Target::kAssertion},
      {"both-signed.xml", Target::kResponse},
      {"both-signed.xml", Target::kAssertion},
      {"response-uri-empty.xml", Target::kResponse},
      // A key name only, or no KeyInfo: the single trusted certificate.
      {"response-keyname.xml", Target::kResponse},
      {"response-no-keyinfo.xml", Target::kResponse},
      {"bench-response.xml", Target::kResponse},
      // Its first Reference designates the assertion; only the second, the response's, counts.
      {"response-two-references.xml", Target::kResponse},
  };
  // Each accepted file must verify with no error text; the file name labels any failure.
  for (const Case& c : cases) {
    EXPECT_EQ(verifyFile(c.file, c.target), "") << c.file;
  }
}

// Each case names the trusted certificates and the exact text expected; files with signatures by
// other algorithms or keys show which step refuses them.
TEST(VerifySignature, RefusesXmlsec1Signatures) {
  struct Case {
    const char* file;
    Target target;
    std::initializer_list<const char*> trusted;
    const char* expected;
  };
  // For the key-name and no-KeyInfo files, the verifier falls back to a single trusted
  // certificate, so two entries or none yield "Missing x509 Element". For
  // signature-outside-assertion as a Response, its only Signature designates the assertion's ID,
  // not the response's.
  const Case cases[] = {
      {"response-method-exc-comments.xml",
       Target::kResponse,
       {"idp.crt"},
       "invalid CanonicalizationMethod on Signature: "
       "http://www.w3.org/2001/10/xml-exc-c14n#WithComments"},
      {"response-transform-exc-comments.xml",
       Target::kResponse,
       {"idp.crt"},
       "Unknown Transform Algorithm: http://www.w3.org/2001/10/xml-exc-c14n#WithComments"},
      {"response-digest-sha384.xml",
       Target::kResponse,
       {"idp.crt"},
       "Unknown digest algorithm: http://www.w3.org/2001/04/xmldsig-more#sha384"},
      {"response-rsa-sha384.xml",
       Target::kResponse,
       {"idp.crt"},
       "Unknown signature method: http://www.w3.org/2001/04/xmldsig-more#rsa-sha384"},
      {"response-ecdsa-sha256.xml",
       Target::kResponse,
       {"ec.crt"},
       "Unknown signature method: http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"},
      {"response-ec-cert.xml", Target::kResponse, {"ec.crt"}, "Invalid public key"},
      {"response-three-transforms.xml",
       Target::kResponse,
       {"idp.crt"},
       "Expected Enveloped and C14N transforms"},
      {"response-one-transform.xml",
       Target::kResponse,
       {"idp.crt"},
       "Expected Enveloped and C14N transforms"},
      {"response-other-signer.xml",
       Target::kResponse,
       {"idp.crt"},
       "Could not verify certificate against trusted certs"},
      // Same public key as the trusted certificate, but another certificate.
      {"response-twin-cert.xml",
       Target::kResponse,
       {"idp.crt"},
       "Could not verify certificate against trusted certs"},
      {"response-keyname.xml", Target::kResponse, {"idp.crt", "other.crt"}, "Missing x509 Element"},
      {"response-no-keyinfo.xml", Target::kResponse, {}, "Missing x509 Element"},
      {"response-expired-cert.xml",
       Target::kResponse,
       {"idp-expired.crt"},
       "Cert is not valid at this time"},
      {"response-future-cert.xml",
       Target::kResponse,
       {"idp-future.crt"},
       "Cert is not valid at this time"},
      // Only the response is signed; the assertion's own subtree holds no signature.
      {"response-exc-sha256.xml",
       Target::kAssertion,
       {"idp.crt"},
       "Missing signature referencing the top-level element"},
      // A signature of the assertion that stands beside it, in the response.
      {"signature-outside-assertion.xml",
       Target::kAssertion,
       {"idp.crt"},
       "Missing signature referencing the top-level element"},
      {"signature-outside-assertion.xml",
       Target::kResponse,
       {"idp.crt"},
       "Missing signature referencing the top-level element"},
      {"response-two-references.xml",
       Target::kAssertion,
       {"idp.crt"},
       "Missing signature referencing the top-level element"},
  };
  // Every refusal is compared by exact text, so any change to a message or to the order of checks
  // shows up here.
  for (const Case& c : cases) {
    EXPECT_EQ(verifyFile(c.file, c.target, c.trusted), c.expected) << c.file;
  }
}

// Both ends of the validity period count, with no tolerance (idp.crt: 2024-01-01T00:00:00Z to
// 2124-01-01T00:00:00Z).
TEST(VerifySignature, CertificateValidityBounds) {
  // With `now` exactly at notBefore or notAfter the certificate passes, and one second outside
  // either end it fails.
  const util::Time notBefore = util::Time::fromCivilUtc({2024, 1, 1, 0, 0, 0, 0});
  const util::Time notAfter = util::Time::fromCivilUtc({2124, 1, 1, 0, 0, 0, 0});
  const auto second = std::chrono::seconds(1);
  const auto check = [](util::Time now) {
    return verifyFile("response-exc-sha256.xml", Target::kResponse, {"idp.crt"}, now);
  };
  EXPECT_EQ(check(notBefore), "");
  EXPECT_EQ(check(notAfter), "");
  EXPECT_EQ(check(notBefore - second), "Cert is not valid at this time");
  EXPECT_EQ(check(notAfter + second), "Cert is not valid at this time");
}

// The certificate in KeyInfo may be any of the trusted ones, and only its own validity counts.
TEST(VerifySignature, AnyTrustedCertificateMaySign) {
  // With idp-expired.crt listed first, only the matching idp.crt is checked for validity, so the
  // expiry of the other entry does not matter.
  EXPECT_EQ(verifyFile("response-exc-sha256.xml", Target::kResponse, {"other.crt", "idp.crt"}), "");
  EXPECT_EQ(
      verifyFile("response-exc-sha256.xml", Target::kResponse, {"idp-expired.crt", "idp.crt"}),
      "");
}

// A document at fault in two steps is refused with the text of the earlier step.
TEST(VerifySignature, RefusalsFollowTheOrderOfTheSteps) {
  // Each case carries two faults, and the expected text is that of whichever step runs first in
  // verifySignature, pinning down the order of the checks.
  const std::string signedResponse = fixture("sign/response-exc-sha256.xml");
  const auto response = [&](std::initializer_list<std::pair<std::string, std::string>> edits) {
    std::string out = signedResponse;
    for (const auto& [from, to] : edits) {
      out = replaced(out, from, to);
    }
    return out;
  };
  const std::string envelopedExc =
      "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
      "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>";
  const std::string envelopedOnly =
      "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>";
  const std::string envelopedXpath =
      envelopedOnly + "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"/>";
  // Removing the ID attribute text; combined with otherUri the search would also fail, but the ID
  // check runs first.
  const std::pair<std::string, std::string> noId{" ID=\"_resp-7f3c2a\"", ""};
  const std::pair<std::string, std::string> otherUri{"URI=\"#_resp-7f3c2a\"", "URI=\"#_other\""};
  const std::pair<std::string, std::string> oneTransform{envelopedExc, envelopedOnly};
  const std::pair<std::string, std::string> sha384Digest{
      "http://www.w3.org/2001/04/xmlenc#sha256", "http://www.w3.org/2001/04/xmldsig-more#sha384"};
  // A '*' before the Base64 digest makes the DigestValue undecodable.
  const std::pair<std::string, std::string> badDigestValue{"<ds:DigestValue>",
                                                           "<ds:DigestValue>*"};
  const std::pair<std::string, std::string> changedContent{"alice@example.com</saml:NameID>",
                                                           "eve@example.com</saml:NameID>"};
  // A space inside the SignatureValue is not skipped by the decoder, so decoding fails with the
  // composed text.
  const std::pair<std::string, std::string> spaceInSignature{"<ds:SignatureValue>",
                                                             "<ds:SignatureValue>cg9 "};
  const std::pair<std::string, std::string> rsaSha384{
      "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
      "http://www.w3.org/2001/04/xmldsig-more#rsa-sha384"};
  // A Signature with no children at all, which trips the SignedInfo check when the walk meets it.
  const std::string emptySignature =
      "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/>";

  struct Case {
    const char* name;
    std::string document;
    const char* expected;
  };
  // Inserted inside the genuine Signature after KeyInfo, the empty Signature is never reached
  // because the search stops at the enclosing Signature, and the enveloped transform keeps it out
  // of the digest, so verification still succeeds. The untrusted-signer case shows the certificate
  // check coming before the transform count.
  const Case cases[] = {
      {"no ID, no signature referencing it", response({noId, otherUri}), "Missing ID attribute"},
      {"a Signature without SignedInfo met before the one referencing the element",
       response({{"<saml:Issuer>", emptySignature + "<saml:Issuer>"}}), "Missing SignedInfo"},
      {"a Signature without SignedInfo inside the one referencing the element is never met",
       response({{"</ds:KeyInfo>", "</ds:KeyInfo>" + emptySignature}}), ""},
      {"untrusted certificate, one transform",
       replaced(fixture("sign/response-other-signer.xml"), envelopedExc, envelopedOnly),
       "Could not verify certificate against trusted certs"},
      {"one transform, unknown digest", response({oneTransform, sha384Digest}),
       "Expected Enveloped and C14N transforms"},
      {"unknown transform, no canonicalization", response({{envelopedExc, envelopedXpath}}),
       "Unknown Transform Algorithm: http://www.w3.org/TR/1999/REC-xpath-19991116"},
      {"unknown digest, DigestValue not Base64", response({sha384Digest, badDigestValue}),
       "Unknown digest algorithm: http://www.w3.org/2001/04/xmldsig-more#sha384"},
      {"content changed, space in the signature value", response({changedContent, spaceInSignature}),
       "Signature could not be verified"},
      {"space in the signature value, unknown signature method",
       response({spaceInSignature, rsaSha384}), "Could not decode signature"},
      {"unknown signature method, SignedInfo changed by it", response({rsaSha384}),
       "Unknown signature method: http://www.w3.org/2001/04/xmldsig-more#rsa-sha384"},
  };
  // All cases check the root Response with idp.crt only.
  for (const Case& c : cases) {
    EXPECT_EQ(verify(c.document, Target::kResponse, certs({"idp.crt"})), c.expected) << c.name;
  }
}

// Any other error than the texts this verifier composes: the Base64 decoder's, the X.509
// parser's and the RSA primitive's texts are their own.
constexpr char kPlatformText[] = "(platform text)";

// Signed documents changed after signing, each refused at its step.
TEST(VerifySignature, RefusesEditedDocuments) {
  // Each case edits the signed text once and expects a refusal, or success for the two edits that
  // cannot affect the signed content.
  const std::string signedResponse = fixture("sign/response-exc-sha256.xml");
  const auto response = [&](const std::string& from, const std::string& to) {
    return replaced(signedResponse, from, to);
  };
  const std::string signatureValue = "<ds:SignatureValue>";
  const size_t valueAt = signedResponse.find(signatureValue) + signatureValue.size();
  std::string flippedSignature = signedResponse;
  // The character ten places into the SignatureValue becomes 'B' if it was 'A' and 'A' otherwise,
  // so it always changes while the text stays Base64; the RSA check then fails with its own text.
  flippedSignature[valueAt + 10] = flippedSignature[valueAt + 10] == 'A' ? 'B' : 'A';
  std::string crlfSignature = signedResponse;
  // Every LF inside the SignatureValue becomes CRLF; the next search starts at at + 2, past the
  // inserted pair. Success shows the line-break skipping in decoding covers CR as well.
  for (size_t at = crlfSignature.find('\n', valueAt);
       at < crlfSignature.find("</ds:SignatureValue>"); at = crlfSignature.find('\n', at + 2)) {
    crlfSignature.replace(at, 1, "\r\n");
  }
  const std::string digestValue = "<ds:DigestValue>";
  std::string flippedDigest = signedResponse;
  const size_t digestAt = signedResponse.find(digestValue) + digestValue.size();
  // Flipping the first DigestValue character keeps it valid Base64 but changes the decoded bytes,
  // so the comparison fails.
  flippedDigest[digestAt] = flippedDigest[digestAt] == 'A' ? 'B' : 'A';
  const auto digestText = [&](const std::string& text) {
    return replacedBetween(signedResponse, digestValue, "</ds:DigestValue>", text);
  };
  // 21 of the 32 bytes of the SHA-256 digest.
  const std::string digestPrefix = signedResponse.substr(digestAt, 28);
  const auto certificateText = [&](const std::string& text) {
    return replacedBetween(signedResponse, "<ds:X509Certificate>", "</ds:X509Certificate>", text);
  };
  // Replacing the tail of the canonicalization Transform with the enveloped URI leaves two
  // enveloped transforms and no canonicalization.
  const std::string kExc = "http://www.w3.org/2001/10/xml-exc-c14n#\"/></ds:Transforms>";
  const std::string kEnv =
      "http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></ds:Transforms>";

  struct Case {
    const char* name;
    std::string document;
    const char* expected;
  };
  // A comment added inside the signed element passes because exclusive canonicalization without
  // comments drops it. "\n  AAAA\n" is stripped to "AAAA", which decodes but matches no entry of
  // `trusted`, so the certificate parser's own text is returned. The undeclared dsx prefix makes
  // the namespace check fail during the signature search.
  const Case cases[] = {
      {"signature value over CRLF lines", crlfSignature, ""},
      {"comment added, canonicalized without comments",
       response("<samlp:Status>", "<samlp:Status><!-- added -->"), ""},
      {"content changed",
       response("alice@example.com</saml:NameID>", "eve@example.com</saml:NameID>"),
       "Signature could not be verified"},
      {"digest value changed", flippedDigest, "Signature could not be verified"},
      // A prefix of the right digest, or nothing, is no match either.
      {"digest value empty", digestText(""), "Signature could not be verified"},
      {"digest value truncated", digestText(digestPrefix), "Signature could not be verified"},
      {"signature value empty",
       replacedBetween(signedResponse, "<ds:SignatureValue>", "</ds:SignatureValue>", ""),
       kPlatformText},
      {"digest value not Base64", response(digestValue, digestValue + "*"), kPlatformText},
      {"signature value changed", flippedSignature, kPlatformText},
      {"space in signature value", response(signatureValue, signatureValue + "cg9 "),
       "Could not decode signature"},
      {"no ID", response(" ID=\"_resp-7f3c2a\"", ""), "Missing ID attribute"},
      {"empty ID", response(" ID=\"_resp-7f3c2a\"", " ID=\"\""), "Missing ID attribute"},
      {"ID in a namespace", response(" ID=\"_resp-7f3c2a\"", " samlp:ID=\"_resp-7f3c2a\""),
       "Missing ID attribute"},
      {"reference to another ID", response("URI=\"#_resp-7f3c2a\"", "URI=\"#_other\""),
       "Missing signature referencing the top-level element"},
      {"no SignedInfo",
       replaced(response("<ds:SignedInfo>", "<ds:Info>"), "</ds:SignedInfo>", "</ds:Info>"),
       "Missing SignedInfo"},
      {"no CanonicalizationMethod", response("<ds:CanonicalizationMethod", "<ds:Canonicalization"),
       "missing CanonicalizationMethod on Signature"},
      {"enveloped twice", response(kExc, kEnv), "Expected canonicalization transform"},
      {"unknown transform",
       response("http://www.w3.org/2000/09/xmldsig#enveloped-signature",
                "http://www.w3.org/TR/1999/REC-xpath-19991116"),
       "Unknown Transform Algorithm: http://www.w3.org/TR/1999/REC-xpath-19991116"},
      {"empty X509Certificate", certificateText(""), "missing X509Certificate within KeyInfo"},
      {"X509Certificate not Base64", certificateText("MIIC%"), "Failed to parse certificate"},
      {"X509Certificate not a certificate", certificateText("\n  AAAA\n"), kPlatformText},
      {"undeclared prefix on a Signature",
       response("<saml:Issuer>", "<dsx:Signature/><saml:Issuer>"),
       "[http://www.w3.org/2000/09/xmldsig#]:Signature cannot find prefix dsx: undeclared "
       "namespace prefix: 'dsx'"},
  };
  for (const Case& c : cases) {
    const std::string got = verify(c.document, Target::kResponse, certs({"idp.crt"}));
    // Sentinel cases only require a failure that is not a composed text; other cases compare
    // exactly.
    if (std::string(c.expected) == kPlatformText) {
      EXPECT_FALSE(got.empty()) << c.name;
      for (const char* composed : {"Signature could not be verified", "Could not decode signature",
                                   "Failed to parse certificate", "Invalid public key"}) {
        EXPECT_NE(got, composed) << c.name;
      }
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

// Canonicalization with comments: a comment added to the signed element breaks the digest.
TEST(VerifySignature, CommentsCountWhenCanonicalizedWithThem) {
  // This fixture is canonicalized with comments, so a comment added inside the signed Assertion
  // changes the digest.
  const std::string signedDoc = fixture("sign/assertion-c14n-comments-sha512.xml");
  EXPECT_EQ(verify(replaced(signedDoc, "<saml:Subject>", "<saml:Subject><!-- x -->"),
                   Target::kAssertion, certs({"idp.crt"})),
            "Signature could not be verified");
  // So does one changed inside SignedInfo (the signature, not the digest, fails then).
  const std::string changedSignedInfo =
      verify(replaced(signedDoc, "comments count here", "comments count there"), Target::kAssertion,
             certs({"idp.crt"}));
  EXPECT_FALSE(changedSignedInfo.empty());
  EXPECT_NE(changedSignedInfo, "Signature could not be verified");
  // Outside the assertion it is not signed content.
  EXPECT_EQ(verify(replaced(signedDoc, "<samlp:Status>", "<samlp:Status><!-- x -->"),
                   Target::kAssertion, certs({"idp.crt"})),
            "");
}

// The element a caller goes on to read is the element verified: a forged assertion put first,
// with or without the genuine signed one inside it, does not pass.
TEST(VerifySignature, WrappedAssertionsFail) {
  // The genuine Assertion is cut out by text search, from its two-space indentation to its closing
  // tag, so it can be moved whole.
  const std::string signedDoc = fixture("sign/assertion-c14n-sha1.xml");
  const size_t start = signedDoc.find("  <saml:Assertion ");
  const size_t end = signedDoc.find("</saml:Assertion>") + std::string("</saml:Assertion>").size();
  const std::string genuine = signedDoc.substr(start, end - start);
  const std::string forged =
      "<saml:Assertion ID=\"_assert-91b2e4\" Version=\"2.0\" IssueInstant=\"2025-06-01T12:00:00Z\">"
      "<saml:Issuer>https://idp.example.com/metadata</saml:Issuer><saml:Subject><saml:NameID>"
      "eve@example.com</saml:NameID></saml:Subject>";
  const std::string before = signedDoc.substr(0, start);
  const std::string after = signedDoc.substr(end);

  // With the forged Assertion closed before the genuine one, the first Assertion child is the
  // forged one, and its subtree holds no Signature.
  EXPECT_EQ(verify(before + forged + "</saml:Assertion>" + genuine + after, Target::kAssertion,
                   certs({"idp.crt"})),
            "Missing signature referencing the top-level element");
  // With the genuine Assertion nested in the forged one, its Signature is found and its Reference
  // designates the forged element, but the digest is taken over the forged element where it
  // stands, so it does not match.
  EXPECT_EQ(verify(before + forged + genuine + "</saml:Assertion>" + after, Target::kAssertion,
                   certs({"idp.crt"})),
            "Signature could not be verified");
}

// A Signature element that is itself the signed element cannot be enveloped in it.
TEST(VerifySignature, SignatureThatIsTheElement) {
  // The root is itself a Signature with an ID and an empty Reference URI, so the search finds it
  // as the element; with no KeyInfo the single trusted certificate passes, and the enveloped
  // transform is then refused before the placeholder DigestValue is looked at.
  const std::string doc =
      "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" ID=\"_s\"><ds:SignedInfo>"
      "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
      "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
      "<ds:Reference URI=\"\"><ds:Transforms>"
      "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
      "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></ds:Transforms>"
      "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
      "<ds:DigestValue>AAAA</ds:DigestValue></ds:Reference></ds:SignedInfo>"
      "<ds:SignatureValue>AAAA</ds:SignatureValue></ds:Signature>";
  EXPECT_EQ(verify(doc, Target::kResponse, certs({"idp.crt"})),
            "Error applying canonicalization transform: Signature not found");
}

TEST(VerifySignature, TrustedCertificatesFromMetadata) {
  auto doc = xml::parse(fixture("sign/response-exc-sha256.xml"));
  ASSERT_TRUE(doc.has_value());
  const xmlNode* root = xmlDocGetRootElement(doc->get());

  // An empty EntityDescriptor has no signing certificate, so the metadata overload fails before
  // looking at the document.
  EntityDescriptor idp;
  auto noSigningKey = verifySignature(root, idp, fixtureNow());
  ASSERT_FALSE(noSigningKey.has_value());
  EXPECT_EQ(noSigningKey.error().text(),
            "cannot find any signing certificate in the IDP SSO descriptor");

  std::string body;
  // Drops the PEM header line and everything from "-----END" on, leaving the Base64 body that
  // metadata carries.
  for (const std::string& line : {fixture("keys/idp.crt")}) {
    body = line.substr(line.find('\n') + 1);
    body = body.substr(0, body.find("-----END"));
  }
  // One IDP SSO descriptor with a single key entry marked "signing" that holds the body; this
  // makes idp.crt the only trusted certificate.
  idp.idpSSODescriptors.push_back({{}, {}, {{"signing", body}}});
  auto ok = verifySignature(root, idp, fixtureNow());
  EXPECT_TRUE(ok.has_value()) << ok.error().text();
}

}  // namespace
}  // namespace ostrane::saml

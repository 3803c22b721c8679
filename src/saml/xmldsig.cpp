/*
 * Verifies an XML Signature over one element of a SAML document. findSignature walks the element's
 * own subtree in document order for the first Signature whose SignedInfo has a Reference
 * designating the element; readParts then collects that Signature's child elements, and
 * signingCertificate picks the certificate by exact DER equality with one of `trusted` and checks
 * its validity at `now`. verifySignature runs those steps, then checks the transforms, digests the
 * element canonicalized in place (leaving the found Signature out when the enveloped transform is
 * listed), and finally checks the RSA PKCS #1 signature over the canonicalized SignedInfo. The
 * algorithm tables map accepted URIs to canonicalization modes and hash algorithms; any URI not in
 * a table is refused with its text.
 */
#include "saml/xmldsig.h"

#include <openssl/x509.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/cipher.h"
#include "crypto/crypto.h"
#include "crypto/digest.h"
#include "saml/ns_lookup.h"
#include "saml/signing_certs.h"
#include "xml/c14n.h"
#include "xml/xml.h"

namespace ostrane::saml {

namespace {

constexpr std::string_view kDsig = xml::kNsDsig;
constexpr std::string_view kExcC14nNs = "http://www.w3.org/2001/10/xml-exc-c14n#";
constexpr std::string_view kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

// Maps one canonicalization URI to the mode and comment handling that xml::canonicalize takes.
struct C14nAlgorithm {
  std::string_view uri;
  xml::C14nMode mode;
  bool withComments;
};
// A URI not listed here, such as the exclusive form with comments, makes c14nAlgorithm return
// nullptr and is refused both as CanonicalizationMethod and as a Transform.
constexpr C14nAlgorithm kC14nAlgorithms[] = {
    {"http://www.w3.org/2001/10/xml-exc-c14n#", xml::C14nMode::kExclusive10, false},
    {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315", xml::C14nMode::kInclusive10, false},
    {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments", xml::C14nMode::kInclusive10,
     true},
    {"http://www.w3.org/2006/12/xml-c14n11", xml::C14nMode::kInclusive11, false},
};

struct HashAlgorithm {
  std::string_view uri;
  crypto::DigestAlgorithm digest;
};
// DigestMethod URIs; anything else, for example SHA-384, fails with "Unknown digest algorithm".
constexpr HashAlgorithm kDigestMethods[] = {
    {"http://www.w3.org/2000/09/xmldsig#sha1", crypto::DigestAlgorithm::kSha1},
    {"http://www.w3.org/2001/04/xmlenc#sha256", crypto::DigestAlgorithm::kSha256},
    {"http://www.w3.org/2001/04/xmlenc#sha512", crypto::DigestAlgorithm::kSha512},
};
// SignatureMethod URIs, all RSA; the DigestAlgorithm here is the hash passed to rsaPkcs1Verify, so
// an ECDSA URI is refused before any key is looked at.
constexpr HashAlgorithm kSignatureMethods[] = {
    {"http://www.w3.org/2000/09/xmldsig#rsa-sha1", crypto::DigestAlgorithm::kSha1},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", crypto::DigestAlgorithm::kSha256},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", crypto::DigestAlgorithm::kSha512},
};

// Linear search by exact string equality; nullptr when no entry matches.
const C14nAlgorithm* c14nAlgorithm(std::string_view uri) {
  for (const C14nAlgorithm& a : kC14nAlgorithms) {
    if (a.uri == uri) {
      return &a;
    }
  }
  return nullptr;
}

// The table is taken by array reference so N is deduced and one function serves both hash tables;
// std::nullopt when no entry matches.
template <size_t N>
std::optional<crypto::DigestAlgorithm> hashAlgorithm(const HashAlgorithm (&table)[N],
                                                     std::string_view uri) {
  for (const HashAlgorithm& a : table) {
    if (a.uri == uri) {
      return a.digest;
    }
  }
  return std::nullopt;
}

// The separators used both for PrefixList tokens and for stripping certificate Base64: space, tab,
// LF, CR and form feed.
bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Removes every separator, not just line breaks, so "\n  MIIC\n" becomes "MIIC" before Base64
// decoding.
std::string withoutWhiteSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (!isXmlSpace(c)) {
      out.push_back(c);
    }
  }
  return out;
}

// The canonicalization that `element` (a CanonicalizationMethod or a Transform) names; the
// exclusive form takes the PrefixList of its InclusiveNamespaces child.
xml::C14nOptions c14nOptions(const C14nAlgorithm& a, const xmlNode* element) {
  // Inclusive modes take no prefix list and return here with it empty.
  xml::C14nOptions o{a.mode, a.withComments, {}};
  if (a.mode != xml::C14nMode::kExclusive10) {
    return o;
  }
  const std::string list =
      xml::attributeOr(xml::firstChild(element, kExcC14nNs, "InclusiveNamespaces"), "PrefixList");
  // Splits PrefixList on runs of separators: "ds  saml xs" yields "ds", "saml", "xs"; leading,
  // trailing or repeated separators give no empty tokens because of the j > i check below.
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && isXmlSpace(list[i])) {
      ++i;
    }
    size_t j = i;
    while (j < list.size() && !isXmlSpace(list[j])) {
      ++j;
    }
    if (j > i) {
      o.inclusivePrefixes.push_back(list.substr(i, j - i));
    }
    i = j;
  }
  return o;
}

// A Reference designates the element when its URI is empty or absent, or is the element's ID
// behind one leading character (normally "#"). Only a designation: nothing is looked up by it.
bool designates(const xmlNode* reference, std::string_view id) {
  const std::string uri = xml::attributeOr(reference, "URI");
  if (uri.empty()) {
    return true;
  }
  // The lead byte decides how many bytes the first character takes in UTF-8 (4, 3, 2 or 1), so a
  // multibyte leading character is skipped whole: for "#_a1" the lead is 0x23, skip is 1, and
  // "_a1" is compared with the ID.
  const auto lead = static_cast<unsigned char>(uri[0]);
  size_t skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // Clamping keeps substr in range when the URI is shorter than its lead byte announces, e.g. a
  // lone 0xE0 byte gives skip 1 and an empty remainder.
  skip = std::min(skip, uri.size());
  return std::string_view(uri).substr(skip) == id;
}

// The element after `n` in document order within the subtree of `root`.
const xmlNode* firstElement(const xmlNode* n) {
  // Returns `n` itself when it is already an element; text, comment and other node types among the
  // siblings are passed over.
  while (n != nullptr && n->type != XML_ELEMENT_NODE) {
    n = n->next;
  }
  return n;
}
// Pre-order step: descend to the first element child, else climb until an ancestor below `root`
// has a following sibling element. Stopping the climb at `root` keeps the walk inside the subtree;
// `root`'s own siblings are never visited.
const xmlNode* nextElement(const xmlNode* n, const xmlNode* root) {
  if (const xmlNode* child = firstElement(n->children)) {
    return child;
  }
  for (; n != root && n != nullptr; n = n->parent) {
    if (const xmlNode* sibling = firstElement(n->next)) {
      return sibling;
    }
  }
  return nullptr;
}

// What findSignature returns; every pointer is non-null and points into the verified document.
struct Found {
  const xmlNode* signature;
  const xmlNode* signedInfo;
  const xmlNode* c14nMethod;  // the CanonicalizationMethod element
  const C14nAlgorithm* c14n;
  const xmlNode* reference;  // the first that designates the element
};

// The first Signature in document order within `e` (e included) whose SignedInfo has a
// Reference designating `e`; every Signature met on the way must be well formed.
util::Result<Found> findSignature(const xmlNode* e, std::string_view id) {
  // The walk starts at `e` itself, so an element that is itself a Signature is examined too.
  // Pre-order means an enclosing Signature is reached before anything nested in it, and the search
  // returns there, so Signatures inside the chosen one are never examined.
  for (const xmlNode* n = e; n != nullptr; n = nextElement(n, e)) {
    // The namespace test can fail, for instance on an undeclared prefix; that error ends the whole
    // search.
    auto isSignature = isElementNS(n, kDsig, "Signature");
    if (!isSignature) {
      return std::unexpected(isSignature.error());
    }
    if (!*isSignature) {
      continue;
    }
    auto signedInfo = findChildNS(n, kDsig, "SignedInfo");
    if (!signedInfo) {
      return std::unexpected(signedInfo.error());
    }
    // A malformed Signature met before the one designating `e` fails the search even if a valid
    // one follows later.
    if (*signedInfo == nullptr) {
      return util::fail("Missing SignedInfo");
    }
    auto method = findChildNS(*signedInfo, kDsig, "CanonicalizationMethod");
    if (!method) {
      return std::unexpected(method.error());
    }
    if (*method == nullptr) {
      return util::fail("missing CanonicalizationMethod on Signature");
    }
    const std::string algorithm = xml::attributeOr(*method, "Algorithm");
    const C14nAlgorithm* c14n = c14nAlgorithm(algorithm);
    if (c14n == nullptr) {
      return util::fail("invalid CanonicalizationMethod on Signature: " + algorithm);
    }
    auto references = findChildrenNS(*signedInfo, kDsig, "Reference");
    if (!references) {
      return std::unexpected(references.error());
    }
    // The first designating Reference wins; when none of this Signature's Reference elements
    // designates `e`, the walk goes on to later Signatures.
    for (const xmlNode* r : *references) {
      if (designates(r, id)) {
        return Found{n, *signedInfo, *method, c14n, r};
      }
    }
  }
  // Reached only when the walk leaves the subtree without a designating Signature.
  return util::fail("Missing signature referencing the top-level element");
}

// The parts of the signature read after it was found.
struct Parts {
  const xmlNode* keyInfo = nullptr;
  const xmlNode* signatureMethod = nullptr;
  const xmlNode* signatureValue = nullptr;
  std::vector<xmlNode*> transforms;
  const xmlNode* digestMethod = nullptr;
  const xmlNode* digestValue = nullptr;
};

// `singles` and `names` are parallel arrays: entry i says which parent to search and which field
// receives child names[i], so both must keep the same order. With disregardKeyInfo the KeyInfo
// lookup is given a null parent in place of the Signature.
util::Result<Parts> readParts(const Found& f, bool disregardKeyInfo) {
  Parts p;
  const std::pair<const xmlNode*, const xmlNode**> singles[] = {
      {disregardKeyInfo ? nullptr : f.signature, &p.keyInfo},
      {f.signedInfo, &p.signatureMethod},
      {f.signature, &p.signatureValue},
      {f.reference, &p.digestMethod},
      {f.reference, &p.digestValue},
  };
  const char* const names[] = {"KeyInfo", "SignatureMethod", "SignatureValue", "DigestMethod",
                               "DigestValue"};
  for (size_t i = 0; i < std::size(singles); ++i) {
    auto child = findChildNS(singles[i].first, kDsig, names[i]);
    if (!child) {
      return std::unexpected(child.error());
    }
    *singles[i].second = *child;
  }
  // Transform elements are collected in document order; verifySignature checks their count and
  // algorithms.
  auto transformsElement = findChildNS(f.reference, kDsig, "Transforms");
  if (!transformsElement) {
    return std::unexpected(transformsElement.error());
  }
  auto transforms = findChildrenNS(*transformsElement, kDsig, "Transform");
  if (!transforms) {
    return std::unexpected(transforms.error());
  }
  p.transforms = std::move(*transforms);
  return p;
}

// The certificate that signed: the one in KeyInfo, or without KeyInfo the single trusted one; it
// must be one of the trusted certificates, byte for byte, and valid at `now`.
util::Result<const X509*> signingCertificate(const xmlNode* keyInfo,
                                             const std::vector<crypto::X509Ptr>& trusted,
                                             util::Time now) {
  // `der` holds the bytes to be matched: the decoded X509Certificate text when KeyInfo is present,
  // else the single entry of `trusted`, which then always matches itself.
  std::string der;
  if (keyInfo != nullptr) {
    auto data = findChildNS(keyInfo, kDsig, "X509Data");
    if (!data) {
      return std::unexpected(data.error());
    }
    auto element = findChildNS(*data, kDsig, "X509Certificate");
    if (!element) {
      return std::unexpected(element.error());
    }
    const std::string text = xml::text(*element);
    // An empty X509Certificate is refused before decoding, with its own text.
    if (text.empty()) {
      return util::fail("missing X509Certificate within KeyInfo");
    }
    auto decoded = crypto::base64Decode(withoutWhiteSpace(text));
    if (!decoded) {
      return util::fail("Failed to parse certificate");
    }
    der = std::move(*decoded);
  } else {
    // Without a certificate to compare, only a single entry of `trusted` identifies the signer:
    // with two entries, or none, this fails.
    if (trusted.size() != 1) {
      return util::fail("Missing x509 Element");
    }
    der = crypto::certificateDer(trusted.front().get());
  }
  const X509* chosen = nullptr;
  // Exact DER byte equality: a certificate with the same public key but other bytes does not
  // match. Null entries are passed over, and the first match ends the scan.
  for (const crypto::X509Ptr& t : trusted) {
    if (t && crypto::certificateDer(t.get()) == der) {
      chosen = t.get();
      break;
    }
  }
  if (chosen == nullptr) {
    // Bytes equal to a trusted certificate parse as it did; only others need the parser, whose
    // text comes before the refusal. (Parsing costs more than the rest of a verification.)
    if (auto cert = crypto::parseCertificateDer(der); !cert) {
      return std::unexpected(cert.error());
    }
    return util::fail("Could not verify certificate against trusted certs");
  }
  // Only the chosen certificate's validity is checked, so an expired entry elsewhere in `trusted`
  // does not matter.
  if (!crypto::certificateValidAt(chosen, now)) {
    return util::fail("Cert is not valid at this time");
  }
  return chosen;
}

}  // namespace

util::Status verifySignature(const xmlNode* element, const std::vector<crypto::X509Ptr>& trusted,
                             util::Time now) {
  // A null or non-element node is refused with the same text as a missing ID.
  if (element == nullptr || element->type != XML_ELEMENT_NODE) {
    return util::fail("Missing ID attribute");
  }
  // Without a certificate in it, the KeyInfo of the element's own signature (a key name, a bare
  // key value) cannot name a trusted certificate: it is ignored, so that the single trusted
  // certificate is used.
  bool disregardKeyInfoOfDirectChild = false;
  // Only the first direct Signature child is inspected. If its KeyInfo holds no X509Certificate,
  // the flag is set, and readParts then skips that KeyInfo so signingCertificate uses the single
  // entry of `trusted`.
  const xmlNode* direct = xml::firstChild(element, kDsig, "Signature");
  if (direct != nullptr) {
    const xmlNode* data =
        xml::firstChild(xml::firstChild(direct, kDsig, "KeyInfo"), kDsig, "X509Data");
    disregardKeyInfoOfDirectChild = xml::firstChild(data, kDsig, "X509Certificate") == nullptr;
  }

  // The ID is read as an unprefixed attribute; the tests show that an empty ID or one written as
  // samlp:ID is refused.
  const std::string id = xml::attributeOr(element, "ID");
  if (id.empty()) {
    return util::fail("Missing ID attribute");
  }

  auto found = findSignature(element, id);
  if (!found) {
    return std::unexpected(found.error());
  }
  // The flag applies only when the found Signature is that direct child; a nested Signature's
  // KeyInfo is always read.
  auto parts = readParts(*found, disregardKeyInfoOfDirectChild && found->signature == direct);
  if (!parts) {
    return std::unexpected(parts.error());
  }

  // The certificate is settled before any transform or digest check, so an untrusted signer is
  // reported even when the transforms are also wrong.
  auto cert = signingCertificate(parts->keyInfo, trusted, now);
  if (!cert) {
    return std::unexpected(cert.error());
  }

  // Exactly two transforms, in either order; the loop checks their algorithms. Two
  // canonicalization transforms pass the loop with the later one's options kept, and two enveloped
  // transforms end at the "Expected canonicalization transform" check.
  if (parts->transforms.size() != 2) {
    return util::fail("Expected Enveloped and C14N transforms");
  }
  bool envelopedSignature = false;
  std::optional<xml::C14nOptions> c14n;
  for (const xmlNode* t : parts->transforms) {
    const std::string algorithm = xml::attributeOr(t, "Algorithm");
    if (algorithm == kEnveloped) {
      // The signature must lie strictly inside the element it signs.
      if (found->signature == element) {
        return util::fail("Error applying canonicalization transform: Signature not found");
      }
      envelopedSignature = true;
    } else if (const C14nAlgorithm* a = c14nAlgorithm(algorithm)) {
      c14n = c14nOptions(*a, t);
    } else {
      return util::fail("Unknown Transform Algorithm: " + algorithm);
    }
  }
  if (!c14n) {
    return util::fail("Expected canonicalization transform");
  }

  const std::string digestAlgorithm = xml::attributeOr(parts->digestMethod, "Algorithm");
  const auto digestMethod = hashAlgorithm(kDigestMethods, digestAlgorithm);
  if (!digestMethod) {
    return util::fail("Unknown digest algorithm: " + digestAlgorithm);
  }
  // The element is canonicalized where it stands in its document, passing the found Signature to
  // be left out only when the enveloped transform was listed.
  auto canonical =
      xml::canonicalize(element, *c14n, envelopedSignature ? found->signature : nullptr);
  if (!canonical) {
    return std::unexpected(canonical.error());
  }
  auto digest = crypto::digest(*digestMethod, *canonical);
  if (!digest) {
    return std::unexpected(digest.error());
  }
  // Line breaks are skipped when decoding; any other character outside Base64, a space included,
  // makes the decoder fail, and its own error text is returned.
  auto expected =
      crypto::base64Decode(xml::text(parts->digestValue), crypto::Base64Skip::kLineBreaks);
  if (!expected) {
    return std::unexpected(expected.error());
  }
  // Constant-time comparison of the computed and decoded digests; an empty or truncated
  // DigestValue compares unequal.
  if (!crypto::constantTimeEquals(*digest, *expected)) {
    return util::fail("Signature could not be verified");
  }

  // The SignatureValue is decoded only after the digest matched, so a changed document reports the
  // digest failure first.
  auto signature =
      crypto::base64Decode(xml::text(parts->signatureValue), crypto::Base64Skip::kLineBreaks);
  if (!signature) {
    return util::fail("Could not decode signature");
  }

  const std::string signatureAlgorithm = xml::attributeOr(parts->signatureMethod, "Algorithm");
  const auto signatureHash = hashAlgorithm(kSignatureMethods, signatureAlgorithm);
  if (!signatureHash) {
    return util::fail("Unknown signature method: " + signatureAlgorithm);
  }
  // SignedInfo is canonicalized with its own CanonicalizationMethod (including that element's
  // PrefixList), independently of the transform used for the digest.
  auto signedInfo =
      xml::canonicalize(found->signedInfo, c14nOptions(*found->c14n, found->c14nMethod));
  if (!signedInfo) {
    return std::unexpected(signedInfo.error());
  }
  // X509_get0_pubkey returns a key owned by the certificate, which `trusted` keeps alive for the
  // call; it is not freed here.
  const EVP_PKEY* publicKey = X509_get0_pubkey(*cert);
  // An EC or other non-RSA key is refused here, after the digest has already matched.
  if (!crypto::isRsaKey(publicKey)) {
    return util::fail("Invalid public key");
  }
  // The RSA primitive's result, text included, is returned as it is.
  return crypto::rsaPkcs1Verify(publicKey, *signatureHash, *signedInfo, *signature);
}

// The IDP metadata's signing certificates become `trusted`; their extraction failure is returned
// before any look at `element`.
util::Status verifySignature(const xmlNode* element, const EntityDescriptor& idp, util::Time now) {
  auto trusted = idpSigningCertificates(idp);
  if (!trusted) {
    return std::unexpected(trusted.error());
  }
  return verifySignature(element, *trusted, now);
}

}  // namespace ostrane::saml

/*
 * Builds the SP's default metadata tree from the service-provider settings and writes it out as
 * indented XML. buildSPMetadata fills one SPSSODescriptor and the entity record with the same
 * expiry. serializeSPMetadata checks each validUntil year, then calls IndentWriter's open, leaf
 * and close in nesting order. Every attribute value and text goes through appendEscaped, which
 * decodes UTF-8 and replaces whatever XML cannot carry.
 */
#include "saml/sp_metadata.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "crypto/crypto.h"
#include "util/time_format.h"
#include "xml/xml.h"

namespace ostrane::saml {

namespace {

constexpr char kReplacementChar[] = "\xEF\xBF\xBD";  // U+FFFD

// This is the XML 1.0 Char range: it excludes most C0 controls, the surrogates D800 to DFFF, and
// FFFE and FFFF.
bool isXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the well-formed UTF-8 sequence at the start of `s` and its code point, or 0 when
// the first byte does not begin one (overlong forms and surrogates included).
size_t decodeUtf8(std::string_view s, uint32_t& cp) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = b(0);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // Lead bytes C0 and C1 could only begin overlong two-byte forms, so the range starts at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    // The second byte is narrowed: after E0 it must be at least A0 (no overlong forms), after ED
    // at most 9F (no surrogates), after F0 at least 90, and after F4 at most 8F (nothing above
    // 10FFFF). ED A0 80, which would be D800, fails because A0 > 9F.
    lo = b0 == 0xE0 ? 0xA0 : 0x80;
    hi = b0 == 0xED ? 0x9F : 0xBF;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    lo = b0 == 0xF0 ? 0x90 : 0x80;
    hi = b0 == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // Length is checked before any continuation byte is read, so a truncated sequence returns 0.
  if (s.size() < len || b(1) < lo || b(1) > hi) {
    return 0;
  }
  for (size_t i = 1; i < len; ++i) {
    // The second byte was already bounded by lo..hi, and the later ones must be plain continuation
    // bytes.
    if (i > 1 && (b(i) < 0x80 || b(i) > 0xBF)) {
      return 0;
    }
    // For E2 82 AC, cp goes 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  return len;
}

// Escapes a value for text or an attribute. Bytes that are not well-formed UTF-8 and characters
// that XML cannot carry become U+FFFD, so the document always parses.
void appendEscaped(std::string& out, std::string_view s) {
  while (!s.empty()) {
    uint32_t cp = 0;
    const size_t len = decodeUtf8(s, cp);
    if (len == 0 || !isXmlChar(cp)) {
      out += kReplacementChar;
      // A malformed sequence skips one byte, so "\xC3(" becomes U+FFFD then "("; a well-formed but
      // disallowed character such as U+FFFE is skipped whole.
      s.remove_prefix(len == 0 ? 1 : len);
      continue;
    }
    switch (cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // Tab, line feed and carriage return are written as references so that attribute-value
      // normalisation does not turn them into spaces.
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        // Any other character is copied as its original bytes, already known to be well-formed.
        out.append(s.substr(0, len));
    }
    s.remove_prefix(len);
  }
}

using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

// Writes elements one per line, two spaces per level, each element without children on one line
// with its end tag.
class IndentWriter {
 public:
  // The writer keeps no element names, so each open must be followed by a close with the same
  // name.
  void open(std::string_view name, const Attributes& attrs) {
    startTag(name, attrs);
    out_.push_back('>');
    ++depth_;
  }
  void close(std::string_view name) {
    // Depth drops before the new line so that the end tag lines up with its start tag.
    --depth_;
    newLine();
    endTag(name);
  }
  // Depth is unchanged, and empty text still gives "<X></X>".
  void leaf(std::string_view name, const Attributes& attrs, std::string_view text = {}) {
    startTag(name, attrs);
    out_.push_back('>');
    appendEscaped(out_, text);
    endTag(name);
  }
  std::string take() { return std::move(out_); }

 private:
  void newLine() {
    // There is no line feed before the first tag, and take adds none after the last.
    if (!out_.empty()) {
      out_.push_back('\n');
    }
    out_.append(2 * static_cast<size_t>(depth_), ' ');
  }
  void startTag(std::string_view name, const Attributes& attrs) {
    newLine();
    out_.push_back('<');
    out_.append(name);
    for (const auto& [key, value] : attrs) {
      out_.push_back(' ');
      out_.append(key);
      out_ += "=\"";
      appendEscaped(out_, value);
      out_.push_back('"');
    }
  }
  void endTag(std::string_view name) {
    out_ += "</";
    out_.append(name);
    out_.push_back('>');
  }

  std::string out_;
  int depth_ = 0;
};

// A year outside 0 to 9999 cannot be written as four digits, so now plus 48 hours beyond year 9999
// is refused.
bool hasFourDigitYear(util::Time t) {
  const int64_t year = t.toCivilUtc().year;
  return year >= 0 && year <= 9999;
}

}  // namespace

SPEntityDescriptor buildSPMetadata(const ServiceProvider& sp, util::Time now) {
  const util::Time validUntil = now + kSPMetadataValidity;

  SPSSODescriptor sso;
  sso.validUntil = validUntil;
  sso.protocolSupportEnumeration = xml::kNsProtocol;
  sso.authnRequestsSigned = false;
  sso.wantAssertionsSigned = true;
  // Without a certificate no KeyDescriptor is written; with one, the same Base64 text serves both
  // uses.
  if (sp.cert) {
    // No intermediate certificates are configured, so the DER of the SP's own is the whole chain.
    const std::string certificate = crypto::base64Encode(crypto::certificateDer(sp.cert.get()));
    sso.keyDescriptors.push_back(SPKeyDescriptor{"signing", certificate, {}});
    sso.keyDescriptors.push_back(SPKeyDescriptor{
        "encryption",
        certificate,
        {kXmlEncAes128Cbc, kXmlEncAes192Cbc, kXmlEncAes256Cbc, kXmlEncRsaOaepMgf1p}});
  }
  sso.singleLogoutServices.push_back(SPEndpoint{kBindingHTTPPost, "", ""});
  sso.assertionConsumerServices.push_back(
      SPIndexedEndpoint{kBindingHTTPPost, sp.acsURL.toString(), 1});

  SPEntityDescriptor doc;
  doc.entityID = sp.metadataURL.toString();
  doc.validUntil = validUntil;
  doc.spSSODescriptors.push_back(std::move(sso));
  return doc;
}

util::Result<std::string> serializeSPMetadata(const SPEntityDescriptor& doc) {
  IndentWriter w;
  // The check comes before anything is written; a later SSO failure drops the partial text along
  // with the local writer.
  if (!hasFourDigitYear(doc.validUntil)) {
    return util::fail("metadata validUntil year outside of range [0,9999]");
  }
  const std::string entityValidUntil = util::formatUtcMillisRounded(doc.validUntil);
  w.open(
      "EntityDescriptor",
      {{"xmlns", xml::kNsMetadata}, {"validUntil", entityValidUntil}, {"entityID", doc.entityID}});
  for (const SPSSODescriptor& sso : doc.spSSODescriptors) {
    if (!hasFourDigitYear(sso.validUntil)) {
      return util::fail("metadata validUntil year outside of range [0,9999]");
    }
    const std::string validUntil = util::formatUtcNanos(sso.validUntil);
    w.open("SPSSODescriptor",
           {{"xmlns", xml::kNsMetadata},
            {"validUntil", validUntil},
            {"protocolSupportEnumeration", sso.protocolSupportEnumeration},
            {"AuthnRequestsSigned", sso.authnRequestsSigned ? "true" : "false"},
            {"WantAssertionsSigned", sso.wantAssertionsSigned ? "true" : "false"}});
    // Each key nests KeyInfo and X509Data inside KeyDescriptor, and its EncryptionMethod leaves
    // follow KeyInfo.
    for (const SPKeyDescriptor& key : sso.keyDescriptors) {
      w.open("KeyDescriptor", {{"use", key.use}});
      w.open("KeyInfo", {{"xmlns", xml::kNsDsig}});
      w.open("X509Data", {});
      w.leaf("X509Certificate", {}, key.certificate);
      w.close("X509Data");
      w.close("KeyInfo");
      for (const std::string& algorithm : key.encryptionMethods) {
        w.leaf("EncryptionMethod", {{"Algorithm", algorithm}});
      }
      w.close("KeyDescriptor");
    }
    for (const SPEndpoint& slo : sso.singleLogoutServices) {
      Attributes attrs{{"Binding", slo.binding}, {"Location", slo.location}};
      if (!slo.responseLocation.empty()) {
        attrs.emplace_back("ResponseLocation", slo.responseLocation);
      }
      w.leaf("SingleLogoutService", attrs);
    }
    for (const std::string& format : sso.nameIDFormats) {
      w.leaf("NameIDFormat", {}, format);
    }
    for (const SPIndexedEndpoint& acs : sso.assertionConsumerServices) {
      // The index is written in decimal, so 1 becomes "1".
      const std::string index = std::to_string(acs.index);
      w.leaf("AssertionConsumerService",
             {{"Binding", acs.binding}, {"Location", acs.location}, {"index", index}});
    }
    w.close("SPSSODescriptor");
  }
  w.close("EntityDescriptor");
  return w.take();
}

}  // namespace ostrane::saml

/*
 * Builds SAML authentication requests and the two ways of sending them to the identity provider.
 * makeAuthnRequest fills an AuthnRequest from the ServiceProvider, a destination and a fresh
 * random ID, and authnRequestXML turns it into XML text. redirectURL raw-deflates and
 * base64-encodes that XML into the destination's query, while postFormPage base64-encodes it
 * uncompressed into an HTML form that submits itself. Both senders take a request that has already
 * been made and create no ID of their own.
 */
#include "saml/authn_request.h"

#include <zlib.h>

#include <limits>

#include "crypto/crypto.h"
#include "http/types.h"
#include "http/url.h"
#include "util/time_format.h"

namespace ostrane::saml {

namespace {

// A name-ID format equal to this value is left out of the request, just like an empty one.
constexpr char kUnspecifiedNameIDFormat[] = "urn:oasis:names:tc:SAML:1.1:nameid-format:unspecified";

// Escapes the five characters that could end a quoted value or start markup.
void appendXmlEscaped(std::string& out, std::string_view s) {
  // The text is copied byte by byte, so UTF-8 sequences pass through unchanged; only the five
  // listed ASCII characters change.
  for (char c : s) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '\'') {
      out += "&apos;";
    } else {
      out.push_back(c);
    }
  }
}

void appendHtmlAttributeEscaped(std::string& out, std::string_view s) {
  out += http::htmlEscape(s);
}

// Writes ` name="value"` with the value escaped; the name is written as given, so callers pass
// only fixed attribute names.
void appendAttribute(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(' ');
  out.append(name);
  out += "=\"";
  appendXmlEscaped(out, value);
  out.push_back('"');
}

// The URL itself when it is relative or its scheme is http, https or mailto; otherwise the blocked
// action, so that e.g. a "javascript:" location cannot run in the SP's page.
std::string_view safeFormAction(std::string_view url) {
  // Without a colon, or with a "/" before the first colon, the text cannot start with a scheme and
  // is treated as relative. For example, "/a:b" is returned as is.
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(0, colon).find('/') != std::string_view::npos) {
    return url;
  }
  // The scheme is lowercased before the comparison, so "JavaScript:x" becomes "javascript" and is
  // blocked, and "HTTPS:" is allowed.
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (scheme == "http" || scheme == "https" || scheme == "mailto") {
    return url;
  }
  return kBlockedFormAction;
}

// Ends the deflate stream of its owner whatever way the function leaves.
struct DeflateStream {
  // Value-initialized, so zalloc, zfree and opaque are null, which makes zlib use its default
  // allocator.
  z_stream z{};
  // Set only after deflateInit2 succeeds, so a failed init is never followed by deflateEnd.
  bool open = false;
  ~DeflateStream() {
    if (open) {
      deflateEnd(&z);
    }
  }
};

}  // namespace

util::Result<std::string> newRequestID() {
  // 20 random bytes give 40 hex digits, so each ID is "id-" plus 40 lower-case characters, 43 in
  // all.
  util::Result<std::string> bytes = crypto::randomBytes(20);
  if (!bytes) {
    return util::fail(bytes.error());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "id-";
  // The high nibble comes first. For example, byte 0xab becomes "ab" and 0x05 becomes "05".
  for (unsigned char b : *bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0f]);
  }
  return id;
}

// A failure to get random bytes is the only way this can fail; every other field is copied from
// `sp` and `destination`.
util::Result<AuthnRequest> makeAuthnRequest(const ServiceProvider& sp,
                                            std::string_view destination) {
  util::Result<std::string> id = newRequestID();
  if (!id) {
    return util::fail(id.error());
  }
  AuthnRequest request;
  request.id = std::move(*id);
  // Taken once here; authnRequestXML writes this stored instant, so serializing the same request
  // twice gives the same IssueInstant.
  request.issueInstant = util::Time::now();
  request.destination = std::string(destination);
  request.assertionConsumerServiceURL = sp.acsURL.toString();
  // The SP's metadata URL, in canonical form, is used as its issuer name.
  request.issuer = sp.metadataURL.toString();
  request.nameIDFormat = sp.nameIDFormat;
  return request;
}

// Attributes appear in a fixed order. Only Destination, and the NameIDPolicy Format, are left out
// when they have no value. AllowCreate is always "true".
std::string authnRequestXML(const AuthnRequest& request) {
  std::string out;
  // An estimate of the usual size to avoid regrowing; longer output still works.
  out.reserve(768);
  out += "<samlp:AuthnRequest";
  appendAttribute(out, "xmlns:saml", "urn:oasis:names:tc:SAML:2.0:assertion");
  appendAttribute(out, "xmlns:samlp", "urn:oasis:names:tc:SAML:2.0:protocol");
  appendAttribute(out, "ID", request.id);
  appendAttribute(out, "Version", "2.0");
  appendAttribute(out, "IssueInstant", util::formatUtcMillisCut(request.issueInstant));
  if (!request.destination.empty()) {
    appendAttribute(out, "Destination", request.destination);
  }
  appendAttribute(out, "AssertionConsumerServiceURL", request.assertionConsumerServiceURL);
  appendAttribute(out, "ProtocolBinding", "urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST");
  out += "><saml:Issuer";
  appendAttribute(out, "Format", "urn:oasis:names:tc:SAML:2.0:nameid-format:entity");
  out.push_back('>');
  appendXmlEscaped(out, request.issuer);
  out += "</saml:Issuer><samlp:NameIDPolicy";
  if (!request.nameIDFormat.empty() && request.nameIDFormat != kUnspecifiedNameIDFormat) {
    appendAttribute(out, "Format", request.nameIDFormat);
  }
  appendAttribute(out, "AllowCreate", "true");
  out += "/></samlp:AuthnRequest>";
  return out;
}

util::Result<std::string> deflateRaw(std::string_view bytes) {
  // The input length must fit zlib's uInt, because the casts to uInt below would otherwise cut it.
  if (bytes.size() > std::numeric_limits<uInt>::max()) {
    return util::fail("deflate: input too large");
  }
  DeflateStream s;
  // A negative window size selects raw DEFLATE, as the redirect binding requires.
  if (deflateInit2(&s.z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return util::fail(std::string("deflate: ") + (s.z.msg != nullptr ? s.z.msg : "init failed"));
  }
  s.open = true;
  // The output is sized to deflateBound and then cut to the bytes actually written.
  std::string out(deflateBound(&s.z, static_cast<uLong>(bytes.size())), '\0');
  // zlib's input pointer is non-const, but deflate only reads the input.
  s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.z.avail_in = static_cast<uInt>(bytes.size());
  s.z.next_out = reinterpret_cast<Bytef*>(out.data());
  s.z.avail_out = static_cast<uInt>(out.size());
  // deflateBound leaves room for the whole stream, so one call finishes it.
  if (deflate(&s.z, Z_FINISH) != Z_STREAM_END) {
    return util::fail(std::string("deflate: ") + (s.z.msg != nullptr ? s.z.msg : "incomplete"));
  }
  out.resize(s.z.total_out);
  return out;
}

util::Result<std::string> redirectURL(const AuthnRequest& request, std::string_view relayState) {
  util::Result<http::Url> url = http::parseUrl(request.destination);
  if (!url) {
    // The parser's text already quotes the location.
    return util::fail("the IDP single sign-on location is not a valid URL: " + url.error().text());
  }
  util::Result<std::string> compressed = deflateRaw(authnRequestXML(request));
  if (!compressed) {
    return util::fail(compressed.error());
  }
  // Query pairs already in the destination are kept. The decode error of a bad pair is not
  // checked, so only pairs that decoded are carried over.
  http::Values query = http::parseQuery(url->rawQuery).values;
  // Any SAMLRequest already in the destination is replaced, not joined by a second value.
  query["SAMLRequest"] = {crypto::base64Encode(*compressed)};
  // An empty relay state adds no parameter; a RelayState already in the destination then stays as
  // it was.
  if (!relayState.empty()) {
    query["RelayState"] = {std::string(relayState)};
  }
  // encodeQuery sorts keys by byte, so for example "RelayState" comes before "SAMLRequest", and
  // lower-case keys from the destination come after both.
  url->rawQuery = http::encodeQuery(query);
  return url->toString();
}

std::string postFormPage(const AuthnRequest& request, std::string_view relayState) {
  // The POST form carries the XML base64-encoded but not deflated, unlike the redirect URL.
  const std::string samlRequest = crypto::base64Encode(authnRequestXML(request));
  std::string page;
  page.reserve(512 + samlRequest.size() + request.destination.size());
  page += "<form method=\"post\" action=\"";
  // The action is first checked against the allowed schemes, then HTML-escaped, like every value
  // put into the page.
  appendHtmlAttributeEscaped(page, safeFormAction(request.destination));
  page += "\" id=\"SAMLRequestForm\"><input type=\"hidden\" name=\"SAMLRequest\" value=\"";
  appendHtmlAttributeEscaped(page, samlRequest);
  page += "\" /><input type=\"hidden\" name=\"RelayState\" value=\"";
  appendHtmlAttributeEscaped(page, relayState);
  // The script hides the submit button and posts the form at once; the button is left so the form
  // can still be sent by hand when scripts do not run.
  page +=
      "\" /><input id=\"SAMLSubmitButton\" type=\"submit\" value=\"Submit\" /></form><script>"
      "document.getElementById('SAMLSubmitButton').style.visibility=\"hidden\";"
      "document.getElementById('SAMLRequestForm').submit();</script>";
  return page;
}

}  // namespace ostrane::saml

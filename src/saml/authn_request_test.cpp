/*
 * Checks the SAML AuthnRequest builders byte for byte: the hand-written XML document, the
 * HTTP-Redirect URL and the HTTP-POST form page. Redirect checks parse the produced URL back with
 * http::parseUrl and parseQuery, Base64-decode the SAMLRequest value and inflate it, so each one
 * compares the document the IDP would receive with authnRequestXML. fixedRequest supplies inputs
 * that never vary, so exact comparisons hold. Only the last test uses the clock and the random
 * source, checking the ID form and that 1002 IDs are all distinct.
 */
#include "saml/authn_request.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <regex>
#include <set>
#include <string>

#include "crypto/crypto.h"
#include "http/url.h"
#include "saml/testing/inflate.h"

namespace ostrane::saml {
namespace {

// A request with fixed inputs: IssueInstant 2024-03-05T14:07:09.250999Z (written .25).
AuthnRequest fixedRequest() {
  // Every field is fixed so outputs are reproducible; each test copies the request and overwrites
  // only the field it is about.
  AuthnRequest r;
  r.id = "id-00112233445566778899aabbccddeeff00112233";
  // The 250'999'000 ns fraction exercises the millisecond cut: 9.250999 s becomes 9.250, written
  // 9.25 with the trailing zero gone, as kHead expects.
  r.issueInstant = util::Time::fromCivilUtc({2024, 3, 5, 14, 7, 9, 250'999'000});
  r.destination = "https://idp.example.com/sso/post";
  r.assertionConsumerServiceURL = "https://sp.example.com/saml/acs";
  r.issuer = "https://sp.example.com/saml/metadata";
  r.nameIDFormat = "urn:oasis:names:tc:SAML:2.0:nameid-format:transient";
  return r;
}

using testing::inflateRaw;

// The query parameters of a redirect URL and the AuthnRequest it carries.
struct Redirect {
  http::Url url;
  http::Values query;
  // Stays empty when the URL or the Base64 does not decode; the EXPECTs in followRedirect have
  // already recorded that failure.
  std::string xml;
};

// Reverses redirectURL: parse the URL, split the query, Base64-decode SAMLRequest, inflate. It
// uses EXPECT because gtest's ASSERT macros return void and cannot sit in a function returning a
// value; on failure it returns what it has, so the caller's comparisons fail instead of reading
// bad data.
Redirect followRedirect(const std::string& location) {
  Redirect r;
  util::Result<http::Url> url = http::parseUrl(location);
  EXPECT_TRUE(url.has_value()) << location;
  if (!url) {
    return r;
  }
  r.url = *url;
  http::ParsedQuery q = http::parseQuery(url->rawQuery);
  // A pair that does not decode would set the error here; a URL built by redirectURL must have
  // none.
  EXPECT_FALSE(q.error.has_value());
  r.query = q.values;
  util::Result<std::string> compressed =
      crypto::base64Decode(http::firstValue(r.query, "SAMLRequest"));
  EXPECT_TRUE(compressed.has_value());
  if (compressed) {
    r.xml = inflateRaw(*compressed);
  }
  return r;
}

// The fixed opening shared by every expected document: both namespace declarations, ID, Version
// and IssueInstant, in the order and form authnRequestXML writes them; each test appends the rest,
// starting at Destination or AssertionConsumerServiceURL.
constexpr char kHead[] =
    "<samlp:AuthnRequest xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\" "
    "xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\" "
    "ID=\"id-00112233445566778899aabbccddeeff00112233\" Version=\"2.0\" "
    "IssueInstant=\"2024-03-05T14:07:09.25Z\" ";

// Shows how nameIDFormat becomes NameIDPolicy: the empty text and the SAML 1.1 unspecified URN
// both leave Format out, while any other URN is written as Format ahead of AllowCreate.
TEST(AuthnRequest, RedirectCarriesTheExactDocumentForEachNameIDFormat) {
  struct Row {
    const char* urn;
    const char* policy;
  } rows[] = {
      {"", "<samlp:NameIDPolicy AllowCreate=\"true\"/>"},
      {"urn:oasis:names:tc:SAML:1.1:nameid-format:unspecified",
       "<samlp:NameIDPolicy AllowCreate=\"true\"/>"},
      {"urn:oasis:names:tc:SAML:2.0:nameid-format:transient",
       "<samlp:NameIDPolicy Format=\"urn:oasis:names:tc:SAML:2.0:nameid-format:transient\" "
       "AllowCreate=\"true\"/>"},
      {"urn:oasis:names:tc:SAML:2.0:nameid-format:persistent",
       "<samlp:NameIDPolicy Format=\"urn:oasis:names:tc:SAML:2.0:nameid-format:persistent\" "
       "AllowCreate=\"true\"/>"},
      {"urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress",
       "<samlp:NameIDPolicy Format=\"urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress\" "
       "AllowCreate=\"true\"/>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.urn);
    AuthnRequest request = fixedRequest();
    request.destination = "https://idp.example.com/sso/redirect";
    request.nameIDFormat = row.urn;
    // The request ID doubles as the relay state, so the RelayState check at the end of the loop
    // has a known value.
    util::Result<std::string> location = redirectURL(request, request.id);
    ASSERT_TRUE(location.has_value()) << location.error().text();
    Redirect r = followRedirect(*location);
    EXPECT_EQ(r.xml, std::string(kHead) +
                         "Destination=\"https://idp.example.com/sso/redirect\" "
                         "AssertionConsumerServiceURL=\"https://sp.example.com/saml/acs\" "
                         "ProtocolBinding=\"urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST\">"
                         "<saml:Issuer Format=\"urn:oasis:names:tc:SAML:2.0:nameid-format:entity\">"
                         "https://sp.example.com/saml/metadata</saml:Issuer>" +
                         row.policy + "</samlp:AuthnRequest>");
    // Ties the decoded document to authnRequestXML, so the redirect binding adds nothing to the
    // XML.
    EXPECT_EQ(r.xml, authnRequestXML(request));
    EXPECT_EQ(http::firstValue(r.query, "RelayState"), request.id);
  }
}

// All five XML-special characters, in attribute and in text content, become &quot; &apos; &lt;
// &gt; &amp;. An empty destination drops the Destination attribute entirely instead of writing it
// empty.
TEST(AuthnRequest, EscapesValuesAndLeavesOutAnEmptyDestination) {
  AuthnRequest request = fixedRequest();
  request.destination = "";
  request.assertionConsumerServiceURL = "http://a\"b'c<d>&e/saml/acs";
  request.issuer = "http://a\"b'c<d>&e/saml/metadata";
  request.nameIDFormat = "";
  EXPECT_EQ(authnRequestXML(request),
            std::string(kHead) +
                "AssertionConsumerServiceURL=\"http://a&quot;b&apos;c&lt;d&gt;&amp;e/saml/acs\" "
                "ProtocolBinding=\"urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST\">"
                "<saml:Issuer Format=\"urn:oasis:names:tc:SAML:2.0:nameid-format:entity\">"
                "http://a&quot;b&apos;c&lt;d&gt;&amp;e/saml/metadata</saml:Issuer>"
                "<samlp:NameIDPolicy AllowCreate=\"true\"/></samlp:AuthnRequest>");
}

// Each row shows how the destination's own query is merged. SAMLRequest and RelayState replace
// every pair of that name, ";" also separates pairs, and keys sort by bytes, so "RelayState",
// "SAMLRequest" and "Zeta" all come before "alpha" because upper case sorts first. Userinfo, port,
// escaped path, fragment and opaque forms come through unchanged.
TEST(AuthnRequest, RedirectMergesTheDestinationQuery) {
  struct Row {
    const char* destination;
    // Empty means no RelayState is added, so one already in the destination is kept.
    const char* relayState;
    // The redirect URL with the SAMLRequest value shown as "*".
    const char* expected;
  } rows[] = {
      {"https://idp.example.com/sso", "id-1",
       "https://idp.example.com/sso?RelayState=id-1&SAMLRequest=*"},
      {"https://idp.example.com/sso?tenant=7", "id-1",
       "https://idp.example.com/sso?RelayState=id-1&SAMLRequest=*&tenant=7"},
      {"https://u:p@idp.example.com:8443/a/sso?tenant=7&SAMLRequest=old&RelayState=old&RelayState=x"
       "&Zeta=1;alpha=a+b#frag",
       "id-2",
       "https://u:p@idp.example.com:8443/a/sso?RelayState=id-2&SAMLRequest=*&Zeta=1&alpha=a+b&"
       "tenant=7#frag"},
      // Without a relay state the destination's own RelayState stays.
      {"https://idp.example.com/sso?RelayState=keep", "",
       "https://idp.example.com/sso?RelayState=keep&SAMLRequest=*"},
      // A pair that does not decode is dropped.
      {"https://idp.example.com/sso?bad=%zz&ok=1", "id-3",
       "https://idp.example.com/sso?RelayState=id-3&SAMLRequest=*&ok=1"},
      // Keys sort by unsigned bytes: a non-ASCII key after every ASCII one; "~" stays as it is.
      {"https://idp.example.com/sso?%C3%A9=1&z=~", "id-4",
       "https://idp.example.com/sso?RelayState=id-4&SAMLRequest=*&z=~&%C3%A9=1"},
      // Odd destinations keep their parts: no path, IPv6 host, escaped path and fragment, opaque.
      {"https://idp.example.com", "id-5", "https://idp.example.com?RelayState=id-5&SAMLRequest=*"},
      {"https://[::1]:8443/a%2Fb/sso#f%20g", "id-6",
       "https://[::1]:8443/a%2Fb/sso?RelayState=id-6&SAMLRequest=*#f%20g"},
      {"urn:idp:sso?tenant=7", "id-7", "urn:idp:sso?RelayState=id-7&SAMLRequest=*&tenant=7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.destination);
    AuthnRequest request = fixedRequest();
    request.destination = row.destination;
    util::Result<std::string> location = redirectURL(request, row.relayState);
    ASSERT_TRUE(location.has_value()) << location.error().text();

    Redirect r = followRedirect(*location);
    // Whatever the destination, the carried document is exactly authnRequestXML of the request.
    EXPECT_EQ(r.xml, authnRequestXML(request));
    // The Base64 text is form-encoded: "+", "/" and "=" never appear raw.
    const std::string encoded = http::queryEscape(http::firstValue(r.query, "SAMLRequest"));
    // Base64 uses "+", "/" and "="; each must be percent-escaped in a query, or "+" would decode
    // back as a space.
    EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos);
    std::string shown = *location;
    const size_t at = shown.find(encoded);
    ASSERT_NE(at, std::string::npos);
    // Masking the compressed payload as "*" keeps the expected URLs readable and independent of
    // the DEFLATE output.
    shown.replace(at, encoded.size(), "*");
    EXPECT_EQ(shown, row.expected);
  }
}

// The "%zz" escapes do not decode, so the destination fails to parse; the error starts with a
// fixed prefix and quotes the whole location.
TEST(AuthnRequest, RedirectRefusesALocationThatDoesNotParse) {
  AuthnRequest request = fixedRequest();
  request.destination = "https://idp.example.com/sso?x=%zz#%zz";
  util::Result<std::string> location = redirectURL(request, request.id);
  ASSERT_FALSE(location.has_value());
  EXPECT_TRUE(
      location.error().text().starts_with("the IDP single sign-on location is not a valid URL: "))
      << location.error().text();
  EXPECT_NE(location.error().text().find("https://idp.example.com/sso?x=%zz#%zz"),
            std::string::npos);
}

// Pins the whole page: the form with its fixed id, the hidden SAMLRequest and RelayState inputs, a
// submit button, and a script that hides the button and submits the form.
TEST(AuthnRequest, PostPageIsTheExactForm) {
  EXPECT_EQ(
      postFormPage(fixedRequest(), "id-00112233445566778899aabbccddeeff00112233"),
      "<form method=\"post\" action=\"https://idp.example.com/sso/post\" id=\"SAMLRequestForm\">"
      "<input type=\"hidden\" name=\"SAMLRequest\" value=\""
      "PHNhbWxwOkF1dGhuUmVxdWVzdCB4bWxuczpzYW1sPSJ1cm46b2FzaXM6bmFtZXM6dGM6U0FNTDoyLjA6YXNzZXJ0aW9u"
      "IiB4bWxuczpzYW1scD0idXJuOm9hc2lzOm5hbWVzOnRjOlNBTUw6Mi4wOnByb3RvY29sIiBJRD0iaWQtMDAxMTIyMzM0"
      "NDU1NjY3Nzg4OTlhYWJiY2NkZGVlZmYwMDExMjIzMyIgVmVyc2lvbj0iMi4wIiBJc3N1ZUluc3RhbnQ9IjIwMjQtMDMt"
      "MDVUMTQ6MDc6MDkuMjVaIiBEZXN0aW5hdGlvbj0iaHR0cHM6Ly9pZHAuZXhhbXBsZS5jb20vc3NvL3Bvc3QiIEFzc2Vy"
      "dGlvbkNvbnN1bWVyU2VydmljZVVSTD0iaHR0cHM6Ly9zcC5leGFtcGxlLmNvbS9zYW1sL2FjcyIgUHJvdG9jb2xCaW5k"
      "aW5nPSJ1cm46b2FzaXM6bmFtZXM6dGM6U0FNTDoyLjA6YmluZGluZ3M6SFRUUC1QT1NUIj48c2FtbDpJc3N1ZXIgRm9y"
      "bWF0PSJ1cm46b2FzaXM6bmFtZXM6dGM6U0FNTDoyLjA6bmFtZWlkLWZvcm1hdDplbnRpdHkiPmh0dHBzOi8vc3AuZXhh"
      "bXBsZS5jb20vc2FtbC9tZXRhZGF0YTwvc2FtbDpJc3N1ZXI+PHNhbWxwOk5hbWVJRFBvbGljeSBGb3JtYXQ9InVybjpv"
      "YXNpczpuYW1lczp0YzpTQU1MOjIuMDpuYW1laWQtZm9ybWF0OnRyYW5zaWVudCIgQWxsb3dDcmVhdGU9InRydWUiLz48"
      "L3NhbWxwOkF1dGhuUmVxdWVzdD4="
      "\" /><input type=\"hidden\" name=\"RelayState\" value=\""
      "id-00112233445566778899aabbccddeeff00112233\" />"
      "<input id=\"SAMLSubmitButton\" type=\"submit\" value=\"Submit\" /></form>"
      "<script>document.getElementById('SAMLSubmitButton').style.visibility=\"hidden\";"
      "document.getElementById('SAMLRequestForm').submit();</script>");
}

// The action is HTML-escaped ("&" as &amp;, quotes as &#34; and &#39;, angle brackets as &lt; and
// &gt;). Scheme checks ignore case, so "HTTP:" passes and "JavaScript:" is blocked, and a leading
// space does not let javascript: through. A relative path whose ":" follows a "/" has no scheme
// and is kept.
TEST(AuthnRequest, PostPageActionIsEscapedAndLimitedToWebSchemes) {
  struct Row {
    const char* destination;
    const char* action;
  } rows[] = {
      {"https://idp.example.com/sso?a=1&b='2'",
       "https://idp.example.com/sso?a=1&amp;b=&#39;2&#39;"},
      {"HTTP://idp.example.com/\"><script>x</script>",
       "HTTP://idp.example.com/&#34;&gt;&lt;script&gt;x&lt;/script&gt;"},
      {"mailto:idp@example.com", "mailto:idp@example.com"},
      {"/relative/sso:x", "/relative/sso:x"},
      {"javascript:alert(1)", "about:invalid#blocked"},
      {"JavaScript:alert(1)", "about:invalid#blocked"},
      {" javascript:alert(1)", "about:invalid#blocked"},
      {"data:text/html,<script>x</script>", "about:invalid#blocked"},
      {"vbscript:x", "about:invalid#blocked"},
  };
  for (const Row& row : rows) {
    AuthnRequest request = fixedRequest();
    request.destination = row.destination;
    // A relay state holding every special character shows that the hidden input's value is escaped
    // the same way as the action.
    const std::string page = postFormPage(request, "r&\"<>'");
    EXPECT_TRUE(page.starts_with(std::string("<form method=\"post\" action=\"") + row.action +
                                 "\" id=\"SAMLRequestForm\">"))
        << page;
    EXPECT_NE(page.find("name=\"RelayState\" value=\"r&amp;&#34;&lt;&gt;&#39;\" />"),
              std::string::npos)
        << page;
  }
}

// Checks that the URLs and the format are copied from the ServiceProvider, that issueInstant lies
// between two clock reads, and that every ID is "id-" plus 40 lower-case hex digits.
TEST(AuthnRequest, MakeTakesTheServiceProvidersSettingsAndAFreshId) {
  ServiceProvider sp;
  // The port appears in the issuer and ACS strings checked below, showing the URLs are written out
  // whole.
  sp.metadataURL = *http::parseUrl("https://sp.example.com:8443/saml/metadata");
  sp.acsURL = *http::parseUrl("https://sp.example.com:8443/saml/acs");
  sp.nameIDFormat = "urn:oasis:names:tc:SAML:2.0:nameid-format:persistent";

  const util::Time before = util::Time::now();
  util::Result<AuthnRequest> a = makeAuthnRequest(sp, "https://idp.example.com/sso");
  util::Result<AuthnRequest> b = makeAuthnRequest(sp, "https://idp.example.com/sso");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->destination, "https://idp.example.com/sso");
  EXPECT_EQ(a->issuer, "https://sp.example.com:8443/saml/metadata");
  EXPECT_EQ(a->assertionConsumerServiceURL, "https://sp.example.com:8443/saml/acs");
  EXPECT_EQ(a->nameIDFormat, "urn:oasis:names:tc:SAML:2.0:nameid-format:persistent");
  // Bracketing the time between two clock reads avoids a fixed expectation; EXPECT_LE also accepts
  // equal times.
  EXPECT_LE(before, a->issueInstant);
  EXPECT_LE(a->issueInstant, util::Time::now());

  const std::regex idForm("id-[0-9a-f]{40}");
  EXPECT_TRUE(std::regex_match(a->id, idForm)) << a->id;
  // Seeded with the IDs of both made requests, so a clash with either one also shows up.
  std::set<std::string> ids{a->id, b->id};
  for (int i = 0; i < 1000; ++i) {
    util::Result<std::string> id = newRequestID();
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(std::regex_match(*id, idForm)) << *id;
    ids.insert(*id);
  }
  // 1000 fresh IDs plus the 2 from makeAuthnRequest: a set of 1002 entries means no ID repeated.
  EXPECT_EQ(ids.size(), 1002u);
}

}  // namespace
}  // namespace ostrane::saml

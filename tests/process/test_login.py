"""Login start and SP metadata through the real binary: the redirect and form deliveries of the
AuthnRequest, the request-ID cache limit, the IdP-only initiation, and the metadata download, over
TCP and over the Unix socket."""

import base64
import json
import os
import re
import urllib.parse
import zlib
from datetime import datetime, timedelta, timezone

import pytest

from form_page import FormParser

SECRET = "s3cret"
# The Host header is what the SP builds its public URLs from when no base header is given.
AUTH = {"X-Saml-Secret": SECRET, "Host": "sp.test"}

REDIRECT_LOCATION = "https://idp.example.com/sso/redirect?tenant=7&RelayState=stale"
POST_LOCATION = 'https://idp.example.com/sso/post?tenant=7&x="'

ID_RE = r"id-[0-9a-f]{40}"
INSTANT_RE = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{0,2}[1-9])?Z"


def idp_metadata(testdata_dir):
    return os.path.join(testdata_dir, "login", "idp-metadata.xml")


def pem_body(path):
    with open(path) as f:
        return "".join(line.strip() for line in f if not line.startswith("-----"))


def parse_instant(text):
    m = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d{1,9}))?Z", text)
    assert m, text
    t = datetime.strptime(m.group(1), "%Y-%m-%dT%H:%M:%S").replace(tzinfo=timezone.utc)
    frac = (m.group(2) or "").ljust(9, "0")
    return t + timedelta(microseconds=int(frac) / 1000)


def authn_request(request_id, instant, destination, acs, issuer, policy):
    return (
        '<samlp:AuthnRequest xmlns:saml="urn:oasis:names:tc:SAML:2.0:assertion" '
        'xmlns:samlp="urn:oasis:names:tc:SAML:2.0:protocol" '
        f'ID="{request_id}" Version="2.0" IssueInstant="{instant}" Destination="{destination}" '
        f'AssertionConsumerServiceURL="{acs}" '
        'ProtocolBinding="urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST">'
        '<saml:Issuer Format="urn:oasis:names:tc:SAML:2.0:nameid-format:entity">'
        f"{issuer}</saml:Issuer>{policy}</samlp:AuthnRequest>")


def check_request_xml(xml, request_id, destination, acs="http://sp.test/saml/acs",
                      issuer="http://sp.test/saml/metadata",
                      policy='<samlp:NameIDPolicy AllowCreate="true"/>'):
    m = re.search(r' IssueInstant="([^"]*)"', xml)
    assert m and re.fullmatch(INSTANT_RE, m.group(1)), xml
    issued = parse_instant(m.group(1))
    assert abs(datetime.now(timezone.utc) - issued) < timedelta(minutes=1)
    assert xml == authn_request(request_id, m.group(1), destination, acs, issuer, policy)


def redirect_parts(resp):
    """The RelayState and the inflated AuthnRequest of a redirect answer."""
    assert resp.status == 301, resp
    location = resp.headers["Location"]
    url = urllib.parse.urlsplit(location)
    assert (url.scheme, url.netloc, url.path) == ("https", "idp.example.com", "/sso/redirect")
    pairs = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
    assert [k for k, _ in pairs] == ["RelayState", "SAMLRequest", "tenant"], location
    query = dict(pairs)
    assert query["tenant"] == "7"
    assert re.fullmatch(ID_RE, query["RelayState"]), location
    xml = zlib.decompress(base64.b64decode(query["SAMLRequest"], validate=True), -15).decode()
    return query["RelayState"], xml


def json_error(text):
    return json.dumps({"attributes": None, "state": "", "error": text},
                      separators=(",", ":")).encode()


@pytest.mark.parametrize("unix", [False, True], ids=["tcp", "unix"])
def test_login_start_redirects_to_the_idp_with_the_request(start_sp, testdata_dir, unix):
    sp = start_sp("--idp-metadata-path", idp_metadata(testdata_dir), secret=SECRET, unix=unix)
    resp = sp.request("GET", "/saml?state=%3Cscript%3Eabc", headers=AUTH)
    request_id, xml = redirect_parts(resp)
    check_request_xml(xml, request_id,
                      "https://idp.example.com/sso/redirect?tenant=7&amp;RelayState=stale")
    location = resp.headers["Location"]
    assert resp.body == (f'<a href="{location.replace("&", "&amp;")}">Moved Permanently</a>.\n\n'
                         ).encode()
    # The state stays with the SP.
    assert "script" not in location and b"script" not in resp.body

    # A second login gets a new ID.
    other_id, _ = redirect_parts(sp.request("GET", "/saml/", headers=AUTH))
    assert other_id != request_id

    lines = re.findall(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$", sp.stdout(), re.M)
    assert lines == ["SAML request received with path /saml",
                     "Creating authentication request",
                     "Returning authentication request as redirect",
                     "SAML request received with path /saml/",
                     "Creating authentication request",
                     "Returning authentication request as redirect"]


def test_login_start_by_form_with_post_binding(start_sp, testdata_dir):
    sp = start_sp("--idp-metadata-path", idp_metadata(testdata_dir), "--idp-post-binding",
                  "--sp-name-id-format", "emailaddress", secret=SECRET)
    resp = sp.request("GET", "/saml?state=abc",
                      headers=dict(AUTH, **{"X-Saml-Base-Uri": "https://a\"b<c>&d'e.example/x?y"}))
    assert resp.status == 200, resp
    assert resp.headers["Content-Type"] == "text/html"
    assert b"abc" not in resp.body
    form = FormParser()
    form.feed(resp.text)
    assert form.action == POST_LOCATION
    assert re.fullmatch(ID_RE, form.fields["RelayState"])
    xml = base64.b64decode(form.fields["SAMLRequest"], validate=True).decode()
    check_request_xml(
        xml, form.fields["RelayState"], "https://idp.example.com/sso/post?tenant=7&amp;x=&quot;",
        acs="https://a&quot;b&lt;c&gt;&amp;d&apos;e.example/saml/acs",
        issuer="https://a&quot;b&lt;c&gt;&amp;d&apos;e.example/saml/metadata",
        policy='<samlp:NameIDPolicy Format="urn:oasis:names:tc:SAML:1.1:nameid-format:'
               'emailAddress" AllowCreate="true"/>')
    assert resp.text.endswith(
        '<input id="SAMLSubmitButton" type="submit" value="Submit" /></form><script>'
        "document.getElementById('SAMLSubmitButton').style.visibility=\"hidden\";"
        "document.getElementById('SAMLRequestForm').submit();</script>")
    assert "Returning authentication request as POST" in sp.stdout()


def test_idp_initiation_only_redirects(start_sp, testdata_dir):
    sp = start_sp("--idp-metadata-path", idp_metadata(testdata_dir), "--sso-initiation", "idp",
                  "--idp-post-binding", secret=SECRET)
    resp = sp.request("GET", "/saml?state=abc", headers=AUTH)
    assert resp.status == 301, resp
    assert resp.headers["Location"] == REDIRECT_LOCATION
    assert "Creating authentication request" not in sp.stdout()


def test_the_thousand_and_first_open_login_is_refused(start_sp, testdata_dir):
    sp = start_sp("--idp-metadata-path", idp_metadata(testdata_dir), secret=SECRET)
    conn = sp.connection()
    try:
        for i in range(1000):
            conn.request("GET", f"/saml?state={i}", headers=AUTH)
            resp = conn.getresponse()
            resp.read()
            assert resp.status == 301, i
        conn.request("GET", "/saml?state=late", headers=AUTH)
        resp = conn.getresponse()
        assert resp.status == 200
        assert resp.getheader("Location") is None
        assert resp.read() == json_error("too many open authentication requests")
    finally:
        conn.close()
    assert ("SAML handling error trying to log in: too many open authentication requests"
            in sp.stderr())
    # The other routes go on working.
    assert sp.request("GET", "/saml/metadata", headers=AUTH).status == 200


METADATA = (
    '<?xml version="1.0" encoding="utf-8"?>\n'
    '<EntityDescriptor xmlns="urn:oasis:names:tc:SAML:2.0:metadata" validUntil="{rounded}" '
    'entityID="{base}/saml/metadata">\n'
    '  <SPSSODescriptor xmlns="urn:oasis:names:tc:SAML:2.0:metadata" validUntil="{precise}" '
    'protocolSupportEnumeration="urn:oasis:names:tc:SAML:2.0:protocol" '
    'AuthnRequestsSigned="false" WantAssertionsSigned="true">\n'
    "{keys}{formats}"
    '    <AssertionConsumerService Binding="urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST" '
    'Location="{base}/saml/acs" index="1"></AssertionConsumerService>\n'
    "  </SPSSODescriptor>\n"
    "</EntityDescriptor>\n")

ENCRYPTION_KEY = (
    '    <KeyDescriptor use="encryption">\n'
    '      <KeyInfo xmlns="http://www.w3.org/2000/09/xmldsig#">\n'
    "        <X509Data>\n"
    "          <X509Certificate>{cert}</X509Certificate>\n"
    "        </X509Data>\n"
    "      </KeyInfo>\n"
    '      <EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes128-cbc">'
    "</EncryptionMethod>\n"
    '      <EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes192-cbc">'
    "</EncryptionMethod>\n"
    '      <EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes256-cbc">'
    "</EncryptionMethod>\n"
    '      <EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#rsa-oaep-mgf1p">'
    "</EncryptionMethod>\n"
    "    </KeyDescriptor>\n")


def check_metadata(body, base, keys="", formats=""):
    before = datetime.now(timezone.utc)
    text = body.decode()
    m = re.search(r'<EntityDescriptor [^>]* validUntil="([^"]*)"', text)
    n = re.search(r'<SPSSODescriptor [^>]* validUntil="([^"]*)"', text)
    assert m and n, text
    rounded, precise = m.group(1), n.group(1)
    assert re.fullmatch(r"[^.]*(\.\d{0,2}[1-9])?Z", rounded), rounded
    assert re.fullmatch(r"[^.]*(\.\d{0,8}[1-9])?Z", precise), precise
    assert abs(parse_instant(rounded) - parse_instant(precise)) <= timedelta(microseconds=500)
    assert abs(parse_instant(precise) - (before + timedelta(hours=48))) < timedelta(minutes=1)
    assert text == METADATA.format(rounded=rounded, precise=precise, base=base, keys=keys,
                                   formats=formats)


@pytest.mark.parametrize("unix", [False, True], ids=["tcp", "unix"])
def test_metadata_download_and_inline_view(start_sp, testdata_dir, unix):
    login = os.path.join(testdata_dir, "login")
    sp = start_sp("--idp-metadata-path", idp_metadata(testdata_dir),
                  "--sp-encryption-cert-path", os.path.join(login, "sp-cert.pem"),
                  "--sp-encryption-key-path", os.path.join(login, "sp-key.pem"),
                  "--sp-name-id-format", "persistent", secret=SECRET, unix=unix)
    keys = ENCRYPTION_KEY.format(cert=pem_body(os.path.join(login, "sp-cert.pem")))
    formats = "    <NameIDFormat>urn:oasis:names:tc:SAML:2.0:nameid-format:persistent</NameIDFormat>\n"

    for query, inline in [("", False), ("?view=", False), ("?view=1", True), ("?view=0", True)]:
        resp = sp.request("GET", "/saml/metadata" + query, headers=AUTH)
        assert resp.status == 200, resp
        assert resp.headers["Content-Length"] == str(len(resp.body))
        if inline:
            assert resp.headers["Content-Type"] == "application/xml; charset=utf-8"
            assert resp.headers["Content-Disposition"] is None
        else:
            assert resp.headers["Content-Type"] == "application/samlmetadata+xml; charset=utf-8"
            assert (resp.headers["Content-Disposition"] ==
                    'attachment; filename="korvane-metadata.xml"')
        check_metadata(resp.body, "http://sp.test", keys=keys, formats=formats)
    # Nothing is logged on success beyond the request line.
    assert "error" not in sp.stderr()


def test_metadata_escapes_a_hostile_base_url(start_sp, testdata_dir):
    sp = start_sp("--idp-metadata-path", idp_metadata(testdata_dir), secret=SECRET)
    resp = sp.request("GET", "/saml/metadata",
                      headers=dict(AUTH, **{"X-Saml-Base-Uri": "http://a\"b<c>&d'e.example:81/p?q"}))
    assert resp.status == 200, resp
    check_metadata(resp.body, "http://a&#34;b&lt;c&gt;&amp;d&#39;e.example:81")

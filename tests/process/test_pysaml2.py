"""Interoperability with an independent SAML implementation: pysaml2, acting as the IdP and
configured from the SP's own metadata document, accepts the AuthnRequest that the real binary
sends by the HTTP-Redirect binding and by the HTTP-POST binding."""

import os
import subprocess
import urllib.parse

import pytest

saml2 = pytest.importorskip("saml2")
from saml2 import BINDING_HTTP_POST, BINDING_HTTP_REDIRECT  # noqa: E402
from saml2.config import IdPConfig  # noqa: E402
from saml2.metadata import entity_descriptor  # noqa: E402
from saml2.saml import NAMEID_FORMAT_PERSISTENT, NAMEID_FORMAT_TRANSIENT  # noqa: E402
from saml2.server import Server  # noqa: E402

from form_page import FormParser

SECRET = "s3cret"
# The Host header is what the SP builds its public URLs from when no base header is given.
AUTH = {"X-Saml-Secret": SECRET, "Host": "sp.test"}
IDP_ENTITY_ID = "https://idp.example.com/idp"
REDIRECT_SSO = "https://idp.example.com/sso/redirect?tenant=7"
POST_SSO = "https://idp.example.com/sso/post"
SP_ENTITY_ID = "http://sp.test/saml/metadata"
SP_ACS = "http://sp.test/saml/acs"


def idp_config(tmp_path, sp_metadata=None):
    key, cert = tmp_path / "idp-key.pem", tmp_path / "idp-cert.pem"
    if not key.exists():
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=idp.example.com", "-keyout", str(key), "-out", str(cert)],
                       check=True, capture_output=True)
    conf = {
        "entityid": IDP_ENTITY_ID,
        "service": {"idp": {
            "endpoints": {"single_sign_on_service": [(REDIRECT_SSO, BINDING_HTTP_REDIRECT),
                                                     (POST_SSO, BINDING_HTTP_POST)]},
            "name_id_format": [NAMEID_FORMAT_PERSISTENT, NAMEID_FORMAT_TRANSIENT],
            "want_authn_requests_signed": False,
        }},
        "key_file": str(key),
        "cert_file": str(cert),
        "xmlsec_binary": "/usr/bin/xmlsec1",
        "accepted_time_diff": 60,
    }
    if sp_metadata is not None:
        conf["metadata"] = {"inline": [sp_metadata]}
    config = IdPConfig()
    config.load(conf)
    return config


@pytest.fixture
def peer(start_sp, testdata_dir, tmp_path):
    """Starts the SP against pysaml2's IdP metadata and returns a function that starts it with
    more options, together with the IdP built from the SP's metadata."""
    md_path = tmp_path / "idp-metadata.xml"
    md_path.write_text(str(entity_descriptor(idp_config(tmp_path))))
    cert_path = os.path.join(testdata_dir, "login", "sp-cert.pem")
    key_path = os.path.join(testdata_dir, "login", "sp-key.pem")

    def start(*extra):
        sp = start_sp("--idp-metadata-path", md_path, "--sp-name-id-format", "persistent",
                      "--sp-encryption-cert-path", cert_path, "--sp-encryption-key-path",
                      key_path, *extra, secret=SECRET)
        resp = sp.request("GET", "/saml/metadata", headers=AUTH)
        assert resp.status == 200, resp
        return sp, Server(config=idp_config(tmp_path, resp.text))

    return start


def check_accepted(idp, parsed, relay_state):
    request = parsed.message
    assert request.id == relay_state
    assert request.issuer.text == SP_ENTITY_ID
    assert request.assertion_consumer_service_url == SP_ACS
    assert request.protocol_binding == BINDING_HTTP_POST
    assert request.name_id_policy.format == NAMEID_FORMAT_PERSISTENT
    assert request.name_id_policy.allow_create == "true"
    # The IdP answers where the SP's metadata says, to the request it received.
    args = idp.response_args(request)
    assert args["destination"] == SP_ACS
    assert args["in_response_to"] == relay_state
    assert args["binding"] == BINDING_HTTP_POST


def test_idp_reads_the_sp_metadata(peer, testdata_dir):
    _, idp = peer()
    assert idp.metadata.assertion_consumer_service(SP_ENTITY_ID, BINDING_HTTP_POST)[0][
        "location"] == SP_ACS
    certs = idp.metadata.certs(SP_ENTITY_ID, "spsso", "encryption")
    with open(os.path.join(testdata_dir, "login", "sp-cert.pem")) as f:
        body = "".join(line.strip() for line in f if not line.startswith("-----"))
    # pysaml2 breaks the Base64 text into lines of its own.
    assert ["".join(c.split()) for c in certs] == [body]
    assert idp.metadata.certs(SP_ENTITY_ID, "spsso", "signing") == []
    sso = idp.metadata[SP_ENTITY_ID]["spsso_descriptor"]
    assert [f["text"] for f in sso[0]["name_id_format"]] == [NAMEID_FORMAT_PERSISTENT]
    assert sso[0]["want_assertions_signed"] == "true"


def test_idp_accepts_the_redirect_binding(peer):
    sp, idp = peer()
    resp = sp.request("GET", "/saml?state=abc", headers=AUTH)
    assert resp.status == 301, resp
    url = urllib.parse.urlsplit(resp.headers["Location"])
    assert urllib.parse.urlunsplit((url.scheme, url.netloc, url.path, "", "")) == \
        "https://idp.example.com/sso/redirect"
    query = urllib.parse.parse_qs(url.query)
    assert query["tenant"] == ["7"]
    parsed = idp.parse_authn_request(query["SAMLRequest"][0], BINDING_HTTP_REDIRECT)
    assert parsed.message.destination == REDIRECT_SSO
    check_accepted(idp, parsed, query["RelayState"][0])


def test_idp_accepts_the_post_binding(peer):
    sp, idp = peer("--idp-post-binding")
    resp = sp.request("GET", "/saml?state=abc", headers=AUTH)
    assert resp.status == 200, resp
    form = FormParser()
    form.feed(resp.text)
    assert form.action == POST_SSO
    parsed = idp.parse_authn_request(form.fields["SAMLRequest"], BINDING_HTTP_POST)
    assert parsed.message.destination == POST_SSO
    check_accepted(idp, parsed, form.fields["RelayState"])

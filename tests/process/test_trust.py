"""IDP metadata and key material through the real binary: the metadata URL against a real HTTP
server on loopback (200, 404, a redirect, a server that never answers), URL over path, the error
replies when metadata cannot be had, the base-URL header, and certificate or key paths that name
no regular file.

A request for a path below the base that is no endpoint (/saml/other) gets 404 only after the IDP
metadata and the keys were obtained, so its 404 shows that they were; a failure shows instead as
the JSON error record.

OSTRANE_SAML_TEST_METADATA_TIMEOUT_MS shortens the binary's overall time-out of metadata fetches
(60 s otherwise); it exists for these tests only.
"""

import http.server
import json
import os
import re
import socket
import threading

import pytest

SECRET = "s3cret"
AUTH = {"X-Saml-Secret": SECRET, "Host": "sp.test"}


class MetadataServer:
    """A real HTTP server on 127.0.0.1 in a thread, serving canned metadata answers."""

    def __init__(self, metadata):
        self.paths = []
        self.release = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, status, body=b"", headers=()):
                self.send_response(status)
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                outer.paths.append(self.path)
                if self.path == "/md":
                    self.answer(200, metadata, [("Content-Type", "application/xml")])
                elif self.path == "/moved":
                    self.answer(301, b"", [("Location", "/md")])
                elif self.path == "/hang":
                    # Accepts the request and never answers, until the test ends.
                    outer.release.wait(60)
                else:
                    self.answer(404, b"404 page not found\n")

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}{path}"

    def stop(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()


@pytest.fixture
def trust_dir(testdata_dir):
    return os.path.join(testdata_dir, "trust")


@pytest.fixture
def md_server(trust_dir):
    with open(os.path.join(trust_dir, "idp_metadata.xml"), "rb") as f:
        server = MetadataServer(f.read())
    yield server
    server.stop()


def closed_port():
    """A loopback port on which nothing listens."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def error_record(resp):
    """The error text of a JSON error record, after checking the record's form."""
    assert resp.status == 200, resp
    assert resp.headers["Content-Type"] == "application/json"
    record = json.loads(resp.body)
    assert list(record) == ["attributes", "state", "error"]
    assert record["attributes"] is None and record["state"] == ""
    return record["error"]


def assert_not_found(resp):
    assert (resp.status, resp.text) == (404, "404 page not found\n"), resp


def test_metadata_url_answers(start_sp, md_server):
    sp = start_sp("--idp-metadata-url", md_server.url("/md"), secret=SECRET)
    assert_not_found(sp.request("GET", "/saml/other", headers=AUTH))
    assert_not_found(sp.request("GET", "/saml/other", headers=AUTH))
    # Fetched afresh for every request.
    assert md_server.paths == ["/md", "/md"]

    redirected = start_sp("--idp-metadata-url", md_server.url("/moved"), secret=SECRET)
    assert_not_found(redirected.request("GET", "/saml/other", headers=AUTH))
    assert md_server.paths[2:] == ["/moved", "/md"]

    missing = start_sp("--idp-metadata-url", md_server.url("/missing"), secret=SECRET)
    for path in ["/saml", "/saml/other"]:
        assert error_record(missing.request("GET", path, headers=AUTH)) == \
            "Loading the metadata returned a HTTP status 404"
    assert "SAML handling error trying to determine IDP metadata: " \
        "Loading the metadata returned a HTTP status 404\n" in missing.stderr()


def test_url_is_preferred_over_path(start_sp, md_server, trust_dir, tmp_path):
    broken = tmp_path / "broken.xml"
    broken.write_text("<EntitiesDescriptor/>")
    sp = start_sp("--idp-metadata-url", md_server.url("/md"), "--idp-metadata-path", broken,
                  secret=SECRET)
    assert_not_found(sp.request("GET", "/saml/other", headers=AUTH))

    sp = start_sp("--idp-metadata-url", md_server.url("/missing"), "--idp-metadata-path",
                  os.path.join(trust_dir, "idp_metadata.xml"), secret=SECRET)
    assert error_record(sp.request("GET", "/saml/other", headers=AUTH)) == \
        "Loading the metadata returned a HTTP status 404"


def test_a_server_that_never_answers_holds_a_request_only_until_the_time_out(start_sp, md_server):
    url = md_server.url("/hang")
    sp = start_sp("--idp-metadata-url", url, secret=SECRET,
                  env={"OSTRANE_SAML_TEST_METADATA_TIMEOUT_MS": "500"})
    err = error_record(sp.request("GET", "/saml/other", headers=AUTH, timeout=30))
    assert err.startswith(f'Get "{url}": Operation timed out after '), err
    # The process keeps serving.
    assert sp.request("GET", "/saml", headers=AUTH, timeout=30).status == 200


def test_unreachable_metadata(start_sp):
    url = f"http://127.0.0.1:{closed_port()}/md"
    sp = start_sp("--idp-metadata-url", url, secret=SECRET)
    for method, path in [("GET", "/saml"), ("GET", "/saml/other"), ("POST", "/saml/acs")]:
        err = error_record(sp.request(method, path, headers=AUTH))
        assert err.startswith(f'Get "{url}": '), err
    for method, path in [("GET", "/saml/metadata"), ("POST", "/saml/metadata/")]:
        resp = sp.request(method, path, headers=AUTH)
        assert (resp.status, resp.text) == (500, "Unable to obtain metadata\n")
        assert resp.headers["Content-Type"] == "text/plain; charset=utf-8"


def test_malformed_base_header(start_sp, trust_dir):
    sp = start_sp("--idp-metadata-path", os.path.join(trust_dir, "idp_metadata.xml"),
                  secret=SECRET)
    resp = sp.request("GET", "/saml/other",
                      headers={**AUTH, "X-Saml-Base-Uri": "https://public.test/%zz"})
    err = error_record(resp)
    assert err
    assert f"SAML handling error trying to parse 'https://public.test/%zz' as a URL: {err}\n" \
        in sp.stderr()
    resp = sp.request("GET", "/saml/metadata",
                      headers={**AUTH, "X-Saml-Base-Uri": "http://public.test:port"})
    assert (resp.status, resp.text) == (500, "Unable to obtain metadata\n")


@pytest.mark.parametrize("base, entity_id, acs", [
    ("https://public.test:9443/ignored/path?q=1", "https://public.test:9443/saml/metadata",
     "https://public.test:9443/saml/acs"),
    ("public.test", "/saml/metadata", "/saml/acs"),
    ("", "http://sp.test:8080/saml/metadata", "http://sp.test:8080/saml/acs"),
])
def test_base_header_decides_the_public_urls(start_sp, trust_dir, base, entity_id, acs):
    sp = start_sp("--idp-metadata-path", os.path.join(trust_dir, "idp_metadata.xml"),
                  secret=SECRET)
    headers = {**AUTH, "Host": "sp.test:8080"}
    if base:
        headers["X-Saml-Base-Uri"] = base
    resp = sp.request("GET", "/saml/metadata", headers=headers)
    assert resp.status == 200, resp
    assert f'entityID="{entity_id}"' in resp.text
    assert f'Location="{acs}"' in resp.text


def test_certificate_and_key_paths_that_are_no_regular_file(start_sp, trust_dir, tmp_path):
    fifo = tmp_path / "cert.fifo"
    os.mkfifo(fifo)
    md = os.path.join(trust_dir, "idp_metadata.xml")
    sp = start_sp("--idp-metadata-path", md, "--sp-encryption-cert-path", fifo, secret=SECRET)
    for _ in range(2):
        assert error_record(sp.request("GET", "/saml/other", headers=AUTH, timeout=30)) == \
            f"Unexpected error trying to read {fifo}: read {fifo}: not a regular file"

    sp = start_sp("--idp-metadata-path", md, "--sp-encryption-key-path", tmp_path, secret=SECRET)
    assert error_record(sp.request("GET", "/saml/other", headers=AUTH)) == \
        f"read {tmp_path}: Is a directory"
    assert f"SAML handling error trying to encryption error: read {tmp_path}: Is a directory\n" \
        in sp.stderr()

    sp = start_sp("--idp-metadata-path", md, "--sp-encryption-key-path",
                  os.path.join(trust_dir, "sp.key"), "--sp-encryption-cert-path",
                  os.path.join(trust_dir, "sp.crt"), secret=SECRET)
    assert_not_found(sp.request("GET", "/saml/other", headers=AUTH))


@pytest.mark.parametrize("debug", [False, True])
def test_flow_line_names_the_decoded_path_on_the_stream_debug_picks(start_sp, trust_dir, debug):
    args = ["--idp-metadata-path", os.path.join(trust_dir, "idp_metadata.xml")]
    sp = start_sp(*args, *(["--debug"] if debug else []), secret=SECRET)
    assert_not_found(sp.request("GET", "/saml/a%20b", headers=AUTH))
    line = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d SAML request received with path /saml/a b$",
                      re.M)
    # With --debug the very first request's line already goes to standard error.
    flow, other = (sp.stderr(), sp.stdout()) if debug else (sp.stdout(), sp.stderr())
    assert len(line.findall(flow)) == 1, flow
    assert "SAML request received" not in other


def test_name_id_format_warning_is_one_line_on_standard_error(start_sp, trust_dir, tmp_path):
    with open(os.path.join(trust_dir, "idp_metadata.xml"), encoding="utf-8") as f:
        md = f.read()
    # The IDP offers transient and unspecified, not the persistent format asked for.
    md = md.replace("urn:oasis:names:tc:SAML:2.0:nameid-format:persistent",
                    "urn:oasis:names:tc:SAML:2.0:nameid-format:transient")
    md = md.replace("urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress",
                    "urn:oasis:names:tc:SAML:1.1:nameid-format:unspecified")
    path = tmp_path / "idp.xml"
    path.write_text(md, encoding="utf-8")
    sp = start_sp("--idp-metadata-path", path, "--sp-name-id-format", "persistent",
                  secret=SECRET)
    assert_not_found(sp.request("GET", "/saml/other", headers=AUTH))
    warning = ("Warning: The IDP does not specify 'persistent' as requested by Ostrane but it can "
               "return an 'unspecified' format. You may need to change your configuration.\n")
    assert re.fullmatch(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d " + re.escape(warning), sp.stderr()), \
        sp.stderr()
    assert "Warning" not in sp.stdout()

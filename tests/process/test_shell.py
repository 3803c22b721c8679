"""The process as Ostrane sees it: start-up lines and exit statuses, the two kinds of listener, the
router and the shared-secret gate, and the HTTP server's handling of awkward clients."""

import os
import resource
import socket
import stat
import tempfile
import time

import pytest

PLAIN_HEADERS = {
    "Content-Type": "text/plain; charset=utf-8",
    "X-Content-Type-Options": "nosniff",
}


def assert_plain(resp, status, text):
    assert resp.status == status, resp
    for k, v in PLAIN_HEADERS.items():
        assert resp.headers[k] == v
    assert resp.body == (text + "\n").encode()


def wait_for(predicate, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def stale_socket(path):
    """Leaves a socket file at `path` with nobody listening, as a killed earlier run does."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()
    assert stat.S_ISSOCK(os.lstat(path).st_mode)


def read_response_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode(), rest


# --- start-up, listeners and exit statuses ---------------------------------------------------

def test_tcp_listener_prints_its_port_and_serves_ipv4_and_ipv6(start_sp):
    sp = start_sp()
    assert sp.stdout() == f"Now listening on port {sp.port} ...\n"
    assert_plain(sp.request("GET", "/other"), 404, "404 page not found")
    try:
        s = socket.create_connection(("::1", sp.port), timeout=5)
    except OSError:
        pytest.skip("no IPv6 loopback on this host")
    with s:
        s.sendall(b"GET /other HTTP/1.1\r\nHost: sp.test\r\nConnection: close\r\n\r\n")
        head, _ = read_response_head(s)
    assert head.startswith("HTTP/1.1 404 Not Found\r\n")


def test_unix_listener_prints_nothing_and_replaces_a_stale_socket(start_sp):
    path = os.path.join(tempfile.mkdtemp(prefix="ostrane-"), "sp.sock")
    stale_socket(path)
    sp = start_sp(unix=True, socket_path=path)
    assert sp.stdout() == ""
    assert sp.stderr() == ""
    assert_plain(sp.request("GET", "/other"), 404, "404 page not found")
    assert_plain(sp.request("GET", "/saml"), 403, "Forbidden")


def test_port_wins_over_socket_path_which_is_left_untouched(start_sp):
    first = start_sp(unix=True)
    before = os.lstat(first.socket_path)
    first.stop()
    sp = start_sp(env={"KV_SERVER_SAML_SOCKET_PATH": first.socket_path})
    assert sp.stdout() == f"Now listening on port {sp.port} ...\n"
    after = os.lstat(first.socket_path)
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    assert sp.request("GET", "/other").status == 404


def test_empty_secret_warns_once_before_the_port_line(start_sp):
    sp = start_sp(secret="")
    sp.request("GET", "/saml")
    assert sp.stdout().startswith(
        f"Warning: SAML secret is not defined\nNow listening on port {sp.port} ...\n")
    assert sp.stdout().count("Warning") == 1
    unix = start_sp(unix=True, secret=None)
    assert unix.stdout() == "Warning: SAML secret is not defined\n"


def test_default_port_is_8000(start_sp):
    # Port 0 is the same as no port (the fixture would add a free one when none is given).
    sp = start_sp("--listen-port", "0", wait=False)
    assert wait_for(lambda: "Now listening" in sp.stdout())
    assert sp.stdout() == "Now listening on port 8000 ...\n"
    # Port 8000 may belong to someone else on this machine: then the failure is the normal one.
    if not sp.alive():
        assert "Problem starting HTTP listener: listen tcp :8000: bind:" in sp.stderr()


def test_unix_socket_failures_exit_1_and_leave_other_files_alone(run_sp, tmp_path):
    regular = tmp_path / "not-a-socket"
    regular.write_text("precious")
    missing = tmp_path / "no" / "such" / "dir" / "sp.sock"
    cases = [
        (regular, f"\ncan't open unix socket: listen unix {regular}: bind: Address already in use\n"),
        (missing, f"\ncan't open unix socket: listen unix {missing}: bind: No such file or directory\n"),
    ]
    for path, stderr in cases:
        r = run_sp(secret="s", socket_path=str(path))
        assert (r.returncode, r.stdout, r.stderr) == (1, "", stderr)
    assert regular.read_text() == "precious"


@pytest.mark.parametrize("port,reason", [
    ("-1", "listen tcp: address -1: invalid port"),
    ("65536", "listen tcp: address 65536: invalid port"),
])
def test_invalid_port_exits_1_after_the_port_line(run_sp, port, reason):
    r = run_sp("--listen-port", port, secret="s")
    assert r.returncode == 1
    assert r.stdout == f"Now listening on port {port} ...\n"
    assert r.stderr == f"\nProblem starting HTTP listener: {reason}\n"


def test_port_in_use_exits_1_after_the_port_line(run_sp, start_sp):
    busy = start_sp()
    r = run_sp("--listen-port", busy.port, secret="s")
    assert r.returncode == 1
    assert r.stdout == f"Now listening on port {busy.port} ...\n"
    assert r.stderr == (f"\nProblem starting HTTP listener: listen tcp :{busy.port}: "
                        "bind: Address already in use\n")
    assert busy.request("GET", "/other").status == 404


def test_rejected_command_line_exits_0_without_listening(run_sp, tmp_path):
    path = tmp_path / "sp.sock"
    r = run_sp("--sp-name-id-format", "EmailAddress", secret="", socket_path=str(path))
    assert r.returncode == 0
    assert r.stdout == ""
    assert r.stderr.startswith("Error: Unknown NameID Format option: EmailAddress\n")
    assert not path.exists()


def test_closed_standard_streams_do_not_end_the_process(start_sp):
    def close_out_and_err():
        os.close(1)
        os.close(2)

    # With --debug every request through the gate logs a line on the standard error descriptor.
    # That descriptor was closed by whoever started the process: the process must neither die
    # from the writes nor let a client connection take the descriptor and receive log lines.
    sp = start_sp("--debug", secret="", preexec_fn=close_out_and_err)
    for _ in range(5):
        with sp.raw() as s:
            s.sendall(b"GET /saml/other HTTP/1.1\r\nHost: sp.test\r\nConnection: close\r\n\r\n")
            head, _ = read_response_head(s)
            assert head.startswith("HTTP/1.1 "), head
        assert_plain(sp.request("GET", "/other"), 404, "404 page not found")
    assert sp.alive()

    # A pipe whose reader has gone: writes fail with a broken pipe, which must be ignored.
    read_end, write_end = os.pipe()
    sp = start_sp(unix=True, secret="", stdout=write_end)
    os.close(write_end)
    os.close(read_end)
    for _ in range(3):
        assert sp.request("GET", "/saml/other").status != 403
    assert sp.alive()


# --- router and gate -------------------------------------------------------------------------

@pytest.mark.parametrize("headers,passes", [
    ({"X-Saml-Secret": "s3cret"}, True),
    ({"x-saml-secret": "s3cret"}, True),
    ({"X-Saml-Secret": "  s3cret  "}, True),   # the HTTP layer drops surrounding blanks
    ({}, False),
    ({"X-Saml-Secret": ""}, False),
    ({"X-Saml-Secret": "s3cret!"}, False),
    ({"X-Saml-Secret": "s3cre"}, False),
    ({"X-Saml-Secret": "S3CRET"}, False),
])
def test_gate_with_secret(start_sp, headers, passes):
    sp = start_sp(unix=True, secret="s3cret")
    r = sp.request("GET", "/saml/other", headers=headers)
    if passes:
        assert r.status != 403 and r.body != b"Forbidden\n"
    else:
        assert_plain(r, 403, "Forbidden")


def test_gate_with_empty_or_blank_secret(start_sp):
    sp = start_sp(unix=True, secret="")
    assert sp.request("GET", "/saml/other").status != 403
    assert sp.request("GET", "/saml/other", headers={"X-Saml-Secret": ""}).status != 403
    assert_plain(sp.request("GET", "/saml/other", headers={"X-Saml-Secret": "x"}), 403, "Forbidden")

    # Taken from the environment as given: trailing blanks can never be matched by a header.
    blank = start_sp(unix=True, secret="s3cret ")
    r = blank.request("GET", "/saml/other", headers={"X-Saml-Secret": "s3cret "})
    assert_plain(r, 403, "Forbidden")


def test_router_answers_outside_the_base_and_unclean_paths_before_the_gate(start_sp):
    sp = start_sp(unix=True, secret="s3cret")
    for path in ["/other", "/", "/samlx", "/auth/saml"]:
        assert_plain(sp.request("GET", path), 404, "404 page not found")

    r = sp.request("GET", "//saml?state=a%20b&x=1")
    assert r.status == 301
    assert r.headers["Location"] == "/saml?state=a%20b&x=1"
    assert r.headers["Content-Type"] == "text/html; charset=utf-8"
    assert r.text == '<a href="/saml?state=a%20b&amp;x=1">Moved Permanently</a>.\n\n'

    for path, location in [("/saml//acs", "/saml/acs"), ("/saml/./metadata", "/saml/metadata"),
                           ("/saml/acs/../../etc", "/etc")]:
        r = sp.request("POST", path, body=b"x")
        assert (r.status, r.headers["Location"], r.body) == (301, location, b"")

    # Every path under the base reaches the gate.
    for path in ["/saml", "/saml/", "/saml/acs", "/saml/acs/x", "/saml/metadata/", "/saml/x/y"]:
        assert_plain(sp.request("GET", path), 403, "Forbidden")


def test_dispatcher_answers_wrong_methods_and_unknown_paths_below_the_base(start_sp):
    # IdP described by options alone, so the steps before routing succeed.
    sp = start_sp("--idp-sso-url", "https://idp.test/sso", unix=True, secret="s3cret")
    auth = {"X-Saml-Secret": "s3cret"}
    for method, path in [("POST", "/saml"), ("PUT", "/saml/"), ("GET", "/saml/acs"),
                         ("GET", "/saml/acs/"), ("POST", "/saml/metadata")]:
        assert_plain(sp.request(method, path, headers=auth), 405, "405 method not allowed")
    for path in ["/saml/other", "/saml/acs/x", "/saml/metadata/x", "/saml/ACS"]:
        assert_plain(sp.request("GET", path, headers=auth), 404, "404 page not found")
    # HEAD is not GET: the same 405, with the headers of the reply and no body.
    for path in ["/saml", "/saml/metadata"]:
        r = sp.request("HEAD", path, headers=auth)
        assert (r.status, r.body) == (405, b"")
        assert r.headers["Content-Type"] == "text/plain; charset=utf-8"
        assert r.headers["Content-Length"] == str(len("405 method not allowed\n"))


def test_other_base_path(start_sp):
    sp = start_sp("--sp-base-url-path", "/auth/sso", unix=True, secret="s3cret")
    assert_plain(sp.request("GET", "/saml"), 404, "404 page not found")
    assert_plain(sp.request("GET", "/auth/sso/acs"), 403, "Forbidden")
    assert_plain(sp.request("GET", "/auth"), 404, "404 page not found")


# --- the HTTP server -------------------------------------------------------------------------

def test_keep_alive_chunked_and_head_on_one_connection(start_sp):
    sp = start_sp()
    conn = sp.connection()
    conn.request("GET", "/other", headers={"Host": "sp.test"})
    get = conn.getresponse()
    get_body = get.read()
    sock = conn.sock
    # A chunked body is read whole, so the next request on the connection is found.
    conn.request("POST", "/other", body=iter([b"abc", b"defg"]),
                 headers={"Host": "sp.test", "Transfer-Encoding": "chunked"}, encode_chunked=True)
    post = conn.getresponse()
    assert (post.status, post.read()) == (404, b"404 page not found\n")
    conn.request("HEAD", "/other", headers={"Host": "sp.test"})
    head = conn.getresponse()
    assert head.read() == b""
    assert conn.sock is sock, "the connection was not kept alive"
    assert head.status == get.status == 404
    without_date = lambda r: sorted((k, v) for k, v in r.getheaders() if k != "Date")
    assert without_date(head) == without_date(get)
    assert head.headers["Content-Length"] == str(len(get_body)) == "19"
    # Had HEAD sent a body, this response would be read from it.
    conn.request("GET", "/saml", headers={"Host": "sp.test"})
    assert conn.getresponse().status == 403
    conn.close()


def test_expect_100_continue(start_sp):
    sp = start_sp()
    with sp.raw() as s:
        s.sendall(b"POST /saml/acs HTTP/1.1\r\nHost: sp.test\r\nContent-Length: 5\r\n"
                  b"Expect: 100-continue\r\n\r\n")
        head, rest = read_response_head(s)
        assert head == "HTTP/1.1 100 Continue" and rest == b""
        s.sendall(b"hello")
        head, body = read_response_head(s)
        assert head.startswith("HTTP/1.1 403 Forbidden\r\n")


def test_oversize_header_gets_431_while_other_connections_are_served(start_sp):
    sp = start_sp()
    other = sp.connection()
    other.request("GET", "/other", headers={"Host": "sp.test"})
    assert other.getresponse().read() == b"404 page not found\n"

    with sp.raw() as s:
        # 1 MiB + 8 KiB of header fields, in lines of 1 KiB.
        lines = b"".join(b"X-Filler-%04d: %s\r\n" % (i, b"a" * 1007) for i in range(1032))
        assert len(lines) == (1 << 20) + 8192
        try:
            s.sendall(b"GET /saml HTTP/1.1\r\nHost: sp.test\r\n" + lines + b"\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass
        head, _ = read_response_head(s)
        assert head.startswith("HTTP/1.1 431 Request Header Fields Too Large\r\n")
        assert "Connection: close" in head

    # Just under the limit is fine.
    with sp.raw() as s:
        filler = b"X-Filler: " + b"a" * ((1 << 20) + 4096 - 200) + b"\r\n"
        s.sendall(b"GET /other HTTP/1.1\r\nHost: sp.test\r\n" + filler + b"\r\n")
        head, _ = read_response_head(s)
        assert head.startswith("HTTP/1.1 404 Not Found\r\n")

    # The limit is exact: request line, fields and blank line of 1 MiB + 4096 bytes pass, one byte
    # more does not, however many fields carry them.
    start = b"GET /other HTTP/1.1\r\nHost: sp.test\r\n"
    limit = (1 << 20) + 4096
    for extra, status in [(0, "404 Not Found"), (1, "431 Request Header Fields Too Large")]:
        fields_size = limit + extra - len(start) - 2
        lines = b"".join(b"X-F%05d: %s\r\n" % (i, b"b" * 39) for i in range(fields_size // 51))
        lines += b"X-Last: " + b"c" * (fields_size - len(lines) - 10) + b"\r\n"
        data = start + lines + b"\r\n"
        assert len(data) == limit + extra
        with sp.raw() as s:
            try:
                s.sendall(data)
            except (BrokenPipeError, ConnectionResetError):
                pass
            head, _ = read_response_head(s)
            assert head.startswith(f"HTTP/1.1 {status}\r\n"), (extra, head)

    other.request("GET", "/other", headers={"Host": "sp.test"})
    assert other.getresponse().read() == b"404 page not found\n"
    other.close()


def test_bad_clients_lose_only_their_own_connection(start_sp):
    sp = start_sp(unix=True)
    kept = sp.connection()
    # Gone in the middle of a body, in the middle of the headers, and straight after connecting.
    for data in [b"POST /saml/acs HTTP/1.1\r\nHost: sp.test\r\nContent-Length: 100000\r\n\r\nab",
                 b"GET /saml HTTP/1.1\r\nHo", b""]:
        with sp.raw() as s:
            s.sendall(data)
    # Malformed requests get 400 and a close.
    for data in [b"\x00\x01garbage\r\n\r\n", b"GET /saml HTTP/1.1\r\nBad Header\r\n\r\n",
                 b"GET /%zz HTTP/1.1\r\nHost: sp.test\r\n\r\n"]:
        with sp.raw() as s:
            s.sendall(data)
            head, _ = read_response_head(s)
            assert head.startswith("HTTP/1.1 400 Bad Request\r\n")
    kept.request("GET", "/other", headers={"Host": "sp.test"})
    assert kept.getresponse().read() == b"404 page not found\n"
    kept.close()
    assert sp.alive()


def test_running_out_of_descriptors_pauses_accepting_but_not_serving(start_sp):
    limit = 64

    def few_descriptors():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

    sp = start_sp(unix=True, preexec_fn=few_descriptors)
    held = []
    try:
        for _ in range(limit + 16):
            held.append(sp.raw())
        assert wait_for(lambda: "Accept error: Too many open files; retrying in" in sp.stderr())
    finally:
        for s in held:
            s.close()
    # Once descriptors are free again, the pending and new connections are served.
    assert_plain(sp.request("GET", "/other"), 404, "404 page not found")
    assert sp.alive()

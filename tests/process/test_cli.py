"""The command line of the real binary: help, rejected command lines and accepted forms.

A rejected command line and the help both end the process with status 0 before it reads its
environment or listens; an accepted one goes on to serve, which the port forms show through the
start-up line.
"""

import os
import select
import socket
import subprocess
import tempfile
import time

import pytest

BIN = os.environ["OSTRANE_SAML_BIN"]
NAME = os.path.basename(BIN)

DESCRIPTION = "Easily add SAML support by proxying requests via Unix socket."

HELP_TEXTS = [
    "Output additional information about the SAML SSO flow",
    "Path to the XML SAML metadata file (overrides the 'metada-url' option if present)",
    "Endpoint for the XML SAML metadata on the Identity Provider (requires backend connectivity)",
    "The entity identifier (name or URI) of the Identity Provider (only used if no metadata defined)",
    "Endpoint able to receive SSO requests on the Identity Provider (only used if no metadata defined)",
    "Path to the PEM certificate file for verifying SAML signatures (only used if no metadata defined)",
    'When enabled uses HTTP "POST" for SSO, HTTP redirect otherwise (must match metadata if defined)',
    "Base URL path for all SAML operations",
    "Path to the PEM file containing the private key for decrypting SAML messages",
    "Path to the PEM certificate file for encrypted SAML messages",
    'Requests that the NameID Format be one of "unspecified", "emailaddress", "persistent" or '
    '"transient" (must match metadata if defined)',
    'Indicates whether "idp", "sp" can initiate a SAML SSO sequence. Both can initiate if not defined',
    "Listens to a TCP port instead of using Unix sockets",
]


def base_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KV_SERVER_SAML_")}
    env.update(extra)
    return env


def run_briefly(args, env=None):
    """Runs the binary to its end; it must end on its own."""
    return subprocess.run([BIN, *args], capture_output=True, text=True, timeout=30,
                          env=env if env is not None else base_env())


@pytest.fixture(scope="module")
def usage():
    """The usage text: the help without its description line."""
    help_run = run_briefly(["--help"])
    first, _, rest = help_run.stdout.partition("\n")
    assert first == DESCRIPTION
    return rest


@pytest.mark.parametrize("flag", ["--help", "-h"])
def test_help_goes_to_stdout_with_status_0(flag):
    r = run_briefly(["--debug", flag])
    assert r.returncode == 0
    assert r.stderr == ""
    assert r.stdout.startswith(DESCRIPTION + "\n")
    assert f"Usage: {NAME} " in r.stdout
    assert f"help for {NAME}\n" in r.stdout
    for text in HELP_TEXTS:
        assert text in r.stdout


@pytest.mark.parametrize("args, first_line", [
    (["--no-such-option"], None),
    (["--debug=yes"], None),
    (["--idp-post-binding=on"], None),
    (["--listen-port=eighty"], None),
    (["--listen-port=9223372036854775808"], None),
    (["--idp-entity-id"], None),
    (["--sp-name-id-format=EmailAddress"], "Error: Unknown NameID Format option: EmailAddress"),
    (["--sso-initiation", "IDP"], "Error: Unknown SSO Initiation option: IDP"),
    (["--sso-initiation=IDP", "--sp-name-id-format=EmailAddress"],
     "Error: Unknown NameID Format option: EmailAddress"),
    (["--sp-name-id-format", "odd \"word\" <é>"], "Error: Unknown NameID Format option: odd \"word\" <é>"),
    (["--sp-base-url-path="], "Error: Base URL path must not be empty"),
])
def test_rejected_command_line(usage, args, first_line):
    # The environment names a socket: a rejected command line must not get as far as creating it.
    with tempfile.TemporaryDirectory() as tmp:
        sock = os.path.join(tmp, "sp.sock")
        r = run_briefly(args, base_env(KV_SERVER_SAML_SOCKET_PATH=sock))
        assert not os.path.exists(sock)
    assert r.returncode == 0
    assert r.stdout == ""
    line, _, rest = r.stderr.partition("\n")
    if first_line is None:
        assert line.startswith("Error: ") and len(line) > len("Error: ")
    else:
        assert line == first_line
    assert rest == usage


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_and_read_listening_line(args):
    """Starts the binary, waits for its "Now listening" line, checks the port answers, stops it."""
    proc = subprocess.Popen([BIN, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=base_env(KV_SERVER_SAML_SECRET="s3cret"))
    try:
        deadline = time.monotonic() + 20
        buf = b""
        while b"\n" not in buf:
            left = deadline - time.monotonic()
            assert left > 0, f"no start-up line; so far {buf!r}"
            ready, _, _ = select.select([proc.stdout], [], [], left)
            if ready:
                chunk = os.read(proc.stdout.fileno(), 4096)
                assert chunk, f"stdout closed; status {proc.wait()}, stderr {proc.stderr.read()!r}"
                buf += chunk
        return buf.decode().split("\n")[0], proc
    except BaseException:
        proc.kill()
        proc.wait()
        raise


def wait_for_port(port):
    deadline = time.monotonic() + 20
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            assert time.monotonic() < deadline, f"nothing listens on port {port}"
            time.sleep(0.05)


@pytest.mark.parametrize("form", [
    lambda p: ["--listen-port", "0x%X" % p],
    lambda p: ["--listen-port=0X%x" % p],
    lambda p: ["--listen-port=0o%o" % p],
    lambda p: ["--listen-port=0%o" % p],
    lambda p: ["--listen-port", "0b{:b}".format(p)],
    lambda p: ["--listen-port=1", "--listen-port=+%d" % p],
], ids=["0x", "0X", "0o", "leading-0", "0b", "last-wins-signed"])
def test_listen_port_forms(form):
    port = free_port()
    line, proc = start_and_read_listening_line(form(port))
    try:
        assert line == f"Now listening on port {port} ..."
        wait_for_port(port)
    finally:
        proc.kill()
        proc.wait()


@pytest.mark.parametrize("switches", [
    ["--debug", "false"],  # the bare switch, then an ignored positional argument
    ["--debug=F", "--idp-post-binding=True"],
    ["--debug=1", "--debug=0", "--idp-post-binding=t", "positional", "--", "--no-such-option"],
])
def test_accepted_switch_values_go_on_to_serve(switches):
    port = free_port()
    line, proc = start_and_read_listening_line(["--listen-port", str(port), *switches])
    try:
        assert line == f"Now listening on port {port} ..."
    finally:
        proc.kill()
        proc.wait()


@pytest.mark.parametrize("args", [["--help"], ["--no-such-option"]])
def test_closed_output_pipes_do_not_change_the_exit_status(args):
    """Help or usage written into pipes whose readers have gone still ends with status 0."""
    proc = subprocess.Popen([BIN, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=base_env())
    proc.stdout.close()
    proc.stderr.close()
    assert proc.wait(timeout=30) == 0

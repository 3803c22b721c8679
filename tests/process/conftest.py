"""Shared fixtures for process tests: they start the real ostrane-saml binary and talk HTTP to it.

The binary comes from the environment variable OSTRANE_SAML_BIN and the test data directory from
OSTRANE_TESTDATA_DIR (ctest sets both).

Fixtures and helpers:

  sp_bin, testdata_dir
      Paths of the binary and of tests/testdata.

  start_sp(*args, env=None, secret="s3cret", unix=False, socket_path=None, wait=True,
           port=None, preexec_fn=None, stdout=None) -> SpProcess
      Starts the binary with `args` (command-line options). By default it serves TCP on a free
      port (`--listen-port` is added); with unix=True it serves on a Unix socket in a temporary
      directory (or at `socket_path`) through KV_SERVER_SAML_SOCKET_PATH. `secret` becomes
      KV_SERVER_SAML_SECRET (None leaves it unset); `env` adds or overrides variables (a value of
      None removes one). The child starts from this process's environment without any
      KV_SERVER_SAML_* variable. With wait=True the call returns once the server accepts
      connections, and fails if the process ends first. Every process started is killed at the
      end of the test.

  run_sp(*args, env=None, timeout=10) -> subprocess.CompletedProcess
      Runs the binary to its end (for command lines that must not serve), with text stdout and
      stderr captured; fails if it is still running after `timeout` seconds.

  SpProcess
      .proc (the Popen), .port (TCP port or None), .socket_path (or None)
      .request(method, path, headers=None, body=None) -> Response: one request on a new
          connection (Host header "sp.test" unless given)
      .connection() -> http.client.HTTPConnection (TCP or Unix socket) for several requests
      .raw() -> socket.socket connected to the server, for hand-made bytes
      .stdout(), .stderr(): everything the process has written so far (text)
      .wait_exit(timeout=10) -> exit status; .stop(): kill and reap

  Response: .status, .headers (http.client.HTTPMessage, case-insensitive), .body (bytes),
      .text (body as UTF-8)

  UnixHTTPConnection(path): an http.client.HTTPConnection over a Unix socket.

  free_port() -> int: a TCP port that was free a moment ago (on the dual-stack wildcard address
      the binary binds).
"""

import http.client
import os
import socket
import subprocess
import tempfile
import time

import pytest

DEFAULT_HOST = "sp.test"


class UnixHTTPConnection(http.client.HTTPConnection):
    """An HTTP connection over a Unix stream socket."""

    def __init__(self, path, timeout=30):
        super().__init__("localhost", timeout=timeout)
        self.unix_path = path

    def connect(self):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(self.timeout)
        sock.connect(self.unix_path)
        self.sock = sock


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    @property
    def text(self):
        return self.body.decode("utf-8")

    def __repr__(self):
        return f"Response({self.status}, {dict(self.headers)!r}, {self.body[:200]!r})"


def free_port():
    try:
        s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        s.bind(("::", 0))
    except OSError:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("0.0.0.0", 0))
    with s:
        return s.getsockname()[1]


class SpProcess:
    def __init__(self, proc, out_path, err_path, port=None, socket_path=None):
        self.proc = proc
        self.port = port
        self.socket_path = socket_path
        self._out_path = out_path
        self._err_path = err_path

    def stdout(self):
        with open(self._out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self._err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def connection(self, timeout=30):
        if self.socket_path is not None:
            return UnixHTTPConnection(self.socket_path, timeout=timeout)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def raw(self, timeout=30):
        if self.socket_path is not None:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(timeout)
            s.connect(self.socket_path)
        else:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        return s

    def request(self, method, path, headers=None, body=None, timeout=30):
        headers = dict(headers or {})
        conn = self.connection(timeout=timeout)
        try:
            conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            if not any(k.lower() == "host" for k in headers):
                conn.putheader("Host", DEFAULT_HOST)
            if body is not None and not any(k.lower() == "content-length" for k in headers):
                conn.putheader("Content-Length", str(len(body)))
            for k, v in headers.items():
                conn.putheader(k, v)
            conn.endheaders(body if body is None or isinstance(body, bytes) else body.encode())
            resp = conn.getresponse()
            return Response(resp.status, resp.headers, resp.read())
        finally:
            conn.close()

    def alive(self):
        return self.proc.poll() is None

    def wait_listening(self, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(
                    f"ostrane-saml exited with {self.proc.returncode} before listening:\n"
                    f"stdout: {self.stdout()}\nstderr: {self.stderr()}")
            try:
                self.raw(timeout=1).close()
                return
            except OSError:
                time.sleep(0.02)
        raise AssertionError("ostrane-saml did not start listening")

    def wait_exit(self, timeout=10):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


@pytest.fixture(scope="session")
def sp_bin():
    path = os.environ.get("OSTRANE_SAML_BIN")
    if not path:
        pytest.fail("OSTRANE_SAML_BIN is not set")
    return path


@pytest.fixture(scope="session")
def testdata_dir():
    return os.environ.get("OSTRANE_TESTDATA_DIR",
                          os.path.join(os.path.dirname(__file__), "..", "testdata"))


def _child_env(secret, socket_path, extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KV_SERVER_SAML_")}
    if secret is not None:
        env["KV_SERVER_SAML_SECRET"] = secret
    if socket_path is not None:
        env["KV_SERVER_SAML_SOCKET_PATH"] = socket_path
    for k, v in (extra or {}).items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


def _port_in_args(args):
    """The decimal --listen-port value among `args`, or 8000 (the default) when absent."""
    value = None
    for i, a in enumerate(args):
        if a == "--listen-port" and i + 1 < len(args):
            value = args[i + 1]
        elif a.startswith("--listen-port="):
            value = a.split("=", 1)[1]
    try:
        return int(value) if value is not None and int(value) != 0 else 8000
    except ValueError:
        return None


@pytest.fixture
def start_sp(sp_bin, tmp_path):
    started = []

    def start(*args, env=None, secret="s3cret", unix=False, socket_path=None, wait=True,
              port=None, preexec_fn=None, stdout=None):
        args = [str(a) for a in args]
        if unix and socket_path is None:
            # Unix socket paths are short (108 bytes): keep them out of pytest's deep tmp_path.
            socket_path = os.path.join(tempfile.mkdtemp(prefix="ostrane-"), "sp.sock")
        pick_port = not unix and port is None and "--listen-port" not in args and not any(
            a.startswith("--listen-port=") for a in args)
        # A port picked here may be taken by someone else before the binary binds it: try again.
        for attempt in range(5):
            use_port = free_port() if pick_port else port
            full_args = args + (["--listen-port", str(use_port)] if use_port is not None else [])
            if use_port is None and not unix:
                use_port = _port_in_args(args)
            n = len(started)
            out_path = tmp_path / f"sp{n}.stdout"
            err_path = tmp_path / f"sp{n}.stderr"
            with open(out_path, "wb") as out, open(err_path, "wb") as err:
                proc = subprocess.Popen(
                    [sp_bin, *full_args], env=_child_env(secret, socket_path, env),
                    stdin=subprocess.DEVNULL, stdout=stdout if stdout is not None else out,
                    stderr=err, preexec_fn=preexec_fn)
            p = SpProcess(proc, out_path, err_path, port=use_port,
                          socket_path=socket_path if unix else None)
            started.append(p)
            if not wait:
                return p
            try:
                p.wait_listening()
                return p
            except AssertionError:
                if pick_port and "in use" in p.stderr() and attempt < 4:
                    continue
                raise

    yield start
    for p in started:
        p.stop()


@pytest.fixture
def run_sp(sp_bin):
    def run(*args, env=None, secret=None, socket_path=None, timeout=10):
        return subprocess.run(
            [sp_bin, *[str(a) for a in args]], env=_child_env(secret, socket_path, env),
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)

    return run

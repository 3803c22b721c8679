// The HTTP/1.1 server: a listening socket (Unix-domain or TCP) and the accept loop that serves
// each connection on a thread of its own.
//
// Requests on one connection are handled one after another (keep-alive and pipelining), requests
// on different connections at the same time; there is no limit on connections and no time-out of
// any kind. Each request is read whole (headers and body, chunked or not) before the handler runs;
// the response is buffered and sent when the handler returns, with a correct Content-Length (or
// the one the handler set), a Date header, and no body for HEAD, 1xx, 204 and 304.
//
// Answers the server gives by itself, closing the connection after each:
//   400 a malformed request (bad request line, header, target, Host or framing);
//   413 a body above ServerLimits::maxBodyBytes;
//   417 an expectation other than "100-continue";
//   431 a request line plus headers above ServerLimits::maxHeaderBytes;
//   501 a transfer coding other than "chunked";
//   505 a protocol version other than HTTP/1.0 and HTTP/1.1.
// A client that goes away mid-request only loses its own connection.
//
// Thread-safety: `serve` runs on the caller's thread; the handler is called from many connection
// threads at once and must be safe for that. A Listener is owned by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "http/types.h"
#include "util/error.h"

namespace ostrane::http {

struct ServerLimits {
  // The request line and headers of one request: the size a mainstream server allows.
  size_t maxHeaderBytes = (1u << 20) + 4096;
  // A whole request body. Far above the largest form a handler accepts (10 MiB), so that the
  // handler itself sees and refuses a form that is too large.
  uint64_t maxBodyBytes = uint64_t{64} << 20;
};

class Listener {
 public:
  // Listens on a Unix stream socket bound to `path`. A socket file left at `path` by an earlier
  // run is removed first; any other kind of file there is left alone, and the bind then fails.
  // The error reads "listen unix PATH: bind: REASON" (or names the step that failed).
  static util::Result<Listener> listenUnix(const std::string& path);

  // Listens on TCP `port` on every local address: one dual-stack IPv6 socket that also takes
  // IPv4, or IPv4 alone where IPv6 is unavailable. With `loopbackOnly`, on 127.0.0.1 alone.
  // Port 0 takes a free port (see port()). A port outside 0..65535 fails with
  // "listen tcp: address PORT: invalid port".
  static util::Result<Listener> listenTcp(int64_t port, bool loopbackOnly = false);

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  int fd() const { return fd_; }
  bool isTcp() const { return tcp_; }
  // The bound TCP port; 0 for a Unix socket.
  int port() const;

  // Makes a `serve` blocked on this listener return. Safe from another thread.
  void shutdown();

 private:
  Listener(int fd, bool tcp) : fd_(fd), tcp_(tcp) {}
  int fd_ = -1;
  bool tcp_ = false;
};

// Serves HTTP on `listener` with `handler` until accepting fails for good, and returns that
// error; never returns otherwise. Transient accept failures (no file descriptors or memory left,
// a connection aborted before it was taken) are retried after a pause that starts at 5 ms and
// doubles up to 1 s; each one is logged on the standard logger. Connection threads are detached:
// they keep their own reference to the handler and may outlive the call.
util::Error serve(Listener& listener, Handler handler, const ServerLimits& limits = {});

}  // namespace ostrane::http
